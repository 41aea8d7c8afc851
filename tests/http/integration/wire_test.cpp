// What HttpSession puts on the wire, and how it reacts to what comes back, through the real
// WinHTTP layer against the scriptable test server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "http/session.h"
#include "tests/support/test_proxy.h"
#include "tests/support/test_server.h"
#include "tests/support/text_helpers.h"

using testsupport::Connection;
using testsupport::Request;
using testsupport::Response;
using testsupport::TestServer;

// Methods are given in any letter case, with an empty one meaning GET, and go out upper-cased. The
// stock headers are present in every case. Content-Type is added for a POST and for a GET with a
// body, but not for an empty GET or for a PUT.
TEST(SessionWire, StockHeadersAndWhenContentTypeIsAdded) {
    TestServer server;
    struct {
        const char* method;
        const char* body;
        const char* wireMethod;
        bool contentType;
    } cases[] = {
        {"", "", "GET", false},     {"get", "a=1", "GET", true},
        {"post", "", "POST", true}, {"PoSt", "image=x", "POST", true},
        {"put", "", "PUT", false},
    };
    // One session serves every case, so the stock headers come back on each new request, not only
    // the first.
    HttpSession session;
    for (const auto& c : cases) {
        ASSERT_TRUE(session.Open(c.method, server.Url("/h").c_str()));
        ASSERT_TRUE(session.Send(c.body)) << c.method;
        const Request request = server.Requests().back();
        EXPECT_EQ(request.method, c.wireMethod);
        EXPECT_EQ(request.Header("Accept"), "*/*") << c.method;
        EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
        EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.Header("User-Agent"),
                  "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)");
        EXPECT_EQ(request.Header("Content-Type"),
                  c.contentType ? "application/x-www-form-urlencoded" : "")
            << c.method << " '" << c.body << "'";
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(session.GetStatus(), 200);
        EXPECT_EQ(S(session.GetResponseText()), "ok");
    }
    // Without the stock headers none of them goes out.
    session.SetDefaultHeaders(0);
    ASSERT_TRUE(session.Open("POST", server.Url("/h").c_str()));
    ASSERT_TRUE(session.Send("x"));
    EXPECT_EQ(server.Requests().back().HeaderCount("Accept-Language"), 0);
    EXPECT_EQ(server.Requests().back().HeaderCount("Cache-Control"), 0);
}

// Headers the caller sets replace the stock Accept and Content-Type instead of adding a second
// line, as the header counts of 1 check. A header of the caller's own name also goes out.
TEST(SessionWire, CallersHeaderWinsOverTheStockOne) {
    TestServer server;
    HttpSession session;
    ASSERT_TRUE(session.Open("POST", server.Url("/").c_str()));
    EXPECT_NE(session.SetAccept("application/json"), 0);
    EXPECT_NE(session.SetContentType("application/json; charset=utf-8"), 0);
    EXPECT_NE(session.SetRequestHeader("X-Token", "abc"), 0);
    ASSERT_TRUE(session.Send("{}"));
    const Request request = server.Requests().back();
    EXPECT_EQ(request.Header("Accept"), "application/json");
    EXPECT_EQ(request.HeaderCount("Accept"), 1);
    EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.HeaderCount("Content-Type"), 1);
    EXPECT_EQ(request.Header("X-Token"), "abc");

    // Removed before sending: the stock line fills the gap again.
    ASSERT_TRUE(session.Open("GET", server.Url("/").c_str()));
    session.SetRequestHeader("X-Gone", "1");
    session.RemoveRequestHeader("X-Gone");
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(server.Requests().back().HeaderCount("X-Gone"), 0);
}

TEST(SessionWire, PathWithQueryAndSlashForAnEmptyPath) {
    TestServer server;
    // host:port of the test server, used to build URLs both with and without a scheme.
    const std::string base = "127.0.0.1:" + std::to_string(server.Port());
    struct {
        std::string url;
        const char* target;
    } cases[] = {
        {"http://" + base, "/"},
        {base + "/p/q?x=1&y=%20z", "/p/q?x=1&y=%20z"},  // no scheme: "http://" is put in front
        {"HTTP://" + base + "/A/b", "/A/b"},
    };
    HttpSession session;
    for (const auto& c : cases) {
        ASSERT_TRUE(session.Open("GET", c.url.c_str())) << c.url;
        ASSERT_TRUE(session.Send()) << c.url;
        EXPECT_EQ(server.Requests().back().target, c.target) << c.url;
    }
}

