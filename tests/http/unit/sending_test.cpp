// Send's attempts, the receive buffer's sizes and failures, redirects and their Location.
#include <cstring>
#include <memory>

#include "session_fixture.h"

namespace {
// 1024 × 1024. The receive-buffer cases use it as the step for declared lengths above it.
constexpr int MiB = 1048576;
}

TEST_F(SessionTest, SendWithoutARequestAppliesNothing) {
    // Without an open request, Send fails before touching WinHTTP: nothing is sent and no option
    // is applied. A pending SetIgnoreCertErrors stays armed for a later request.
    EXPECT_FALSE(session.Send("x"));
    EXPECT_TRUE(world.sends.empty());
    EXPECT_TRUE(world.options.empty());
    session.SetIgnoreCertErrors(1);
    EXPECT_FALSE(session.Send("x"));
    EXPECT_EQ(session.ignoreCertErrorsPending, 1) << "armed until a request goes out";
}

TEST_F(SessionTest, SendHandsTheBodyOverAsItIs) {
    ASSERT_TRUE(session.Open("POST", "http://a.test/"));
    // The body goes out as optional data, with the total length equal to its byte count: 11 for
    // "image=a%2Bb". No extra headers and a zero context are passed.
    ASSERT_TRUE(session.Send("image=a%2Bb"));
    ASSERT_EQ(world.sends.size(), 1u);
    EXPECT_EQ(world.sends[0].body, "image=a%2Bb");
    EXPECT_EQ(world.sends[0].optionalLength, 11u);
    EXPECT_EQ(world.sends[0].totalLength, 11u);
    EXPECT_TRUE(world.sends[0].headersNull);
    EXPECT_EQ(world.sends[0].context, 0u);

    const char raw[] = {'a', '\0', 'b'};
    // SendBytes keeps the embedded NUL, so all 3 bytes are counted and sent.
    ASSERT_TRUE(session.SendBytes(Bytes(raw, 3)));
    EXPECT_EQ(world.sends[1].body, std::string(raw, 3));
    EXPECT_EQ(world.sends[1].totalLength, 3u);

    ASSERT_TRUE(session.Send());
    // With no body, both lengths are 0.
    EXPECT_EQ(world.sends[2].optionalLength, 0u);
    EXPECT_EQ(world.sends[2].totalLength, 0u);
}

TEST_F(SessionTest, SendJoinedHandsTheHeadWithTheRequestAndWritesTheTail) {
    struct {
        const char* method;
        const char* head;
        const char* tail;
        DWORD optional;
        std::vector<std::string> writes;
        bool contentType;  // the stock form content type, for a POST or a request with a body
    } cases[] = {
        {"POST", "image=", "%59%57%4A%6A", 6, {"%59%57%4A%6A"}, true},
        {"POST", "image=", "", 6, {}, true},
        {"PUT", "", "abc", 0, {"abc"}, true},  // a body in the tail alone is a body
        {"PUT", "", "", 0, {}, false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.method) + " " + c.head + "|" + c.tail;
        world.sends.clear();
        world.headers.clear();
        ASSERT_TRUE(session.Open(c.method, "http://a.test/"));
        // The head goes as optional data and the total declares head plus tail. A non-empty tail
        // is then written separately. For example, "image=" and a 12-byte tail give an optional
        // length of 6 and a total of 18.
        ASSERT_TRUE(session.SendJoined(c.head, c.tail)) << name;
        ASSERT_EQ(world.sends.size(), 1u);
        EXPECT_EQ(world.sends[0].body, c.head) << name;
        EXPECT_EQ(world.sends[0].optionalLength, c.optional) << name;
        EXPECT_EQ(world.sends[0].totalLength, std::strlen(c.head) + std::strlen(c.tail)) << name;
        EXPECT_EQ(world.sends[0].writes, c.writes) << name;
        // The stock content type is expected for a POST. For another verb it is expected only when
        // the head or the tail is non-empty.
        bool contentType = false;
        for (const auto& call : world.headers)
            contentType = contentType || call.lines.find(u"Content-Type:") != std::u16string::npos;
        EXPECT_EQ(contentType, c.contentType) << name;
    }
}

