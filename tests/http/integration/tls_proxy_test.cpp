// The one-shot certificate-error override against a TLS test server whose CA nobody trusts.
#include <gtest/gtest.h>

#include "http/session.h"
#include "tests/support/test_certs.h"
#include "tests/support/test_server.h"

using testsupport::TestServer;

namespace {
TestServer::Tls UntrustedCertificate(const testsupport::TestCa& ca) {
    auto issued = ca.Issue({"localhost", "127.0.0.1"});
    return {issued.certificatePem, issued.keyPem};
}
}  // namespace

// Certificates are checked from construction and after every Reset; SetIgnoreCertErrors(1)
// lets exactly the next request through, and Reset takes back an override not yet spent.
TEST(SessionTls, CheckedByDefaultAndOverriddenOnlyWhenAsked) {
    testsupport::TestCa ca;
    TestServer server(UntrustedCertificate(ca));
    HttpSession session;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(session.Open("POST", server.Url("/token").c_str()));
        EXPECT_FALSE(session.Send()) << "round " << round << ": the first request is checked";
        EXPECT_EQ(GetLastError(), ERROR_WINHTTP_SECURE_FAILURE);

        session.SetIgnoreCertErrors(1);
        ASSERT_TRUE(session.Open("POST", server.Url("/token").c_str()));
        EXPECT_TRUE(session.Send()) << "round " << round << ": armed by the caller";
        EXPECT_EQ(session.GetStatus(), 200);

        ASSERT_TRUE(session.Open("POST", server.Url("/plate").c_str()));
        EXPECT_FALSE(session.Send("image=x")) << "round " << round << ": spent";
        EXPECT_EQ(GetLastError(), ERROR_WINHTTP_SECURE_FAILURE);

        session.SetIgnoreCertErrors(1);
        session.Reset();
    }
}
