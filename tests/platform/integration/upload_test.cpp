// The request body is read from the caller's buffers, which WinHTTP's contract keeps valid only
// so long: the optional data until WinHttpReceiveResponse returns, a piece given to
// WinHttpWriteData until that call returns. The layer must never touch them later, even when the
// server answered before taking the whole body; and the pieces must arrive as one body.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/integration/client.h"
#include "tests/platform/integration/head_answer_server.h"
#include "tests/support/test_server.h"

namespace {

using namespace testclient;

// Answers with `answer` as soon as the request's head is in.
class EarlyAnswerServer : public HeadAnswerServer {
  public:
    explicit EarlyAnswerServer(const std::string& answer)
        : HeadAnswerServer(Family::ipv4, [answer](const std::string&) { return answer; }) {}
};

// Pages of memory the test can take away from the process.
class Pages {
  public:
    explicit Pages(size_t size) : size(size) {
        void* mapped =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    }
    ~Pages() {
        if (data) munmap(data, size);
    }
    // Any later read of the pages kills the process.
    bool Forbid() { return mprotect(data, size, PROT_NONE) == 0; }

    char* data;
    const size_t size;
};

TEST(WinHttpUpload, BodyIsNotReadAfterAnEarlyAnswer) {
    constexpr size_t bodyBytes = 64 * 1024 * 1024;  // far more than the socket buffers hold
    Pages body(bodyBytes);
    ASSERT_NE(body.data, nullptr);
    std::memset(body.data, 'b', bodyBytes);
    EarlyAnswerServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"
        "hello");
    ASSERT_NE(server.Port(), 0);