TEST_F(SessionTest, SendJoinedSendsTheWholeBodyAgainOnEachAttempt) {
    struct {
        std::vector<DWORD> sendErrors, writeErrors;
        int retries;
        bool ok;
        size_t attempts;
    } cases[] = {
        {{0, 0}, {ERROR_WINHTTP_CONNECTION_ERROR, 0}, 1, true, 2},
        {{0}, {ERROR_WINHTTP_TIMEOUT}, 2, false, 1},
        {{ERROR_WINHTTP_CANNOT_CONNECT, 0}, {0}, 1, true, 2},
    };
    // A write of the tail that fails with a connection error makes the whole request go out again.
    // A timeout is not retried. In the first case the first write fails, so two sends occur and
    // the second carries the tail.
    for (const auto& c : cases) {
        world.sends.clear();
        world.sendErrors.assign(c.sendErrors.begin(), c.sendErrors.end());
        world.writeErrors.assign(c.writeErrors.begin(), c.writeErrors.end());
        ASSERT_TRUE(session.Open("POST", "http://a.test/"));
        EXPECT_EQ(session.SendJoined("image=", "tail", 0, c.retries), c.ok);
        ASSERT_EQ(world.sends.size(), c.attempts);
        // The last attempt carried the whole body, head and tail.
        EXPECT_EQ(world.sends.back().body, "image=");
        // 6 bytes of "image=" plus 4 bytes of "tail".
        EXPECT_EQ(world.sends.back().totalLength, 10u);
        if (c.ok) {
            EXPECT_EQ(world.sends.back().writes, std::vector<std::string>{"tail"});
        }
    }
}

TEST_F(SessionTest, RetriesOnlyAfterConnectionErrors) {
    struct {
        std::vector<DWORD> errors;
        int retries;
        bool ok;
        size_t attempts;
    } cases[] = {
        {{ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CANNOT_CONNECT},
         2,
         false,
         3},
        {{ERROR_WINHTTP_CONNECTION_ERROR, ERROR_WINHTTP_CANNOT_CONNECT, 0}, 2, true, 3},
        {{ERROR_WINHTTP_TIMEOUT, 0}, 2, false, 1},
        {{ERROR_WINHTTP_CANNOT_CONNECT, 0}, 0, false, 1},
        {{0}, -1, false, 0},
    };
    // There are at most 1 + retries sends, and another is made only after CANNOT_CONNECT or
    // CONNECTION_ERROR. With 2 retries, three connect failures give 3 sends and a failure. A
    // timeout stops after 1 send, 0 retries allows a single send, and a negative count sends
    // nothing.
    for (const auto& c : cases) {
        world.sends.clear();
        world.sendErrors.assign(c.errors.begin(), c.errors.end());
        ASSERT_TRUE(session.Open("GET", "http://a.test/"));
        EXPECT_EQ(session.Send(Text(), 0, c.retries), c.ok) << "retries " << c.retries;
        EXPECT_EQ(world.sends.size(), c.attempts) << "retries " << c.retries;
        if (!c.ok) {
            // A failed Send leaves no response headers behind.
            EXPECT_EQ(S(session.GetAllResponseHeaders()), "");
        }
    }
}

