/*
 * Builds the servers of the failure sequence and keeps them listening for as long as the object
 * lives. There are plain and TLS servers with the default answer, pairs that stall inside a body
 * or reset halfway through one, a TLS server signed by a second authority, and one certified only
 * for another name. The constructor first creates every server. It then records each URL in the
 * endpoints, addressing TLS ones by localhost so that the URL's host is a name their certificate
 * carries. The refused port is just a free port number from FreePort. The handlers write raw HTTP
 * whose head promises more body than ever arrives.
 */
#include "tests/http/integration/failure_servers.h"

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_proxy.h"  // FreePort

namespace failuresequence {

namespace {

using testsupport::Connection;
using testsupport::Request;
using testsupport::TestServer;

// A body long enough that the reset comes while it is on its way.
constexpr size_t declaredBody = 100000;

// Has the given authority issue a certificate for the names and returns its PEM certificate and
// key in the form a TLS TestServer takes.
TestServer::Tls Certificate(const testsupport::TestCa& ca, const std::vector<std::string>& names) {
    const testsupport::IssuedCertificate issued = ca.Issue(names);
    return {issued.certificatePem, issued.keyPem};
}

// Stalls inside the body: Wine's WinHTTP waits for an answer's head without limit (its
// receive-response time-out is not one WinHttpSetTimeouts sets), but not for the body.
void StallInTheBody(const Request&, Connection& c) {
    // The head declares 10 bytes but only 3 follow, so the client is left partway into the body
    // when Stall holds the connection.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.Stall();
}

// Declares 100000 bytes and sends 50000 of them. It calls Sleep(100), then resets the connection
// while the other half is still owed.
void ResetHalfway(const Request&, Connection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(declaredBody) + "\r\n\r\n" +
            std::string(declaredBody / 2, 'x'));
    c.Sleep(100);
    c.Reset();
}

// Installs the handler on the server and hands the same server back, so a server can be created
// and given its handler in one expression.
std::unique_ptr<TestServer> Answering(std::unique_ptr<TestServer> server,
                                      testsupport::Handler handler) {
    server->Handle(std::move(handler));
    return server;
}

}  // namespace

Servers::Servers() {
    // Both the name and the address go into the certificates, so either form of the host matches.
    const std::vector<std::string> local = {"localhost", "127.0.0.1"};
    const TestServer::Tls good = Certificate(ca, local);
    plain = std::make_unique<TestServer>();
    tls = std::make_unique<TestServer>(good);
    stalled = Answering(std::make_unique<TestServer>(), StallInTheBody);
    tlsStalled = Answering(std::make_unique<TestServer>(good), StallInTheBody);
    resetting = Answering(std::make_unique<TestServer>(), ResetHalfway);
    tlsResetting = Answering(std::make_unique<TestServer>(good), ResetHalfway);
    // Issued by strangerCa, not by the ca whose PEM Authority() returns, so a client trusting only
    // that authority rejects it.
    untrusted = std::make_unique<TestServer>(Certificate(strangerCa, local));
    // Issued by the trusted ca but only for wrong.example, so a request to localhost fails the
    // name check even though the chain is good.
    wrongName = std::make_unique<TestServer>(Certificate(ca, {"wrong.example"}));

    endpoints.plain = plain->Url("/");
    // TLS endpoints name localhost as host so the URL matches a name in the certificate; plain
    // endpoints keep the server's own Url.
    endpoints.tls = tls->UrlWithHost("localhost", "/");
    endpoints.refusedPort = testsupport::FreePort();
    endpoints.stalled = stalled->Url("/");
    endpoints.tlsStalled = tlsStalled->UrlWithHost("localhost", "/");
    endpoints.resetting = resetting->Url("/");
    endpoints.tlsResetting = tlsResetting->UrlWithHost("localhost", "/");
    endpoints.untrusted = untrusted->UrlWithHost("localhost", "/");
    endpoints.wrongName = wrongName->UrlWithHost("localhost", "/");
}

}  // namespace failuresequence
