// Keep-alive, streaming bodies, redirects, cookies and server authentication against the
// scriptable test server.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include <openssl/evp.h>

#include "tests/platform/integration/client.h"
#include "tests/platform/integration/head_answer_server.h"
#include "tests/support/test_server.h"

using namespace testclient;
using testsupport::Connection;
using testsupport::Request;
using testsupport::Response;
using testsupport::TestServer;

namespace {

// A session, its connection to 127.0.0.1:port and a GET "/" on it, not yet sent; the handles
// close in reverse order.
struct OpenRequest {
    Internet session;
    Internet connection;
    Internet request;
};

// The connection and the request are opened here without checking their results; the caller's
// later WinHttpSendRequest assertion is the first check. The request uses the default version and
// referrer, no accept types and no flags.
OpenRequest OpenGet(int port) {
    OpenRequest open{OpenSession(), Internet(), Internet()};
    open.connection =
        Internet(WinHttpConnect(open.session.get(), u"127.0.0.1", INTERNET_PORT(port), 0));
    open.request = Internet(
        WinHttpOpenRequest(open.connection.get(), u"GET", u"/", nullptr, nullptr, nullptr, 0));
    return open;
}

// Five calls alternate GET and POST with body "b" on one session; a connection count of 1 means
// every call, whatever its method, reused the first connection.
TEST(WinHttpKeepAlive, RequestsOfOneSessionShareTheConnection) {
    TestServer server;
    Internet session = OpenSession();
    for (int i = 0; i < 5; ++i) {
        Answer answer =
            Fetch(session.get(), {i % 2 ? "POST" : "GET", server.Url("/n"), {}, "b", nullptr});
        ASSERT_TRUE(answer.bodyOk) << i << ": error " << answer.error;
        EXPECT_EQ(answer.body, "ok");
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
    // A second session has its own connections, so its request opens a new one.
    Internet other = OpenSession();
    ASSERT_TRUE(Fetch(other.get(), {"GET", server.Url("/"), {}, "", nullptr}).bodyOk);
    EXPECT_EQ(server.ConnectionCount(), 2);  // another session, another connection
}

TEST(WinHttpKeepAlive, ClosedConnectionIsNotReused) {
    TestServer server;
    // Each answer says "Connection: close" and the server then closes, so each of the three
    // fetches must open a new connection.
    server.Handle([](const Request&, Connection& c) {
        c.Write(Response("200 OK", "bye", {"Connection: close"}));
        c.Close();
    });
    Internet session = OpenSession();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr}).bodyOk);
    }
    EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST(WinHttpStreaming, BodiesOfEveryFraming) {
    // 3 MiB + 17 = 3,145,745 bytes in a repeating 23-letter pattern, so a lost or misplaced piece
    // changes the content; in 100,000-byte chunks that is 31 full chunks and one of 45,745 bytes.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 23);
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < big.size(); at += 100000) {
        std::string piece = big.substr(at, 100000);
        char size[16];
        // Chunk sizes are lowercase hex without leading zeros, for example 100000 becomes "186a0".
        snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    // A zero-size chunk and an empty trailer end the chunked body.
    chunked += "0\r\n\r\n";
    // close marks the row whose body has no length and ends only when the server closes the
    // connection.
    struct {
        const char* framing;
        std::string raw;
        bool close;
        std::string expected;
    } cases[] = {
        {"identity", Response("200 OK", big), false, big},
        {"chunked", chunked, false, big},
        {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, true, big},
        {"empty with length 0", Response("200 OK", ""), false, ""},
        {"204 without body", "HTTP/1.1 204 No Content\r\n\r\n", false, ""},
    };
    for (const auto& row : cases) {
        // A fresh server and session for each row, so a connection closed in one row cannot affect
        // the next.
        TestServer server;
        server.Handle([&](const Request&, Connection& c) {
            c.Write(row.raw);
            if (row.close) c.Close();
        });
        Internet session = OpenSession();
        Answer answer = Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr});
        ASSERT_TRUE(answer.bodyOk) << row.framing << ": error " << answer.error;
        // Compared with == rather than EXPECT_EQ so that a failure prints sizes instead of
        // megabytes of body.
        EXPECT_TRUE(answer.body == row.expected)
            << row.framing << ": got " << answer.body.size() << " bytes";
    }
}