// The sizes the receive buffer is given while one body is read.
TEST_F(SessionTest, ReceiveBufferSizes) {
    struct {
        const char* name;
        int declared;  // -1: no Content-Length
        int body;
        DWORD chunk;
        std::vector<SIZE_T> sizes;
    } cases[] = {
        {"unknown length starts at 10240", -1, 5000, 8192, {10240}},
        {"unknown length grows to need + 10240", -1, 25000, 10000, {10240, 30240}},
        {"declared length up to 1 MiB is exact", 300000, 300000, 65536, {300000}},
        {"declared 1 MiB", MiB, MiB, 65536, {MiB}},
        {"longer in 1 MiB steps, ending exactly",
         3 * MiB + 5,
         3 * MiB + 5,
         MiB,
         {MiB, 3 * MiB, 3 * MiB + 5}},
        {"body longer than declared", 100, 150, 100, {100, 10390}},
    };
    // Without a length, the buffer starts at 10240. When a chunk no longer fits, it grows to the
    // bytes needed plus 10240. For example, two 10000-byte chunks need 20000, so the buffer
    // becomes 30240, and a 150-byte body under a declared 100 becomes 150 + 10240 = 10390. A
    // declared length above 1 MiB starts at 1 MiB, then grows to 2 MiB needed plus a 1 MiB step,
    // and ends at the exact declared size.
    for (const auto& c : cases) {
        world.reAllocSizes.clear();
        std::string body(c.body, 'x');
        // The last byte differs from the rest, so a body that is cut short or shifted does not
        // compare equal.
        body.back() = 'z';
        world.answer.chunk = c.chunk;
        const std::string length =
            c.declared < 0 ? "" : "Content-Length: " + std::to_string(c.declared);
        ASSERT_TRUE(Fetch(length, body)) << c.name;
        const Bytes got = session.GetResponseBody();
        EXPECT_EQ(got.size(), c.body) << c.name;
        EXPECT_TRUE(S(got) == body) << c.name;
        EXPECT_EQ(world.reAllocSizes, c.sizes) << c.name;
    }
}

// The body handed out shares the receive buffer, yet behaves as a copy the caller owns:
// whatever happens afterwards to the session or to other values, it keeps its bytes, and the
// block is freed once, when the last holder lets go.
TEST_F(SessionTest, HandedOutBodyBehavesAsTheCallersOwnCopy) {
    struct {
        const char* name;
        void (*then)(std::unique_ptr<HttpSession>& other, Bytes& held);
    } cases[] = {
        {"the value written",
         [](std::unique_ptr<HttpSession>& other, Bytes& held) {
             // Writing through held changes only held. The session's body still reads as it
             // arrived.
             held.data()[0] = 'X';
             EXPECT_EQ(S(other->GetResponseBody()), "first body");
             EXPECT_EQ(S(held), "Xirst body");
             held.data()[0] = 'f';
         }},
        {"a copy written",
         [](std::unique_ptr<HttpSession>& other, Bytes& held) {
             // Writing into a copy of held leaves the session's body untouched as well.
             Bytes copy = held;
             copy.data()[0] = 'X';
             EXPECT_EQ(S(other->GetResponseBody()), "first body");
         }},
        {"the next body read",
         [](std::unique_ptr<HttpSession>& other, Bytes&) {
             // Reading the next body into the same session must not overwrite held, which still
             // shares the old block.
             fake::world().answer.body = "next";
             fake::world().answer.rawHeaders = RawHeaders("Content-Length: 4");
             ASSERT_TRUE(other->Open("GET", "http://a.test/next"));
             ASSERT_TRUE(other->Send());
             EXPECT_EQ(S(other->GetResponseBody()), "next");
         }},
        {"the next body read unknown length",
         [](std::unique_ptr<HttpSession>& other, Bytes&) {
             // 30000 bytes with no length make the buffer grow past 10240. That is another path
             // that must leave held intact.
             fake::world().answer.body = std::string(30000, 'n');
             fake::world().answer.rawHeaders = RawHeaders("");
             ASSERT_TRUE(other->Open("GET", "http://a.test/next"));
             ASSERT_TRUE(other->Send());
             EXPECT_EQ(S(other->GetResponseBody()), std::string(30000, 'n'));
         }},
        {"the session reset", [](std::unique_ptr<HttpSession>& other, Bytes&) { other->Reset(); }},
        {"the session closed", [](std::unique_ptr<HttpSession>& other, Bytes&) { other->Close(); }},
        {"the session destroyed",
         [](std::unique_ptr<HttpSession>& other, Bytes&) { other.reset(); }},
    };
    // liveBlocks counts the blocks still allocated. After each case's scope closes, it must return
    // to this value, so the shared block is freed once both the session and held have let go.
    const int blocksBefore = world.liveBlocks;
    for (const auto& c : cases) {
        {
            auto other = std::make_unique<HttpSession>();
            world.answer.rawHeaders = RawHeaders("Content-Length: 10");
            world.answer.body = "first body";
            ASSERT_TRUE(other->Open("GET", "http://a.test/"));
            ASSERT_TRUE(other->Send());
            Bytes held = other->GetResponseBody();
            c.then(other, held);
            EXPECT_EQ(S(held), "first body") << c.name;
        }
        EXPECT_EQ(world.liveBlocks, blocksBefore) << c.name;
    }
}

