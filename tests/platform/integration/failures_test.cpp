// Failures and the WinHTTP error each one gives, at the call where WinHTTP reports it.
#include <gtest/gtest.h>

#include "tests/platform/integration/client.h"
#include "tests/support/test_proxy.h"
#include "tests/support/test_server.h"

using namespace testclient;
using testsupport::Connection;
using testsupport::Request;

namespace {

// Answer: WinHttpReceiveResponse or the body's calls (a reset discards what the client has not
// read yet, headers included).
enum class Stage { Send, Receive, Answer, Body };

// Answer and Body both give "body"; the stage computed from an Answer is never Stage::Answer, so
// rows expecting Body match the computed Body stage by name.
std::string Name(Stage stage) {
    return stage == Stage::Send ? "send" : stage == Stage::Receive ? "receive" : "body";
}

// Each row gives a server behaviour, a receive time-out, the stage whose flag should be the first
// false one, and the error expected there.
TEST(WinHttpFailures, EachFailureHasItsCode) {
    struct {
        const char* name;
        testsupport::Handler handler;  // null: no server at all
        // Milliseconds for WinHttpSetTimeouts; it is 300 only on rows that stall, so those time
        // out quickly.
        int receiveTimeout;
        Stage stage;
        DWORD error;
    } cases[] = {
        {"connection refused", nullptr, 30000, Stage::Send, ERROR_WINHTTP_CANNOT_CONNECT},
        {"reset before any answer", [](const Request&, Connection& c) { c.Reset(); }, 30000,
         Stage::Receive, ERROR_WINHTTP_CONNECTION_ERROR},
        {"closed without answer", [](const Request&, Connection& c) { c.Close(); }, 30000,
         Stage::Receive, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {"not HTTP", [](const Request&, Connection& c) { c.Write("hello there\r\n\r\n"); }, 30000,
         Stage::Receive, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {"stalled before headers", [](const Request&, Connection& c) { c.Stall(); }, 300,
         Stage::Receive, ERROR_WINHTTP_TIMEOUT},
        {"stalled inside the headers",
         [](const Request&, Connection& c) {
             // Stops partway through a header name, so the head never completes and the time-out
             // hits while the response is awaited.
             c.Write("HTTP/1.1 200 OK\r\nContent-");
             c.Stall();
         },
         300, Stage::Receive, ERROR_WINHTTP_TIMEOUT},
        {"stalled inside the body",
         [](const Request&, Connection& c) {
             // The head is complete but only 3 of the 10 declared body bytes come, so the receive
             // succeeds and the time-out hits while the body is read.
             c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
             c.Stall();
         },
         300, Stage::Body, ERROR_WINHTTP_TIMEOUT},
        {"reset halfway through the body",
         [](const Request&, Connection& c) {
             // Whether the reset lands before or after the receive depends on how much the client
             // has taken by then, so this row uses the Answer stage.
             c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'x'));
             c.Sleep(100);
             c.Reset();
         },
         30000, Stage::Answer, ERROR_WINHTTP_CONNECTION_ERROR},
        {"closed before Content-Length is reached",
         [](const Request&, Connection& c) {
             // A close after 3 of 10 declared bytes: the shortfall shows as a connection error
             // while the body is read.
             c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
             c.Close();
         },
         30000, Stage::Body, ERROR_WINHTTP_CONNECTION_ERROR},
        {"broken chunked framing",
         [](const Request&, Connection& c) {
             // "zz" is not a hex chunk size, so the framing fails once the body is read.
             c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
             c.Close();
         },
         30000, Stage::Body, ERROR_WINHTTP_CONNECTION_ERROR},
    };
    // A fresh server, session and time-outs for each row keep one failure from affecting the next.
    for (const auto& row : cases) {
        std::unique_ptr<testsupport::TestServer> server;
        // For the no-server row the URL names a port from FreePort with nothing behind it; rows
        // with a handler replace it with their server's URL.
        std::string url = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
        if (row.handler) {
            server = std::make_unique<testsupport::TestServer>();
            server->Handle(row.handler);
            url = server->Url("/");
        }
        Internet session = OpenSession();
        // The arguments are the resolve, connect, send and receive time-outs; only the receive
        // time-out varies by row.
        ASSERT_TRUE(WinHttpSetTimeouts(session.get(), 0, 10000, 10000, row.receiveTimeout));
        Answer answer = Fetch(session.get(), {"GET", url, {}, "", nullptr});
        // The first false flag names the stage; bodyOk false after both flags are true means the
        // body loop failed.
        Stage stage = !answer.sent ? Stage::Send : !answer.received ? Stage::Receive : Stage::Body;
        EXPECT_FALSE(answer.bodyOk) << row.name;
        // Answer rows only require that the request went out.
        if (row.stage == Stage::Answer) {
            EXPECT_NE(Name(stage), Name(Stage::Send)) << row.name;
        } else {
            EXPECT_EQ(Name(stage), Name(row.stage)) << row.name;
        }
        EXPECT_EQ(answer.error, row.error) << row.name;
    }
}

// The failed lookup leaves nothing behind that a later request of the session trips over.
TEST(WinHttpFailures, UnresolvableNameIsReportedAndTheSessionGoesOn) {
    // The server is the live target after each failure; the checks below expect its answer of 200
    // and "ok".
    testsupport::TestServer server;
    Internet session = OpenSession();
    // A second round shows that a repeated failed lookup also leaves the session usable.
    for (int round = 0; round < 2; ++round) {
        // The .invalid name never resolves, so the failure comes before anything is sent.
        Answer answer =
            Fetch(session.get(), {"GET", "http://no-such-host.invalid/", {}, "", nullptr});
        EXPECT_FALSE(answer.sent);
        EXPECT_EQ(answer.error, ERROR_WINHTTP_NAME_NOT_RESOLVED) << "round " << round;
        Answer after = Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr});
        EXPECT_EQ(after.error, 0u) << "round " << round;
        EXPECT_EQ(after.status, 200u) << "round " << round;
        EXPECT_EQ(after.body, "ok") << "round " << round;
    }
}

}  // namespace