// The session keeps one WinHTTP connect handle and reuses it while host and port stay the same.
// The second request to first reuses both the handle and the single TCP connection; another port
// gets a new handle.
TEST(SessionWire, OneConnectionPerHostAndPort) {
    TestServer first, second;
    HttpSession session;
    ASSERT_TRUE(session.Open("GET", first.Url("/1").c_str()));
    ASSERT_TRUE(session.Send());
    HINTERNET connection = session.connectHandle;
    ASSERT_TRUE(session.Open("GET", first.Url("/2").c_str()));
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(session.connectHandle, connection);
    EXPECT_EQ(first.ConnectionCount(), 1);
    // The second request arrived on connection number 1, which is also the only connection the
    // server counted.
    EXPECT_EQ(first.Requests()[1].connection, 1);

    ASSERT_TRUE(session.Open("GET", second.Url("/3").c_str()));  // another port
    ASSERT_TRUE(session.Send());
    EXPECT_NE(session.connectHandle, connection);
    EXPECT_EQ(second.ConnectionCount(), 1);

    // The same host in other letter case is another WinHTTP connection. Whether WinHTTP then
    // opens a new TCP connection or takes one from its pool is its own affair.
    const std::string port = std::to_string(first.Port());
    ASSERT_TRUE(session.Open("GET", ("http://localhost:" + port + "/4").c_str()));
    ASSERT_TRUE(session.Send());
    connection = session.connectHandle;
    ASSERT_TRUE(session.Open("GET", ("http://LocalHost:" + port + "/5").c_str()));
    ASSERT_TRUE(session.Send());
    EXPECT_NE(session.connectHandle, connection);
    // Hosts are compared with their letter case, and the host is kept as written in the URL.
    EXPECT_EQ(S(session.host), "LocalHost");
    EXPECT_EQ(first.Requests().back().target, "/5");
}

// With a last Send argument of 2, a connection error leads to three attempts in all, whether a
// reset before any answer or a refused connect. A time-out ends the request after one attempt.
TEST(SessionWire, RetriesAfterConnectionErrorsOnly) {
    // Every connection is reset before an answer: the same request is sent three times.
    TestServer resetting;
    resetting.Handle([](const Request&, Connection& c) { c.Reset(); });
    HttpSession session;
    ASSERT_TRUE(session.Open("POST", resetting.Url("/").c_str()));
    EXPECT_FALSE(session.Send("x", 0, 2));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_CONNECTION_ERROR);
    EXPECT_EQ(resetting.Requests().size(), 3u);
    // After the last failed attempt, no response headers remain from any of the attempts.
    EXPECT_EQ(S(session.GetAllResponseHeaders()), "");

    // A port that refuses: three attempts, each failing to connect.
    ASSERT_TRUE(session.Open(
        "GET", ("http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/").c_str()));
    EXPECT_FALSE(session.Send(Text(), 0, 2));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_CANNOT_CONNECT);

    // A time-out is not retried.
    TestServer stalling;
    stalling.Handle([](const Request&, Connection& c) { c.Stall(); });
    // Only the last of the four values is short. The stalled server never answers, so the request
    // ends in ERROR_WINHTTP_TIMEOUT long before the other values could run out.
    ASSERT_TRUE(session.SetTimeouts(10000, 15000, 120000, 500));
    ASSERT_TRUE(session.Open("GET", stalling.Url("/").c_str()));
    EXPECT_FALSE(session.Send(Text(), 0, 2));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_TIMEOUT);
    EXPECT_EQ(stalling.Requests().size(), 1u);
}