// The server writes the headers and then holds the body back until headersSeen is set, which
// happens only after WinHttpReceiveResponse has returned.
TEST(WinHttpStreaming, ReceiveReturnsWithTheHeadersBeforeTheBody) {
    TestServer server;
    std::mutex mutex;
    std::condition_variable received;
    bool headersSeen = false;
    server.Handle([&](const Request&, Connection& c) {
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
        // The predicate form of wait_for copes both with a notify sent before the wait starts and
        // with spurious wakeups.
        std::unique_lock lock(mutex);
        received.wait_for(lock, std::chrono::seconds(20), [&] { return headersSeen; });
        c.Write("body");
    });
    auto [session, connection, request] = OpenGet(server.Port());
    ASSERT_TRUE(WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request.get(), nullptr));
    {
        std::lock_guard lock(mutex);
        headersSeen = true;  // the server sends the body only now
    }
    received.notify_all();
    // After the flag is set the body arrives; the 8-byte buffer is larger than the 4-byte body.
    DWORD available = 0;
    ASSERT_TRUE(WinHttpQueryDataAvailable(request.get(), &available));
    char buffer[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(WinHttpReadData(request.get(), buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "body");
    // Once the whole body has been read, zero bytes available marks its end.
    ASSERT_TRUE(WinHttpQueryDataAvailable(request.get(), &available));
    EXPECT_EQ(available, 0u);
}

// A 2 MiB body is read 1,000 bytes at a time; the largest figure reported as available must stay
// below 1 MiB.
TEST(WinHttpStreaming, ReadsInSmallPiecesAndAvailableIsBounded) {
    TestServer server;
    std::string body(2 * 1024 * 1024, 'z');
    server.Reply(Response("200 OK", body));
    auto [session, connection, request] = OpenGet(server.Port());
    ASSERT_TRUE(WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request.get(), nullptr));
    size_t total = 0;
    DWORD largest = 0;
    for (;;) {
        DWORD available = 0;
        ASSERT_TRUE(WinHttpQueryDataAvailable(request.get(), &available));
        // Zero available is the end of the body.
        if (available == 0) break;
        largest = std::max(largest, available);
        char buffer[1000];
        DWORD read = 0;
        ASSERT_TRUE(WinHttpReadData(request.get(), buffer, sizeof buffer, &read));
        total += read;
    }
    EXPECT_EQ(total, body.size());
    EXPECT_LT(largest, 1024u * 1024u);  // a window, never the whole body
}

TEST(WinHttpStreaming, SlowAnswersWithinTheReceiveTimeoutArrive) {
    // The receive timeout limits the wait for the next bytes, not the whole answer: 25 pieces
    // 100 ms apart take longer than the 2 s limit but never wait that long for one piece.
    TestServer server;
    // 25 one-byte pieces, each written 100 ms after the last, take about 2.5 s in total, more than
    // the 2 s receive limit.
    server.Handle([](const Request&, Connection& c) {
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n");
        for (int i = 0; i < 25; ++i) {
            c.Sleep(100);
            c.Write("x");
        }
    });
    Internet session = OpenSession();
    // The limits are for resolve, connect, send and receive, in that order; 0 for resolve means no
    // limit.
    ASSERT_TRUE(WinHttpSetTimeouts(session.get(), 0, 10000, 10000, 2000));
    Answer answer = Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    EXPECT_EQ(answer.body, std::string(25, 'x'));
}