// The session reads the next body into the same block when the caller has let the last one
// go, and into a new block when the caller still holds it.
TEST_F(SessionTest, ReceiveBufferIsReusedOnlyOnceLetGo) {
    ASSERT_TRUE(Fetch("Content-Length: 5", "first"));
    EXPECT_EQ(S(session.GetResponseBody()), "first");
    // allocSizes logs new allocations. The first body is no longer held, so the second is read
    // into the same block: there is no new allocation and one live block.
    const std::size_t allocations = world.allocSizes.size();
    ASSERT_TRUE(Fetch("Content-Length: 6", "second"));
    EXPECT_EQ(S(session.GetResponseBody()), "second");
    EXPECT_EQ(world.allocSizes.size(), allocations);
    EXPECT_EQ(world.liveBlocks, 1);

    const Bytes held = session.GetResponseBody();
    // Because held keeps the second body, the third read needs a new block. That means one more
    // allocation and two live blocks, and held still reads "second".
    ASSERT_TRUE(Fetch("Content-Length: 5", "third"));
    EXPECT_EQ(S(session.GetResponseBody()), "third");
    EXPECT_EQ(world.allocSizes.size(), allocations + 1);
    EXPECT_EQ(world.liveBlocks, 2);
    EXPECT_EQ(S(held), "second");
}

// While the caller holds the last body, the next one needs a new block; when there is none,
// that body reads as empty, the held one keeps its bytes, and a later call tries again.
TEST_F(SessionTest, NoNewBlockWhileTheLastBodyIsHeld) {
    ASSERT_TRUE(Fetch("Content-Length: 5", "first"));
    const Bytes held = session.GetResponseBody();
    ASSERT_TRUE(Fetch("Content-Length: 6", "second"));
    world.failAlloc = true;
    EXPECT_EQ(S(session.GetResponseBody()), "");
    // With allocation failing, only the first Fetch's read has happened and the second body reads
    // as empty. Once allocation works again, the next call reads it.
    EXPECT_EQ(world.readCalls, 1);
    EXPECT_EQ(S(held), "first");
    world.failAlloc = false;
    EXPECT_EQ(S(session.GetResponseBody()), "second");
    EXPECT_EQ(S(held), "first");
}

TEST_F(SessionTest, EachReadAsksForAllTheFreeRoom) {
    world.answer.chunk = 1000;
    ASSERT_TRUE(Fetch("", std::string(2500, 'a')));
    ASSERT_EQ(session.GetResponseBody().size(), 2500);
    // With 1000-byte chunks and no length, each read asks for all the free room: 10240, then 10240
    // − 1000 = 9240, then 8240.
    EXPECT_EQ(world.readRooms, (std::vector<DWORD>{10240, 9240, 8240}));
}

TEST_F(SessionTest, BodyIsReadOnceAndServedFromTheBuffer) {
    ASSERT_TRUE(Fetch("Content-Length: 5", "hello"));
    EXPECT_EQ(S(session.GetResponseBody()), "hello");
    // Later calls, including GetResponseText, are served from the buffer without another read.
    // receivedLength holds the 5 bytes.
    const int reads = world.readCalls;
    EXPECT_EQ(S(session.GetResponseBody()), "hello");
    EXPECT_EQ(S(session.GetResponseText()), "hello");
    EXPECT_EQ(world.readCalls, reads);
    EXPECT_EQ(session.receivedLength, 5);
}

