// TLS against test certificates made with OpenSSL, and proxies through tinyproxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/platform/integration/client.h"
#include "tests/support/test_certs.h"
#include "tests/support/test_proxy.h"
#include "tests/support/test_server.h"

using namespace testclient;
using testsupport::Connection;
using testsupport::Request;
using testsupport::Response;
using testsupport::TestServer;

namespace {

// The default mask for IgnoreCertificateErrors; the rows that use it expect expired, wrong-host
// and unknown-CA certificates all to be accepted.
constexpr DWORD ignoreCertificateErrors = 0x3300;

// Trusts the test CA through SSL_CERT_FILE for the test's duration.
class TrustedCa : public ::testing::Test {
  protected:
    // The file name carries the process id so that parallel test processes do not share one file;
    // the old SSL_CERT_FILE value is saved so TearDown can restore or remove it.
    void SetUp() override {
        path = std::filesystem::temp_directory_path() /
               ("winhttp-test-ca-" + std::to_string(::getpid()) + ".pem");
        // The ASSERT ends the test here, before any request, if the file cannot be written.
        ASSERT_TRUE(ca.WriteCertificate(path.string()));
        const char* old = std::getenv("SSL_CERT_FILE");
        hadOld = old != nullptr;
        if (old) oldValue = old;
        ::setenv("SSL_CERT_FILE", path.c_str(), 1);
    }
    // Restores the variable exactly as it was, unset if it was unset, then deletes the CA file.
    void TearDown() override {
        if (hadOld) {
            ::setenv("SSL_CERT_FILE", oldValue.c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
        std::filesystem::remove(path);
    }
    // Issues a server certificate for the given names from the trusted CA; from and until go to
    // Issue unchanged, and the rows below pass (-30, -1) for a certificate they treat as expired.
    TestServer::Tls Certificate(const std::vector<std::string>& names, int from = -1,
                                int until = 30) {
        auto issued = ca.Issue(names, from, until);
        return {issued.certificatePem, issued.keyPem};
    }

    testsupport::TestCa ca;
    std::filesystem::path path;
    bool hadOld = false;
    std::string oldValue;
};

// Returns a setup that sets the flags on each request it gets; the local copy exists because the
// option takes the address of a DWORD.
std::function<void(HINTERNET)> IgnoreCertificateErrors(DWORD flags = ignoreCertificateErrors) {
    return [flags](HINTERNET request) {
        DWORD value = flags;
        WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &value, sizeof value);
    };
}

// Each row builds its own server and session, so no connection from an earlier row is reused; rows
// with error 0 must answer with the body "ok", and the others must fail before sending with the
// given error.
TEST_F(TrustedCa, CertificatesAreCheckedUnlessTheRequestSaysOtherwise) {
    // A second CA that the environment does not trust, for certificates with valid names but an
    // unknown issuer.
    testsupport::TestCa otherCa;
    auto stranger = otherCa.Issue({"localhost", "127.0.0.1"});
    struct {
        const char* name;
        TestServer::Tls tls;
        DWORD ignoreFlags;
        DWORD error;  // 0: answered
    } cases[] = {
        {"valid", Certificate({"localhost", "127.0.0.1"}), 0, 0},
        {"expired", Certificate({"localhost", "127.0.0.1"}, -30, -1), 0,
         ERROR_WINHTTP_SECURE_FAILURE},
        {"wrong host", Certificate({"wrong.example"}), 0, ERROR_WINHTTP_SECURE_FAILURE},
        {"unknown CA", {stranger.certificatePem, stranger.keyPem}, 0, ERROR_WINHTTP_SECURE_FAILURE},
        {"expired, errors ignored", Certificate({"127.0.0.1"}, -30, -1), 0x3300, 0},
        {"wrong host, errors ignored", Certificate({"wrong.example"}), 0x3300, 0},
        {"unknown CA, errors ignored", {stranger.certificatePem, stranger.keyPem}, 0x3300, 0},
        // Each flag lets its own error pass and no other.
        {"expired, date ignored", Certificate({"127.0.0.1"}, -30, -1),
         SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, 0},
        {"expired, host name ignored", Certificate({"127.0.0.1"}, -30, -1),
         SECURITY_FLAG_IGNORE_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_FAILURE},
        {"wrong host, host name ignored", Certificate({"wrong.example"}),
         SECURITY_FLAG_IGNORE_CERT_CN_INVALID, 0},
        {"wrong host, unknown CA ignored", Certificate({"wrong.example"}),
         SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_WINHTTP_SECURE_FAILURE},
        {"unknown CA, unknown CA ignored",
         {stranger.certificatePem, stranger.keyPem},
         SECURITY_FLAG_IGNORE_UNKNOWN_CA,
         0},
        {"unknown CA, date ignored",
         {stranger.certificatePem, stranger.keyPem},
         SECURITY_FLAG_IGNORE_CERT_DATE_INVALID,
         ERROR_WINHTTP_SECURE_FAILURE},
    };
    for (const auto& row : cases) {
        TestServer server(row.tls);
        Internet session = OpenSession();
        Answer answer = Fetch(
            session.get(), {"GET",
                            server.Url("/"),
                            {},
                            "",
                            row.ignoreFlags ? IgnoreCertificateErrors(row.ignoreFlags) : nullptr});
        // The ASSERT stops at the first row whose expected success fails and prints its error.
        if (row.error == 0) {
            ASSERT_TRUE(answer.bodyOk) << row.name << ": error " << answer.error;
            EXPECT_EQ(answer.body, "ok") << row.name;
        } else {
            // A failed handshake leaves sent false, because the certificate is checked before the
            // request goes out.
            EXPECT_FALSE(answer.sent) << row.name;
            EXPECT_EQ(answer.error, row.error) << row.name;
        }
    }
}

// With an expired certificate, the first request ignores errors and succeeds, and the second, on
// the same session, sets no flags.
TEST_F(TrustedCa, IgnoringErrorsHoldsForThatRequestOnly) {
    TestServer server(Certificate({"127.0.0.1"}, -30, -1));  // expired
    Internet session = OpenSession();
    ASSERT_TRUE(
        Fetch(session.get(), {"GET", server.Url("/"), {}, "", IgnoreCertificateErrors()}).bodyOk);
    // The next request of the same session checks again: the unchecked connection is not reused.
    Answer checked = Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr});
    EXPECT_FALSE(checked.sent);
    EXPECT_EQ(checked.error, ERROR_WINHTTP_SECURE_FAILURE);
    // Only the first request reached the server; the second stopped at the handshake.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Three POSTs with a one-byte body on one session must share a single TLS connection.
TEST_F(TrustedCa, KeepAliveOverTls) {
    TestServer server(Certificate({"localhost", "127.0.0.1"}));
    Internet session = OpenSession();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Fetch(session.get(), {"POST", server.Url("/"), {}, "x", nullptr}).bodyOk) << i;
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(TrustedCa, RelaxedRequestOnAValidCertificateLeavesAReusableConnection) {
    TestServer server(Certificate({"localhost", "127.0.0.1"}));
    Internet session = OpenSession();
    // Relaxing flags on a certificate that needs none of them must not keep a later strict request
    // from reusing the connection.
    ASSERT_TRUE(
        Fetch(session.get(), {"GET",
                              server.Url("/"),
                              {},
                              "",
                              IgnoreCertificateErrors(SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                                                      SECURITY_FLAG_IGNORE_CERT_DATE_INVALID)})
            .bodyOk);
    // A second, strict request on the same session.
    ASSERT_TRUE(Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr}).bodyOk);
    EXPECT_EQ(server.ConnectionCount(), 1);  // nothing was ignored, so nothing to keep apart
}