    Internet session = OpenSession();
    Internet connection(
        WinHttpConnect(session.get(), u"127.0.0.1", INTERNET_PORT(server.Port()), 0));
    Internet request(
        WinHttpOpenRequest(connection.get(), u"POST", u"/upload", nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(request);
    ASSERT_TRUE(WinHttpSendRequest(request.get(), nullptr, 0, body.data, DWORD(bodyBytes),
                                   DWORD(bodyBytes), 0));
    ASSERT_TRUE(WinHttpReceiveResponse(request.get(), nullptr));
    ASSERT_TRUE(body.Forbid());  // the caller may free the body now

    std::string answer;
    char buffer[64];
    DWORD read = 0;
    while (WinHttpReadData(request.get(), buffer, sizeof buffer, &read) && read > 0)
        answer.append(buffer, read);
    EXPECT_EQ(answer, "hello");
}

// A request to `server`'s /upload: a connection and a POST request on `session`.
struct UploadRequest {
    UploadRequest(HINTERNET session, int port, const char16_t* verb = u"POST")
        : connection(WinHttpConnect(session, u"127.0.0.1", INTERNET_PORT(port), 0)),
          request(WinHttpOpenRequest(connection.get(), verb, u"/upload", nullptr, nullptr, nullptr,
                                     0)) {}
    Internet connection;
    Internet request;
};

// Reads the whole answer body.
std::string ReadAll(HINTERNET request) {
    std::string answer;
    char buffer[4096];
    DWORD read = 0;
    while (WinHttpReadData(request, buffer, sizeof buffer, &read) && read > 0)
        answer.append(buffer, read);
    return answer;
}

// `length` bytes that differ from piece to piece and from place to place, so that a lost,
// repeated or shifted byte shows.
std::string Pattern(size_t length, char seed) {
    std::string bytes(length, 0);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

TEST(WinHttpUpload, WrittenPiecesArriveAsOneBodyOfTheDeclaredLength) {
    constexpr size_t big = 3 * 1024 * 1024 + 17;  // beyond libcurl's and the socket's buffers
    struct Case {
        const char* name;
        std::string optional;
        std::vector<size_t> pieces;  // lengths of the pieces written behind it
    } cases[] = {
        {"prefix and one piece", "image=", {100}},
        {"no optional data", "", {5, 1, 300}},
        {"large pieces", "image=", {big, 1, big}},
        {"large optional data", Pattern(big, 'o'), {big}},
        {"empty piece between", "a", {0, 3}},
    };
    testsupport::TestServer server;
    Internet session = OpenSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.Requests().size();
        std::string expected = c.optional;
        std::vector<std::unique_ptr<Pages>> pieces;
        size_t total = c.optional.size();
        for (size_t length : c.pieces) {
            pieces.push_back(std::make_unique<Pages>(length == 0 ? 1 : length));
            ASSERT_NE(pieces.back()->data, nullptr);
            const std::string bytes = Pattern(length, char('A' + pieces.size()));
            std::memcpy(pieces.back()->data, bytes.data(), length);
            expected += bytes;
            total += length;
        }
        UploadRequest upload(session.get(), server.Port());
        ASSERT_TRUE(upload.request);
        void* optional = c.optional.empty() ? nullptr : const_cast<char*>(c.optional.data());
        ASSERT_TRUE(WinHttpSendRequest(upload.request.get(), nullptr, 0, optional,
                                       DWORD(c.optional.size()), DWORD(total), 0));
        for (size_t i = 0; i < pieces.size(); ++i) {
            DWORD written = 12345;
            ASSERT_TRUE(WinHttpWriteData(upload.request.get(), pieces[i]->data, DWORD(c.pieces[i]),
                                         &written))
                << "piece " << i << ": error " << GetLastError();
            EXPECT_EQ(written, c.pieces[i]);
            ASSERT_TRUE(pieces[i]->Forbid());  // the caller may reuse the piece now
        }
        ASSERT_TRUE(WinHttpReceiveResponse(upload.request.get(), nullptr));
        EXPECT_EQ(ReadAll(upload.request.get()), "ok");
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        const testsupport::Request& got = requests.back();
        EXPECT_EQ(got.Header("Content-Length"), std::to_string(total));
        EXPECT_EQ(got.body.size(), expected.size());
        EXPECT_TRUE(got.body == expected) << "the body differs from the pieces joined";
    }
}

TEST(WinHttpUpload, WritesOutsideTheDeclaredBodyAreRefused) {
    testsupport::TestServer server;
    Internet session = OpenSession();
    const char prefix[] = "image=";
    char piece[] = "abcdef";
    struct Case {
        const char* name;
        DWORD total;        // declared by the send; 0: no send before the write
        bool receiveFirst;  // the answer is taken before the write
        DWORD length;       // of the write
        DWORD error;        // of the refused write
    } cases[] = {
        {"beyond the declared total", 6 + 3, false, 6, ERROR_INVALID_PARAMETER},
        {"nothing declared beyond the optional data", 6, false, 1, ERROR_INVALID_PARAMETER},
        {"before any send", 0, false, 3, ERROR_WINHTTP_INCORRECT_HANDLE_STATE},
        {"after the answer", 6, true, 3, ERROR_WINHTTP_INCORRECT_HANDLE_STATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.Requests().size();
        UploadRequest upload(session.get(), server.Port());
        ASSERT_TRUE(upload.request);
        if (c.total > 0) {
            ASSERT_TRUE(WinHttpSendRequest(upload.request.get(), nullptr, 0,
                                           const_cast<char*>(prefix), 6, c.total, 0));
        }
        if (c.receiveFirst) {
            ASSERT_TRUE(WinHttpReceiveResponse(upload.request.get(), nullptr));
        }
        DWORD written = 99;
        EXPECT_FALSE(WinHttpWriteData(upload.request.get(), piece, c.length, &written));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(written, 0u);
        if (c.total == 0 || c.receiveFirst) continue;
        // The refused write sent nothing: what the declared length still wants can follow.
        const DWORD rest = c.total - 6;
        ASSERT_TRUE(WinHttpWriteData(upload.request.get(), piece, rest, &written));
        ASSERT_TRUE(WinHttpReceiveResponse(upload.request.get(), nullptr));
        ASSERT_EQ(server.Requests().size(), before + 1);
        EXPECT_EQ(server.Requests().back().body, "image=" + std::string(piece, rest));
    }
}

TEST(WinHttpUpload, AnswerAwaitedBeforeTheBodyIsWrittenFailsAtOnce) {
    testsupport::TestServer server;
    Internet session = OpenSession();
    UploadRequest upload(session.get(), server.Port());
    ASSERT_TRUE(upload.request);
    ASSERT_TRUE(WinHttpSendRequest(upload.request.get(), nullptr, 0, nullptr, 0, 10, 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WinHttpReceiveResponse(upload.request.get(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
    // Far below the send time-out (30 s) that waiting for the missing bytes would run into.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(WinHttpUpload, WrittenPieceIsNotReadAfterAnEarlyAnswer) {
    constexpr size_t pieceBytes = 64 * 1024 * 1024;  // far more than the socket buffers hold
    Pages piece(pieceBytes);
    ASSERT_NE(piece.data, nullptr);
    std::memset(piece.data, 'p', pieceBytes);
    EarlyAnswerServer server("HTTP/1.1 413 Too Large\r\nContent-Length: 3\r\n\r\nbig");
    ASSERT_NE(server.Port(), 0);

    Internet session = OpenSession();
    UploadRequest upload(session.get(), server.Port());
    ASSERT_TRUE(upload.request);
    char prefix[] = "image=";
    ASSERT_TRUE(
        WinHttpSendRequest(upload.request.get(), nullptr, 0, prefix, 6, DWORD(6 + pieceBytes), 0));
    DWORD written = 0;
    // The server wants no more: the piece is taken and dropped, and the answer is there to read.
    ASSERT_TRUE(WinHttpWriteData(upload.request.get(), piece.data, DWORD(pieceBytes), &written));
    EXPECT_EQ(written, pieceBytes);
    ASSERT_TRUE(piece.Forbid());
    ASSERT_TRUE(WinHttpReceiveResponse(upload.request.get(), nullptr));
    EXPECT_EQ(QueryText(upload.request.get(), WINHTTP_QUERY_STATUS_CODE), "413");
    EXPECT_EQ(ReadAll(upload.request.get()), "big");
}

TEST(WinHttpUpload, WrittenBodyIsNotSentAgainToARedirect) {
    testsupport::TestServer target;
    testsupport::TestServer server;
    server.Reply("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.Url("/again") +
                 "\r\nContent-Length: 0\r\n\r\n");
    Internet session = OpenSession();
    UploadRequest upload(session.get(), server.Port());
    ASSERT_TRUE(upload.request);
    char prefix[] = "image=";
    char piece[] = "abc";
    ASSERT_TRUE(WinHttpSendRequest(upload.request.get(), nullptr, 0, prefix, 6, 9, 0));
    DWORD written = 0;
    ASSERT_TRUE(WinHttpWriteData(upload.request.get(), piece, 3, &written));
    std::memset(piece, 'x', sizeof piece - 1);  // the caller's buffer is its own again
    ASSERT_TRUE(WinHttpReceiveResponse(upload.request.get(), nullptr));
    // The written part is gone: the redirect is the answer rather than a body of other bytes.
    EXPECT_EQ(QueryText(upload.request.get(), WINHTTP_QUERY_STATUS_CODE), "307");
    EXPECT_TRUE(target.Requests().empty());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body, "image=abc");
}

}  // namespace