TEST_F(SessionTest, ZeroLengthIsNotRead) {
    // A declared length of 0 skips both reading and resizing, even though the fake answer holds
    // body bytes.
    ASSERT_TRUE(Fetch("Content-Length: 0", "ignored"));
    EXPECT_EQ(S(session.GetResponseBody()), "");
    EXPECT_EQ(world.readCalls, 0);
    EXPECT_TRUE(world.reAllocSizes.empty());
}

TEST_F(SessionTest, FailedFirstResizeGivesEmptyAndKeepsTheBuffer) {
    // failReAllocCall picks which resize call fails, counting from 0. When the first one fails,
    // nothing is read and the buffer pointer stays the same.
    world.failReAllocCall = 0;
    ASSERT_TRUE(Fetch("Content-Length: 5", "hello"));
    LPVOID before = session.receiveBuffer;
    EXPECT_EQ(S(session.GetResponseBody()), "");
    EXPECT_EQ(session.receiveBuffer, before);
    EXPECT_EQ(world.readCalls, 0);
    // Not kept as read: the next call tries again.
    EXPECT_EQ(S(session.GetResponseBody()), "hello");
}

TEST_F(SessionTest, FailedLaterResizeKeepsWhatWasRead) {
    // When the second resize fails, the first 10240 bytes of the 25000-byte body are kept and the
    // body counts as read. The next call therefore reads nothing more.
    world.failReAllocCall = 1;
    world.answer.chunk = 10240;
    std::string body(25000, 'b');
    ASSERT_TRUE(Fetch("", body));
    EXPECT_EQ(S(session.GetResponseBody()), body.substr(0, 10240));
    const int reads = world.readCalls;
    EXPECT_EQ(S(session.GetResponseBody()), body.substr(0, 10240));
    EXPECT_EQ(world.readCalls, reads);
}

TEST_F(SessionTest, FailedFirstAllocationGivesEmptyBodiesUntilReset) {
    // The allocation in the constructor fails, so receiveBuffer starts null and bodies read as
    // empty without any read call. Reset allocates again.
    world.failAlloc = true;
    HttpSession other;
    EXPECT_EQ(other.receiveBuffer, nullptr);
    world.answer.rawHeaders = RawHeaders("Content-Length: 2");
    world.answer.body = "ok";
    ASSERT_TRUE(other.Open("GET", "http://a.test/"));
    ASSERT_TRUE(other.Send());
    EXPECT_EQ(S(other.GetResponseBody()), "");
    EXPECT_EQ(world.readCalls, 0);
    world.failAlloc = false;
    other.Reset();
    ASSERT_NE(other.receiveBuffer, nullptr);
    ASSERT_TRUE(other.Open("GET", "http://a.test/"));
    ASSERT_TRUE(other.Send());
    EXPECT_EQ(S(other.GetResponseBody()), "ok");
}

TEST_F(SessionTest, RedirectChainOfTwentyFiveStopsAfterTwenty) {
    for (int mode : {1, 2}) {
        session.Reset();
        session.SetCookieMode(mode);
        world.requests.clear();
        // The chain is 25 answers of 302. In modes 1 and 2, 20 hops are followed, so 21 requests
        // go out and the last one is for /hop20. The 21st Location is left for
        // GetRedirectLocation, and redirectCount is back to 0 afterwards.
        for (int hop = 1; hop <= 25; ++hop) {
            fake::Answer a;
            a.rawHeaders = RawHeaders("Location: /hop" + std::to_string(hop), "HTTP/1.1 302 Found");
            world.answers.push_back(a);
        }
        ASSERT_TRUE(session.Open("GET", "http://a.test/start"));
        ASSERT_TRUE(session.Send());
        EXPECT_EQ(world.requests.size(), 21u) << "mode " << mode;
        EXPECT_EQ(world.requests.back().path, u"/hop20");
        EXPECT_EQ(S(session.GetRedirectLocation()), "/hop21");
        EXPECT_EQ(session.redirectCount, 0);
        world.answers.clear();
    }
}