// The 302 points from https to plain http; it must not be followed, so the redirect itself, with
// its body "stay", is the answer and the plain server sees nothing.
TEST_F(TrustedCa, NoRedirectFromHttpsToHttp) {
    TestServer plain;
    TestServer secure(Certificate({"127.0.0.1"}));
    secure.Reply(Response("302 Found", "stay", {"Location: " + plain.Url("/")}));
    Internet session = OpenSession();
    Answer answer = Fetch(session.get(), {"GET", secure.Url("/"), {}, "", nullptr});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    EXPECT_EQ(answer.status, 302u);
    EXPECT_EQ(answer.body, "stay");
    EXPECT_TRUE(plain.Requests().empty());
}

// The 301 from http to https is followed and keeps its query, so the secure server must see /s?t=1
// as the request target.
TEST_F(TrustedCa, RedirectFromHttpToHttps) {
    TestServer plain;
    TestServer secure(Certificate({"127.0.0.1"}));
    secure.Reply(Response("200 OK", "secure"));
    plain.Reply(Response("301 Moved", "", {"Location: " + secure.Url("/s?t=1")}));
    Internet session = OpenSession();
    Answer answer = Fetch(session.get(), {"GET", plain.Url("/"), {}, "", nullptr});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    EXPECT_EQ(answer.body, "secure");
    ASSERT_EQ(secure.Requests().size(), 1u);
    EXPECT_EQ(secure.Requests()[0].target, "/s?t=1");
}