// A fixed 404 answer with two Set-Cookie lines in different letter case. Header and
// response-cookie lookups ignore case (content-type, SID), and both cookies are joined. The status
// is 0 before any Send.
TEST(SessionWire, AnswerGetters) {
    TestServer server;
    server.Reply(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Set-Cookie: sid=xyz; path=/\r\nset-cookie: lang=zh\r\nContent-Length: 6\r\n\r\n"
        "\xE4\xB8\xAD\xE6\x96\x87");
    HttpSession session;
    EXPECT_EQ(session.GetStatus(), 0);
    ASSERT_TRUE(session.Open("GET", server.Url("/").c_str()));
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(session.GetStatus(), 404);
    EXPECT_EQ(S(session.GetStatusText()), "Not Found");
    EXPECT_EQ(S(session.GetResponseHeader("content-type")), "text/plain; charset=utf-8");
    EXPECT_EQ(S(session.GetResponseCookies()), "sid=xyz; lang=zh");
    EXPECT_EQ(S(session.GetResponseCookie("SID")), "xyz");
    EXPECT_EQ(session.contentLength, 6);
    // GetResponseText does not hand back the six received bytes as they are but four other bytes,
    // and a second read gives the same four.
    EXPECT_EQ(S(session.GetResponseText()), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(S(session.GetResponseText()), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(S(session.GetAllResponseHeaders()).substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
}

// A body of 3 MiB plus 17 bytes is sent once with Content-Length and once chunked. contentLength
// is the declared length, or -1 when there is none. The body read back must match byte for byte
// either way.
TEST(SessionWire, BodiesWithAndWithoutLength) {
    // A position-derived pattern, so that a lost, doubled or shifted block fails the memcmp.
    std::string big(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    TestServer server;
    server.Handle([&big](const Request& request, Connection& c) {
        if (request.target == "/known") {
            c.Write(Response("200 OK", big));
            return;
        }
        // Chunked, in uneven pieces.
        std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < big.size(); at += 70000) {
            // The last chunk is shorter: 3145745 bytes is 44 full chunks of 70000 (3080000 bytes)
            // plus one of 65745.
            const size_t n = std::min<size_t>(70000, big.size() - at);
            char size[16];
            // Chunk sizes are written in hex, as chunked encoding requires; 70000 goes out as
            // 11170.
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            answer += size + big.substr(at, n) + "\r\n";
        }
        // A zero-size chunk followed by an empty line ends the body.
        c.Write(answer + "0\r\n\r\n");
    });
    HttpSession session;
    for (const char* path : {"/known", "/chunked"}) {
        ASSERT_TRUE(session.Open("GET", server.Url(path).c_str()));
        ASSERT_TRUE(session.Send());
        EXPECT_EQ(session.contentLength, std::string(path) == "/known" ? int(big.size()) : -1);
        const Bytes body = session.GetResponseBody();
        ASSERT_EQ(body.size(), static_cast<int>(big.size())) << path;
        EXPECT_EQ(std::memcmp(big.data(), body.data(), big.size()), 0) << path;
    }
}

// A body handed out shares the session's receive buffer (no copy), yet stays the caller's own:
// large bodies (on the allocator's huge-page blocks) through the real layer, written through
// data(), the session reading the next answer into its buffer, and the session gone.
TEST(SessionWire, HandedOutBodyOutlivesWritesTheNextAnswerAndTheSession) {
    // Different seeds give the two bodies different contents, so one can't pass for the other.
    auto pattern = [](std::size_t n, int seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(i * seed + i / 4093);
        return s;
    };
    const std::string first = pattern(5 * 1048576 + 3, 7);
    const std::string second = pattern(6 * 1048576 + 11, 13);
    TestServer server;
    server.Handle([&](const Request& request, Connection& c) {
        if (request.target == "/first") {
            c.Write(Response("200 OK", first));
            return;
        }
        // Without a length, so that the buffer grows while the first body is still held.
        c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + second);
        c.Close();
    });
    auto session = std::make_unique<HttpSession>();
    ASSERT_TRUE(session->Open("GET", server.Url("/first").c_str()));
    ASSERT_TRUE(session->Send());
    // held is taken before any write, so it must keep the first body through everything that
    // follows.
    const Bytes held = session->GetResponseBody();
    ASSERT_TRUE(S(held) == first);

    Bytes written = session->GetResponseBody();
    // Overwrites the first byte, one 4 MiB in, and the last one through data(), each with the
    // complement of the original.
    for (int at : {0, 4 * 1048576, written.size() - 1})
        written.data()[at] = static_cast<unsigned char>(~first[static_cast<std::size_t>(at)]);
    // Writing through one handed-out body changes neither another handed-out body nor what the
    // session hands out next.
    EXPECT_TRUE(S(held) == first);
    EXPECT_TRUE(S(session->GetResponseBody()) == first);

    ASSERT_TRUE(session->Open("GET", server.Url("/second").c_str()));
    ASSERT_TRUE(session->Send());
    EXPECT_TRUE(S(session->GetResponseBody()) == second);
    EXPECT_TRUE(S(held) == first);

    // With the session destroyed, held must still read the first body and written its own changed
    // copy.
    session.reset();
    EXPECT_TRUE(S(held) == first);
    std::string expected = first;
    for (std::size_t at : {std::size_t{0}, std::size_t{4} * 1048576, first.size() - 1})
        expected[at] = static_cast<char>(~first[at]);
    EXPECT_TRUE(S(written) == expected);
}

// Skipped when the proxy helper cannot start. SetProxy's credentials serve only the next request:
// the first request passes the proxy, and the second gets 407 from it.
TEST(SessionWire, ProxyWithCredentialsWaitingForTheRequest) {
    testsupport::TinyProxy proxy("user", "secret");
    if (!proxy.Running()) GTEST_SKIP() << "tinyproxy not installed";
    TestServer server;
    HttpSession session;
    EXPECT_NE(session.SetProxy(proxy.Address().c_str(), "user", "secret"), 0);
    ASSERT_TRUE(session.Open("GET", server.Url("/via").c_str()));
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(session.GetStatus(), 200);
    EXPECT_EQ(server.Requests().back().target, "/via");

    // The credentials went with that request only.
    ASSERT_TRUE(session.Open("GET", server.Url("/again").c_str()));
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(session.GetStatus(), 407);
}

// SendBytes sends all four bytes, including a NUL in the middle, with a matching Content-Length.
TEST(SessionWire, BodiesGoOutAsTheirBytes) {
    TestServer server;
    HttpSession session;
    const char raw[] = {'a', '\0', '\xD6', '\xD0'};
    ASSERT_TRUE(session.Open("POST", server.Url("/bytes").c_str()));
    ASSERT_TRUE(session.SendBytes(Bytes(raw, 4)));
    Request request = server.Requests().back();
    EXPECT_EQ(request.body, std::string(raw, 4));
    EXPECT_EQ(request.Header("Content-Length"), "4");

    // A text body is sent without conversion and without its NUL.
    ASSERT_TRUE(session.Open("POST", server.Url("/text").c_str()));
    ASSERT_TRUE(session.Send("image=\xD6\xD0"));
    request = server.Requests().back();
    EXPECT_EQ(request.body, "image=\xD6\xD0");
    // 8 is the six characters of "image=" plus the two following bytes; no terminating NUL is
    // sent.
    EXPECT_EQ(request.Header("Content-Length"), "8");

    // A POST without body still says so.
    ASSERT_TRUE(session.Open("POST", server.Url("/empty").c_str()));
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(server.Requests().back().Header("Content-Length"), "0");
}

// In mode 0 WinHTTP keeps jar=1 and sends it by itself. A Cookie header set by the caller before
// Send replaces that line entirely, so jar=1 no longer appears in the echo.
TEST(SessionWire, CallersCookieHeaderInModeZeroReplacesWinHttpsCookies) {
    TestServer server;
    server.Handle([](const Request& request, Connection& c) {
        if (request.target == "/set") {
            c.Write(Response("200 OK", "", {"Set-Cookie: jar=1; path=/"}));
        } else {
            c.Write(Response("200 OK", request.Header("Cookie")));
        }
    });
    HttpSession session;
    ASSERT_TRUE(session.Open("GET", server.Url("/set").c_str()));
    ASSERT_TRUE(session.Send());
    ASSERT_TRUE(session.Open("GET", server.Url("/echo").c_str()));
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(S(session.GetResponseText()), "jar=1");  // WinHTTP's own cookies in mode 0

    ASSERT_TRUE(session.Open("GET", server.Url("/echo").c_str()));
    EXPECT_NE(session.SetCookieHeader("a=1; b=2"), 0);
    ASSERT_TRUE(session.Send());
    EXPECT_EQ(S(session.GetResponseText()), "a=1; b=2");
}