TEST_F(SessionTest, RedirectsFollowedOnlyWithACookieModeAndNotWhenDisabled) {
    struct {
        int mode;
        int follow;
        size_t requests;
    } cases[] = {{0, 1, 1}, {1, 1, 2}, {2, 1, 2}, {1, 0, 1}, {2, 0, 1}};
    for (const auto& c : cases) {
        session.Reset();
        session.SetCookieMode(c.mode);
        session.SetFollowRedirects(c.follow);
        world.requests.clear();
        fake::Answer created;  // any status with a Location is followed
        created.rawHeaders = RawHeaders("Location: http://b.test/new", "HTTP/1.1 201 Created");
        world.answers = {created};
        ASSERT_TRUE(session.Open("POST", "http://a.test/"));
        ASSERT_TRUE(session.Send("x"));
        EXPECT_EQ(world.requests.size(), c.requests) << "mode " << c.mode << " follow " << c.follow;
        if (c.requests == 2) {
            EXPECT_EQ(world.requests.back().verb, u"GET");
            EXPECT_EQ(S(session.url), "http://b.test/new");
            EXPECT_EQ(S(session.GetAllResponseHeaders()), "HTTP/1.1 200 OK\r\n\r\n");
        }
    }
}

TEST_F(SessionTest, FailingHopLeavesTheFirstSendTrueAndTheCountStanding) {
    session.SetCookieMode(1);
    fake::Answer redirect;
    redirect.rawHeaders = RawHeaders("Location: /next", "HTTP/1.1 302 Found");
    world.answers = {redirect};
    // The first send returns a redirect and the hop's send times out. Send still returns true,
    // redirectCount stays at 1, url already holds the absolute hop with its port, and no headers
    // remain.
    world.sendErrors = {0, ERROR_WINHTTP_TIMEOUT};
    ASSERT_TRUE(session.Open("GET", "http://a.test/"));
    EXPECT_TRUE(session.Send());
    EXPECT_EQ(session.redirectCount, 1);
    EXPECT_EQ(S(session.url), "http://a.test:80/next");
    EXPECT_EQ(S(session.GetAllResponseHeaders()), "");
}

TEST_F(SessionTest, RedirectLocation) {
    struct {
        const char* url;
        const char* headers;
        const char* raw;
        const char* absolute;
    } cases[] = {
        {"http://a.test/dir/page", "Location:  /x ", "/x", "http://a.test:80/x"},
        {"https://a.test/dir/page", "Location: /x", "/x", "https://a.test:443/x"},
        {"https://a.test:8443/", "Location: //other.test/y", "//other.test/y",
         "https://a.test:8443//other.test/y"},
        {"http://a.test/dir/page", "Location: HTTPS://b.test/z", "HTTPS://b.test/z",
         "HTTPS://b.test/z"},
        {"http://a.test/dir/page?q=1", "location: next", "next", "http://a.test/dir/next"},
        {"http://a.test/p?r=/s", "Location: next", "next", "http://a.test/p?r=/next"},
        {"http://a.test", "Location: next", "next", "http://a.test/next"},  // no "/" behind host
        {"http://a.test/", "Content-Location: /c\r\nLocation: /l", "/c", "http://a.test:80/c"},
        {"http://a.test/", "X: y", "", ""},
        {"http://a.test/", "Location:   ", "", ""},
    };
    // With no argument, the Location value is returned without surrounding blanks. With 1, it is
    // made absolute against url. A leading "/", including "//", gets the scheme, the host and the
    // port (80, 443 or the given one). A value with a scheme stays as it is. Any other value
    // replaces everything after the last "/" in url, even one inside the query, and a "/" is added
    // when the host has none after it. Content-Location matches first, and an empty value gives
    // empty results.
    for (const auto& c : cases) {
        ASSERT_TRUE(Fetch(c.headers, "", c.url)) << c.url;
        EXPECT_EQ(S(session.GetRedirectLocation()), c.raw) << c.headers;
        EXPECT_EQ(S(session.GetRedirectLocation(1)), c.absolute) << c.url << " " << c.headers;
    }
}
