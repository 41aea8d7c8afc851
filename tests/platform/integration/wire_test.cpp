// The exact bytes a request puts on the wire. Host comes first, right after the request line
// (libcurl always writes it there, as RFC 9112 recommends); then the caller's headers in the order
// added, then User-Agent, Content-Length and Connection: Keep-Alive as WinHTTP adds them; nothing
// of libcurl's own (no Accept, Expect, Content-Type, chunked framing).
#include <gtest/gtest.h>

#include "tests/platform/integration/client.h"
#include "tests/support/test_server.h"

using namespace testclient;

namespace {

// Each table row pairs a header line with one of these flags; the rows below show what each flag
// does to the list of headers.
constexpr DWORD addFlag = WINHTTP_ADDREQ_FLAG_ADD;
constexpr DWORD addIfNewFlag = WINHTTP_ADDREQ_FLAG_ADD_IF_NEW;
constexpr DWORD replaceFlag = WINHTTP_ADDREQ_FLAG_REPLACE;
// ADD together with REPLACE overwrites an existing header of the same name where it stands, and
// adds the header when there is none, as the X-New row in the conflicts test shows.
constexpr DWORD addOrReplace = WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE;

std::string Fill(std::string text, int port) {
    const std::string marker = "{host}";
    for (size_t at; (at = text.find(marker)) != std::string::npos;) {
        text.replace(at, marker.size(), "127.0.0.1:" + std::to_string(port));
    }
    return text;
}

// Long only for its table: one row a request, with the bytes that must arrive; the loop is short.
TEST(WinHttpWire, RequestsAreSentAsWinHttpSendsThem) {
    // 2 MiB is 2097152 bytes, the Content-Length the last row expects. A body this size checks
    // that a large POST still goes out with a plain length and no Expect or chunked framing.
    const std::string bigBody(2 * 1024 * 1024, 'x');
    struct {
        const char* name;
        std::string verb;
        std::string path;
        // Header lines with the flags they are added with, applied in this order. One line may
        // carry several headers joined by CRLF.
        std::vector<std::pair<std::string, DWORD>> headers;
        std::string body;
        // The whole request as the server must receive it. {host} stands for the server's address
        // until Fill replaces it.
        std::string expected;
    } cases[] = {
        {"plain GET",
         "GET",
         "/",
         {},
         "",
         "GET / HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"path and query as given",
         "GET",
         "/a/b?x=1&y=%41",
         {},
         "",
         "GET /a/b?x=1&y=%41 HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"dot segments kept",
         "GET",
         "/a/../b",
         {},
         "",
         "GET /a/../b HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"POST without body has Content-Length 0",
         "POST",
         "/p",
         {},
         "",
         "POST /p HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"},
        {"POST form: caller's headers first, in order",
         "POST",
         "/form",
         {{"Content-Type:application/x-www-form-urlencoded", addOrReplace},
          {"Accept:*/*", addIfNewFlag},
          {"Accept-Language:zh-cn", addIfNewFlag}},
         "image=abc",
         "POST /form HTTP/1.1\r\nHost: {host}\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\n"
         "Accept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: TestAgent/1.0\r\n"
         "Content-Length: 9\r\nConnection: Keep-Alive\r\n\r\nimage=abc"},
        {"GET with a body",
         "GET",
         "/g",
         {},
         "data",
         "GET /g HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Content-Length: 4\r\nConnection: Keep-Alive\r\n\r\ndata"},
        {"PUT with a body",
         "PUT",
         "/put",
         {},
         "{}",
         "PUT /put HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Content-Length: 2\r\nConnection: Keep-Alive\r\n\r\n{}"},
        {"DELETE without body",
         "DELETE",
         "/d",
         {},
         "",
         "DELETE /d HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"HEAD",
         "HEAD",
         "/h",
         {},
         "",
         "HEAD /h HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"several lines in one call",
         "GET",
         "/",
         {{"A:1\r\nB: 2\r\nc:3", addFlag}},
         "",
         "GET / HTTP/1.1\r\nHost: {host}\r\nA: 1\r\nB: 2\r\nc: 3\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"ADD_IF_NEW keeps the first",
         "GET",
         "/",
         {{"X-A:first", addFlag}, {"x-a:second", addIfNewFlag}},
         "",
         "GET / HTTP/1.1\r\nHost: {host}\r\nX-A: first\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"ADD|REPLACE replaces in place",
         "GET",
         "/",
         {{"X-A:1", addFlag}, {"X-B:2", addFlag}, {"x-a:3", addOrReplace}},
         "",
         "GET / HTTP/1.1\r\nHost: {host}\r\nX-A: 3\r\nX-B: 2\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"REPLACE with an empty value removes",
         "GET",
         "/",
         {{"X-A:1", addFlag}, {"X-B:2", addFlag}, {"X-A:", replaceFlag}},
         "",
         "GET / HTTP/1.1\r\nHost: {host}\r\nX-B: 2\r\nUser-Agent: TestAgent/1.0\r\n"
         "Connection: Keep-Alive\r\n\r\n"},
        {"caller's User-Agent and Connection win",
         "GET",
         "/",
         {{"User-Agent:Mine", addFlag}, {"Connection:close", addFlag}},
         "",
         "GET / HTTP/1.1\r\nHost: {host}\r\nUser-Agent: Mine\r\nConnection: close\r\n\r\n"},
        {"2 MiB POST: no Expect, no chunks",
         "POST",
         "/big",
         {},
         bigBody,
         "POST /big HTTP/1.1\r\nHost: {host}\r\nUser-Agent: TestAgent/1.0\r\n"
         "Content-Length: 2097152\r\nConnection: Keep-Alive\r\n\r\n" +
             bigBody},
    };
    // Each row gets a new server and session, so the server's list holds only that row's request,
    // and the size check of 1 means nothing extra was sent.
    for (const auto& row : cases) {
        testsupport::TestServer server;
        Internet session = OpenSession();
        Answer answer =
            Fetch(session.get(), {row.verb, server.Url(row.path), row.headers, row.body, nullptr});
        // An ASSERT inside the loop ends the whole test at the first row that gets no answer, so
        // later rows do not run. The row name tells which row failed.
        ASSERT_TRUE(answer.received) << row.name << ": error " << answer.error;
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << row.name;
        // Compared byte for byte, so header order, spelling, the space after each colon and the
        // body all count.
        EXPECT_EQ(requests[0].raw, Fill(row.expected, server.Port())) << row.name;
    }
}

// With an empty agent string no User-Agent line is written at all, not even an empty one; the rest
// matches the plain GET row.
TEST(WinHttpWire, EmptyAgentSendsNoUserAgent) {
    testsupport::TestServer server;
    Internet session = OpenSession(u"");
    Answer answer = Fetch(session.get(), {"GET", server.Url("/"), {}, "", nullptr});
    ASSERT_TRUE(answer.received) << answer.error;
    EXPECT_EQ(
        server.Requests().at(0).raw,
        Fill("GET / HTTP/1.1\r\nHost: {host}\r\nConnection: Keep-Alive\r\n\r\n", server.Port()));
}

// The request is only built and never sent; this test checks the results and last errors of header
// edits.
TEST(WinHttpHeaders, AddRequestHeadersReportsConflicts) {
    Internet session = OpenSession();
    Internet connection(WinHttpConnect(session.get(), u"127.0.0.1", 80, 0));
    Internet request(
        WinHttpOpenRequest(connection.get(), u"GET", u"/", nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(request);
    struct {
        const char* line;
        DWORD flags;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {"X-A:1", addFlag, TRUE, 0},
        {"x-a:2", addIfNewFlag, FALSE, ERROR_WINHTTP_HEADER_ALREADY_EXISTS},
        {"X-Missing:", replaceFlag, FALSE, ERROR_WINHTTP_HEADER_NOT_FOUND},
        {"X-Missing:v", replaceFlag, FALSE, ERROR_WINHTTP_HEADER_NOT_FOUND},
        {"X-A:3", replaceFlag, TRUE, 0},
        {"X-A:", replaceFlag, TRUE, 0},
        {"X-A:", replaceFlag, FALSE, ERROR_WINHTTP_HEADER_NOT_FOUND},
        {"X-New:1", addOrReplace, TRUE, 0},
        {"no colon here", addFlag, FALSE, ERROR_INVALID_PARAMETER},
    };
    // The rows act on one request in order, so each depends on the ones before it. X-A is added,
    // the lower-case ADD_IF_NEW still finds it because names compare without case, the empty
    // REPLACE removes it, and the same removal then finds nothing.
    for (const auto& row : cases) {
        std::u16string line = W(row.line);
        // Cleared so that a failing call has to set its own error for the check below.
        SetLastError(0);
        BOOL ok =
            WinHttpAddRequestHeaders(request.get(), line.c_str(), DWORD(line.size()), row.flags);
        EXPECT_EQ(ok, row.ok) << row.line << " flags " << std::hex << row.flags;
        // A successful call's last error is not checked; the row's error field is read only when
        // ok is FALSE.
        if (!row.ok) {
            EXPECT_EQ(GetLastError(), row.error) << row.line;
        }
    }
}

}  // namespace