// Proxy settings as a request's setup: session-wide proxy plus the given credentials.
void UseProxy(HINTERNET session, const std::string& address) {
    // The UTF-16 copy lives until WinHttpSetOption returns; the bypass list is null.
    std::u16string server = W(address);
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.data(), nullptr};
    ASSERT_TRUE(WinHttpSetOption(session, WINHTTP_OPTION_PROXY, &info, sizeof info));
}

// The lambda holds its own copies of both strings, so the pointers given to WinHttpSetOption stay
// valid whenever the setup runs; the lengths are the strings' sizes in units.
std::function<void(HINTERNET)> ProxyOptions(std::u16string user, std::u16string password) {
    return [user, password](HINTERNET request) {
        WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME,
                         const_cast<char16_t*>(user.c_str()), DWORD(user.size()));
        WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD,
                         const_cast<char16_t*>(password.c_str()), DWORD(password.size()));
    };
}

// Gives the same credentials through WinHttpSetCredentials with the Basic scheme instead of the
// two options.
std::function<void(HINTERNET)> ProxyCredentials(std::u16string user, std::u16string password) {
    return [user, password](HINTERNET request) {
        WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                              user.c_str(), password.c_str(), nullptr);
    };
}

// Each row uses a fresh session pointed at the proxy; the checks need only a received answer,
// since 401 and 407 are answers too.
TEST_F(TrustedCa, ProxyWithBasicAuthentication) {
    testsupport::TinyProxy proxy("proxyuser", "proxypass");
    // When the proxy is not running, the test is skipped rather than failed.
    if (!proxy.Running()) GTEST_SKIP() << "tinyproxy is not installed";
    TestServer plain;
    TestServer secure(Certificate({"localhost", "127.0.0.1"}));
    struct {
        const char* name;
        bool https;
        std::function<void(HINTERNET)> setup;
        DWORD status;
    } cases[] = {
        {"http, options", false, ProxyOptions(u"proxyuser", u"proxypass"), 200},
        {"http, SetCredentials", false, ProxyCredentials(u"proxyuser", u"proxypass"), 200},
        // tinyproxy answers missing credentials with 407 and wrong ones with 401.
        {"http, wrong password", false, ProxyOptions(u"proxyuser", u"wrong"), 401},
        {"http, no credentials", false, nullptr, 407},
        {"https through CONNECT", true, ProxyOptions(u"proxyuser", u"proxypass"), 200},
        {"https, SetCredentials", true, ProxyCredentials(u"proxyuser", u"proxypass"), 200},
        {"https, wrong password", true, ProxyOptions(u"proxyuser", u"wrong"), 401},
        {"https, no credentials", true, nullptr, 407},
    };
    for (const auto& row : cases) {
        Internet session = OpenSession();
        UseProxy(session.get(), proxy.Address());
        // https rows reach the secure server through the proxy, and http rows the plain one, each
        // at the path /via.
        std::string url = row.https ? secure.Url("/via") : plain.Url("/via");
        Answer answer = Fetch(session.get(), {"GET", url, {}, "", row.setup});
        ASSERT_TRUE(answer.received) << row.name << ": error " << answer.error;
        EXPECT_EQ(answer.status, row.status) << row.name;
        if (row.status == 200) {
            EXPECT_EQ(answer.body, "ok") << row.name;
        }
    }
    // At least one http row reached the plain server; its first request must carry the path as
    // sent and no Proxy-Authorization header.
    ASSERT_FALSE(plain.Requests().empty());
    EXPECT_EQ(plain.Requests()[0].target, "/via");
    EXPECT_EQ(plain.Requests()[0].Header("Proxy-Authorization"), "");  // not passed on
}

// The proxy is named at WinHttpOpen instead of by option, and this tinyproxy takes no credentials;
// the server must still see the origin path /p.
TEST_F(TrustedCa, NamedProxyGivenToWinHttpOpen) {
    testsupport::TinyProxy proxy;
    if (!proxy.Running()) GTEST_SKIP() << "tinyproxy is not installed";
    TestServer server;
    std::u16string address = W(proxy.Address());
    Internet session(WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_NAMED_PROXY, address.c_str(),
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    Answer answer = Fetch(session.get(), {"GET", server.Url("/p"), {}, "", nullptr});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    EXPECT_EQ(answer.body, "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/p");
}

// The session option says no proxy while http_proxy points at port 1; a successful answer shows
// the request went straight to the server.
TEST_F(TrustedCa, NoProxyGoesDirect) {
    TestServer server;
    Internet session = OpenSession();
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    ASSERT_TRUE(WinHttpSetOption(session.get(), WINHTTP_OPTION_PROXY, &info, sizeof info));
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);  // ignored: WinHTTP reads no variables
    Answer answer = Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr});
    ::unsetenv("http_proxy");
    ASSERT_TRUE(answer.bodyOk) << answer.error;
}

}  // namespace