// The server announces 1,000 bytes but sends none. Two HEAD calls on one connection show that the
// client neither waits for those bytes nor leaves the connection out of step.
TEST(WinHttpStreaming, HeadHasNoBodyWhateverItsLength) {
    TestServer server;
    server.Reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    Internet session = OpenSession();
    for (int i = 0; i < 2; ++i) {
        Answer answer = Fetch(session.get(), {"HEAD", server.Url("/"), {}, "", nullptr});
        ASSERT_TRUE(answer.bodyOk) << answer.error;
        EXPECT_EQ(answer.body, "");
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(WinHttpWireExtras, SendRequestTakesExtraHeaders) {
    TestServer server;
    auto [session, connection, request] = OpenGet(server.Port());
    // A length of DWORD(-1) means the header string is zero-terminated.
    ASSERT_TRUE(WinHttpSendRequest(request.get(), u"X-Extra: 1\r\n", DWORD(-1), nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request.get(), nullptr));
    // Waits until the server has recorded the request, so that element 0 of Requests() exists.
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Requests()[0].Header("X-Extra"), "1");
}

// Both requests on one connection are sent and their headers received before any body is read; the
// 1 MiB bodies are then read in turns of 7,000 bytes, and each must get only its own body.
TEST(WinHttpStreaming, TwoRequestsOfOneSessionReadInTurns) {
    TestServer server;
    server.Handle([](const Request& request, Connection& c) {
        c.Write(Response("200 OK", std::string(1024 * 1024, request.target == "/a" ? 'a' : 'b')));
    });
    Internet session = OpenSession();
    Internet connection(
        WinHttpConnect(session.get(), u"127.0.0.1", INTERNET_PORT(server.Port()), 0));
    Internet first(
        WinHttpOpenRequest(connection.get(), u"GET", u"/a", nullptr, nullptr, nullptr, 0));
    Internet second(
        WinHttpOpenRequest(connection.get(), u"GET", u"/b", nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(WinHttpSendRequest(first.get(), nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(first.get(), nullptr));
    ASSERT_TRUE(WinHttpSendRequest(second.get(), nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(second.get(), nullptr));
    std::string bodies[2];
    HINTERNET requests[2] = {first.get(), second.get()};
    // Rounds continue until neither request yields any bytes; a request that has finished reads 0
    // while the other goes on.
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < 2; ++i) {
            char buffer[7000];
            DWORD read = 0;
            ASSERT_TRUE(WinHttpReadData(requests[i], buffer, sizeof buffer, &read)) << i;
            bodies[i].append(buffer, read);
            more = more || read > 0;
        }
    }
    EXPECT_TRUE(bodies[0] == std::string(1024 * 1024, 'a'));
    EXPECT_TRUE(bodies[1] == std::string(1024 * 1024, 'b'));
}

// First call with no buffer: it fails with ERROR_INSUFFICIENT_BUFFER and reports the size in bytes
// including the terminating zero, for example (3 + 1) × 2 = 8 for "404". Second call: it succeeds
// and reports 6, the size without the zero.
TEST(WinHttpResponse, HeadersAreTheFinalAnswersWithTheSizingProtocol) {
    TestServer server;
    server.Reply("HTTP/1.1 404 Not Here\r\nX-One: 1\r\nContent-Length: 0\r\n\r\n");
    auto [session, connection, request] = OpenGet(server.Port());
    ASSERT_TRUE(WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request.get(), nullptr));
    const std::string raw = "HTTP/1.1 404 Not Here\r\nX-One: 1\r\nContent-Length: 0\r\n\r\n";
    struct {
        DWORD level;
        std::string expected;
    } cases[] = {
        {WINHTTP_QUERY_RAW_HEADERS_CRLF, raw},
        {WINHTTP_QUERY_STATUS_CODE, "404"},
        {WINHTTP_QUERY_STATUS_TEXT, "Not Here"},
    };
    for (const auto& row : cases) {
        DWORD size = 0;
        EXPECT_FALSE(
            WinHttpQueryHeaders(request.get(), row.level, nullptr, nullptr, &size, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << row.level;
        EXPECT_EQ(size, (row.expected.size() + 1) * 2) << row.level;  // bytes, zero included
        // The buffer is prefilled with 'x' so the later check proves that the zero was actually
        // written.
        std::u16string buffer(size / 2, u'x');
        ASSERT_TRUE(
            WinHttpQueryHeaders(request.get(), row.level, nullptr, buffer.data(), &size, nullptr));
        EXPECT_EQ(size, row.expected.size() * 2) << row.level;
        EXPECT_EQ(Narrow(buffer.substr(0, size / 2)), row.expected) << row.level;
        EXPECT_EQ(buffer[size / 2], u'\0') << row.level;
    }
}

// A 100 Continue arrives before the 200 in the same write; only the 200's headers may be reported.
TEST(WinHttpResponse, InterimAnswersAreSkipped) {
    TestServer server;
    server.Reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    Internet session = OpenSession();
    Answer answer = Fetch(session.get(), {"POST", server.Url("/"), {}, "x", nullptr});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    EXPECT_EQ(answer.rawHeaders, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
}

// A server whose paths redirect: /r/N answers STATUS with Location /r/N-1, /r/0 answers 200.
void RedirectChain(TestServer& server, int status) {
    // Paths that do not start with "/r/", and "/r/0", get a 200 echoing the method and body;
    // "/r/N" gets the given status pointing at "/r/N-1". For example, "/r/3" leads to "/r/2",
    // "/r/1" and "/r/0", which makes 4 requests.
    server.Handle([status](const Request& request, Connection& c) {
        // rfind with position 0 only tests whether the target starts with "/r/".
        if (request.target.rfind("/r/", 0) != 0 || request.target == "/r/0") {
            c.Write(Response("200 OK", "final:" + request.method + ":" + request.body,
                             {"X-Final: yes"}));
            return;
        }
        // The number follows the three characters of "/r/".
        int left = std::stoi(request.target.substr(3));
        c.Write(Response(std::to_string(status) + " Moved", "moved body",
                         {"Location: /r/" + std::to_string(left - 1), "X-Hop: yes"}));
    });
}

// A followed chain makes hops + 1 requests. With 11 hops, the request for "/r/1" is the 11th, and
// its 302 is kept as the answer. With redirects disabled, the first 302 is the answer.
TEST(WinHttpRedirects, FollowedByPolicy) {
    struct {
        const char* name;
        int status;
        std::string verb;
        int hops;
        bool disabled;
        DWORD expectedStatus;
        std::string expectedBody;
        size_t expectedRequests;
    } cases[] = {
        {"302 chain of 3", 302, "GET", 3, false, 200, "final:GET:", 4},
        {"301 turns POST into GET", 301, "POST", 1, false, 200, "final:GET:", 2},
        {"302 turns POST into GET", 302, "POST", 1, false, 200, "final:GET:", 2},
        {"303 turns POST into GET", 303, "POST", 1, false, 200, "final:GET:", 2},
        {"307 keeps POST and body", 307, "POST", 1, false, 200, "final:POST:data", 2},
        {"308 keeps POST and body", 308, "POST", 2, false, 200, "final:POST:data", 3},
        {"10 redirects are followed", 302, "GET", 10, false, 200, "final:GET:", 11},
        {"the 11th is not", 302, "GET", 11, false, 302, "moved body", 11},
        {"disabled: the redirect is the answer", 302, "GET", 3, true, 302, "moved body", 1},
    };
    for (const auto& row : cases) {
        TestServer server;
        RedirectChain(server, row.status);
        Internet session = OpenSession();
        Call call{row.verb, server.Url("/r/" + std::to_string(row.hops)), {}, "", nullptr};
        // Only a POST carries "data"; the 307 and 308 rows expect it resent, and the 301 to 303
        // rows expect a GET with an empty body.
        if (row.verb == "POST") call.body = "data";
        if (row.disabled) {
            call.setup = [](HINTERNET request) {
                DWORD value = WINHTTP_DISABLE_REDIRECTS;
                WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value);
            };
        }
        Answer answer = Fetch(session.get(), call);
        ASSERT_TRUE(answer.bodyOk) << row.name << ": error " << answer.error;
        EXPECT_EQ(answer.status, row.expectedStatus) << row.name;
        EXPECT_EQ(answer.body, row.expectedBody) << row.name;
        EXPECT_EQ(server.Requests().size(), row.expectedRequests) << row.name;
        // The headers are the final answer's alone.
        bool isFinal = row.expectedStatus == 200;
        EXPECT_EQ(answer.rawHeaders.find("X-Final") != std::string::npos, isFinal) << row.name;
        EXPECT_EQ(answer.rawHeaders.find("X-Hop") != std::string::npos, !isFinal) << row.name;
        EXPECT_EQ(server.ConnectionCount(), 1) << row.name;  // hops reuse the connection
    }
}

// The hop after a 302 to a POST must be exactly this GET: Host, User-Agent and Connection, with no
// Content-Length and no body.
TEST(WinHttpRedirects, GetAfterPostCarriesNoBodyOrLength) {
    TestServer server;
    RedirectChain(server, 302);
    Internet session = OpenSession();
    ASSERT_TRUE(Fetch(session.get(), {"POST", server.Url("/r/1"), {}, "data", nullptr}).bodyOk);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw,
              "GET /r/0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                  "\r\nUser-Agent: TestAgent/1.0\r\nConnection: Keep-Alive\r\n\r\n");
}

// The Location names another port, so the client must connect to the target server, ask for the
// path and query given, and send that server's Host.
TEST(WinHttpRedirects, ToAnotherServerWithAbsoluteLocation) {
    TestServer target;
    target.Reply(Response("200 OK", "there"));
    TestServer origin;
    origin.Reply(Response("302 Found", "", {"Location: " + target.Url("/t?x=1")}));
    Internet session = OpenSession();
    Answer answer = Fetch(session.get(), {"GET", origin.Url("/"), {}, "", nullptr});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    EXPECT_EQ(answer.body, "there");
    ASSERT_EQ(target.Requests().size(), 1u);
    EXPECT_EQ(target.Requests()[0].target, "/t?x=1");
    EXPECT_EQ(target.Requests()[0].Header("Host"), "127.0.0.1:" + std::to_string(target.Port()));
}

// Every form of Location a server may send, resolved against the URL of the answer that sent
// it: the request the next hop makes, or the redirect kept as the answer.
TEST(WinHttpRedirects, LocationIsResolvedAgainstTheAnswersUrl) {
    TestServer server;
    std::string location;
    // location is captured by reference and changed before each fetch; other paths answer with
    // their own target, so the body shows what the next hop asked for.
    server.Handle([&location](const Request& request, Connection& c) {
        if (request.target == "/a/b/c?q") {
            c.Write(Response("302 Found", "kept", {"Location: " + location}));
        } else {
            c.Write(Response("200 OK", request.target));
        }
    });
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    struct {
        std::string location;
        std::string target;  // asked for by the next hop; "" when the redirect is the answer
    } cases[] = {
        {"d", "/a/b/d"},
        {"../d/./e/../f?x=1#fragment", "/a/d/f?x=1"},
        {"?only", "/a/b/c?only"},
        {"/abs/../x", "/x"},
        {"//" + authority + "/scheme-relative", "/scheme-relative"},
        {"HTTP://" + authority + "/Upper", "/Upper"},
        {"g h/caf\xC3\xA9?k=v w", "/a/b/g%20h/caf%C3%A9?k=v%20w"},
        {"/tab\there", ""},
        {"http://127.0.0.1:99999/too-high", ""},
        {"ftp://" + authority + "/other-scheme", ""},
    };
    Internet session = OpenSession();
    for (const auto& c : cases) {
        location = c.location;
        // The same server serves every row, so request counts are taken relative to this one: 1
        // more when the redirect is kept, 2 more when it is followed.
        const size_t before = server.Requests().size();
        Answer answer = Fetch(session.get(), {"GET", server.Url("/a/b/c?q"), {}, "", nullptr});
        ASSERT_TRUE(answer.bodyOk) << c.location << ": error " << answer.error;
        const auto requests = server.Requests();
        if (c.target.empty()) {
            EXPECT_EQ(answer.status, 302u) << c.location;
            EXPECT_EQ(answer.body, "kept") << c.location;
            EXPECT_EQ(requests.size(), before + 1) << c.location;
            continue;
        }
        EXPECT_EQ(answer.body, c.target) << c.location;
        ASSERT_EQ(requests.size(), before + 2) << c.location;
        EXPECT_EQ(requests.back().Header("Host"), authority) << c.location;
    }
}

// The target answers with the head of the request it got, so the body shows the request line and
// the Host sent to the IPv6 literal.
TEST(WinHttpRedirects, ToAnIpv6LiteralHost) {
    // Answers with the head of the request it got.
    HeadAnswerServer target(HeadAnswerServer::Family::ipv6, [](const std::string& head) {
        return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
               std::to_string(head.size()) + "\r\n\r\n" + head;
    });
    // A port of 0 means no IPv6 loopback listener could be opened.
    ASSERT_NE(target.Port(), 0) << "no IPv6 loopback";
    TestServer origin;
    const std::string authority = "[::1]:" + std::to_string(target.Port());
    origin.Reply(Response("302 Found", "", {"Location: http://" + authority + "/v6/./x?y=1#f"}));
    Internet session = OpenSession();
    Answer answer = Fetch(session.get(), {"GET", origin.Url("/"), {}, "", nullptr});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    // Expects the "." segment removed and the fragment dropped from the request line.
    EXPECT_EQ(answer.body.substr(0, answer.body.find("\r\n")), "GET /v6/x?y=1 HTTP/1.1");
    EXPECT_NE(answer.body.find("\r\nHost: " + authority + "\r\n"), std::string::npos)
        << answer.body;
}

// The "/set" cookies: "/echo" gets only a (path /), "/sub/echo" gets b and then a, a request with
// cookies disabled sends none, and a new session starts empty.
TEST(WinHttpCookies, SessionKeepsAndSendsItsCookies) {
    TestServer server;
    server.Handle([](const Request& request, Connection& c) {
        if (request.target == "/set") {
            c.Write(
                Response("200 OK", "", {"Set-Cookie: a=1; Path=/", "Set-Cookie: b=2; Path=/sub"}));
        } else if (request.target == "/hop") {
            c.Write(Response("302 Found", "", {"Set-Cookie: hop=3; Path=/", "Location: /echo"}));
        } else {
            c.Write(Response("200 OK", request.Header("Cookie")));
        }
    });
    auto disableCookies = [](HINTERNET request) {
        DWORD value = WINHTTP_DISABLE_COOKIES;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value);
    };
    Internet session = OpenSession();
    ASSERT_TRUE(Fetch(session.get(), {"GET", server.Url("/set"), {}, "", nullptr}).bodyOk);
    EXPECT_EQ(Fetch(session.get(), {"GET", server.Url("/echo"), {}, "", nullptr}).body, "a=1");
    EXPECT_EQ(Fetch(session.get(), {"GET", server.Url("/sub/echo"), {}, "", nullptr}).body,
              "b=2; a=1");
    EXPECT_EQ(Fetch(session.get(), {"GET", server.Url("/echo"), {}, "", disableCookies}).body, "");
    // A cookie set by a redirect answer goes with the next hop (the order of cookies with
    // equal paths is libcurl's).
    std::string hop = Fetch(session.get(), {"GET", server.Url("/hop"), {}, "", nullptr}).body;
    EXPECT_TRUE(hop == "a=1; hop=3" || hop == "hop=3; a=1") << hop;
    Internet other = OpenSession();
    EXPECT_EQ(Fetch(other.get(), {"GET", server.Url("/echo"), {}, "", nullptr}).body, "");
}

// Disabling cookies on the request that receives Set-Cookie must also keep the cookie out of the
// session, so a later plain request sends none.
TEST(WinHttpCookies, DisabledCookiesAreNotStoredEither) {
    TestServer server;
    server.Handle([](const Request& request, Connection& c) {
        if (request.target == "/set") {
            c.Write(Response("200 OK", "", {"Set-Cookie: a=1; Path=/"}));
        } else {
            c.Write(Response("200 OK", request.Header("Cookie")));
        }
    });
    Internet session = OpenSession();
    Call set{"GET", server.Url("/set"), {}, "", [](HINTERNET request) {
                 DWORD value = WINHTTP_DISABLE_COOKIES;
                 WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value);
             }};
    ASSERT_TRUE(Fetch(session.get(), set).bodyOk);
    EXPECT_EQ(Fetch(session.get(), {"GET", server.Url("/echo"), {}, "", nullptr}).body, "");
}

TEST(WinHttpAuth, ServerBasicWithSetCredentials) {
    TestServer server;
    server.Handle([](const Request& request, Connection& c) {
        if (request.Header("Authorization") == "Basic dXNlcjpwdw==") {  // user:pw
            c.Write(Response("200 OK", "welcome"));
        } else {
            c.Write(Response("401 Unauthorized", "who?", {"WWW-Authenticate: Basic realm=\"t\""}));
        }
    });
    // Builds a setup that gives the request Basic server credentials; wrong credentials still end
    // in a 401 answer rather than a failed call.
    auto credentials = [](const char16_t* user, const char16_t* password) {
        return [user, password](HINTERNET request) {
            WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                                  user, password, nullptr);
        };
    };
    struct {
        const char* name;
        std::function<void(HINTERNET)> setup;
        DWORD status;
        std::string body;
    } cases[] = {
        {"no credentials", nullptr, 401, "who?"},
        {"right credentials", credentials(u"user", u"pw"), 200, "welcome"},
        {"wrong credentials", credentials(u"user", u"nope"), 401, "who?"},
    };
    for (const auto& row : cases) {
        Internet session = OpenSession();
        Answer answer = Fetch(session.get(), {"GET", server.Url("/"), {}, "", row.setup});
        ASSERT_TRUE(answer.bodyOk) << row.name << ": error " << answer.error;
        EXPECT_EQ(answer.status, row.status) << row.name;
        EXPECT_EQ(answer.body, row.body) << row.name;
    }
}

// MD5 fills 16 bytes of digest, each written as two lowercase hex digits, so 32 characters in all;
// pair holds two digits and the zero.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The value of `key` in a Digest Authorization header (key="value" or key=value).
std::string DigestField(const std::string& header, const std::string& key) {
    // A match counts only at the start or after a space or comma, so "nonce" is not found inside
    // "cnonce=". A quoted value runs to the next quote; an unquoted one runs to the next comma or
    // the end; an absent key gives "".
    size_t at = header.find(key + "=");
    while (at != std::string::npos && at > 0 && header[at - 1] != ' ' && header[at - 1] != ',') {
        at = header.find(key + "=", at + 1);
    }
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 1;
    if (start < header.size() && header[start] == '"') {
        return header.substr(start + 1, header.find('"', start + 1) - start - 1);
    }
    return header.substr(start, header.find(',', start) - start);
}

TEST(WinHttpAuth, ServerDigestWithSetCredentials) {
    // RFC 7616 with qop=auth and MD5, checked by the server for user "user", password "pw".
    TestServer server;
    server.Handle([](const Request& request, Connection& c) {
        std::string authorization = request.Header("Authorization");
        if (authorization.rfind("Digest ", 0) == 0) {
            // The expected response is MD5(ha1:nonce:nc:cnonce:auth:ha2), with ha1 =
            // MD5(user:realm:password) and ha2 = MD5(method:uri), where the uri and the other
            // fields come from the client's own header.
            std::string ha1 = Md5Hex("user:t:pw");
            std::string ha2 = Md5Hex(request.method + ":" + DigestField(authorization, "uri"));
            std::string expected = Md5Hex(ha1 + ":" + DigestField(authorization, "nonce") + ":" +
                                          DigestField(authorization, "nc") + ":" +
                                          DigestField(authorization, "cnonce") + ":auth:" + ha2);
            if (DigestField(authorization, "response") == expected) {
                c.Write(Response("200 OK", "digest welcome"));
                return;
            }
        }
        c.Write(Response("401 Unauthorized", "who?",
                         {"WWW-Authenticate: Digest realm=\"t\", nonce=\"n0nce\", qop=\"auth\""}));
    });
    Internet session = OpenSession();
    Answer answer = Fetch(session.get(), {"GET", server.Url("/d?x=1"), {}, "", [](HINTERNET r) {
                                              WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_SERVER,
                                                                    WINHTTP_AUTH_SCHEME_DIGEST,
                                                                    u"user", u"pw", nullptr);
                                          }});
    ASSERT_TRUE(answer.bodyOk) << answer.error;
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "digest welcome");
    // The raw headers contain no "401", so the challenge was answered inside the call and not
    // returned.
    EXPECT_EQ(answer.rawHeaders.find("401"), std::string::npos);  // the challenge is not the answer
}

// The 300 ms receive limit is set on the session before the request is opened; the server never
// answers, so WinHttpReceiveResponse must fail with ERROR_WINHTTP_TIMEOUT even though the
// session's limits are raised afterwards.
TEST(WinHttpTimeouts, SessionTimeoutsHoldForRequestsOpenedAfterwards) {
    TestServer server;
    server.Handle([](const Request&, Connection& c) { c.Stall(); });
    Internet session = OpenSession();
    ASSERT_TRUE(WinHttpSetTimeouts(session.get(), 0, 10000, 10000, 300));
    Internet connection(
        WinHttpConnect(session.get(), u"127.0.0.1", INTERNET_PORT(server.Port()), 0));
    Internet request(
        WinHttpOpenRequest(connection.get(), u"GET", u"/", nullptr, nullptr, nullptr, 0));
    // Raising the session's limit now does not change the request already opened.
    ASSERT_TRUE(WinHttpSetTimeouts(session.get(), 0, 60000, 60000, 60000));
    ASSERT_TRUE(WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0));
    EXPECT_FALSE(WinHttpReceiveResponse(request.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_TIMEOUT);
}

}  // namespace
