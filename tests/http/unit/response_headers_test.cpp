// Taking in the answer's header block: the declared length and the cookie step.
#include "session_fixture.h"

TEST_F(SessionTest, DeclaredLength) {
    struct {
        std::string block;
        int length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\ncontent-length: 1024\r\n\r\n", 1024},
        {"HTTP/1.1 200 OK\r\nContent-Length:   42\r\n\r\n", 42},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 57", 57},
        {"HTTP/1.1 200 OK\r\nContent-Length:", 0},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 10\r\nContent-Length: 20\r\n\r\n", 10},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", 0},
    };
    // After Send, the session keeps the block as given and parses contentLength from it. The value
    // is -1 when no Content-Length appears, 0 when the value is empty or not a number, and
    // otherwise the digits after any blanks. The first match counts, even inside X-Content-Length,
    // so that case yields 10.
    for (const auto& c : cases) {
        world.answer.rawHeaders = fake::U16(c.block);
        ASSERT_TRUE(session.Open("GET", "http://a.test/"));
        ASSERT_TRUE(session.Send());
        EXPECT_EQ(session.contentLength, c.length) << c.block;
        EXPECT_EQ(S(session.responseHeaders), c.block);
    }
}

TEST_F(SessionTest, UnreadableHeadersLeaveTheBlockEmptyAndTheLengthUnknown) {
    session.SetCookieMode(1);
    // When the raw-header query fails, Send still returns true but ReadResponseHeaders reports
    // false. contentLength stays -1, the block stays empty, and even mode 1 stores no cookie.
    world.failRawHeaders = true;
    world.answer.rawHeaders = RawHeaders("Set-Cookie: a=1;");
    ASSERT_TRUE(session.Open("GET", "http://a.test/"));
    EXPECT_TRUE(session.Send());
    EXPECT_FALSE(session.ReadResponseHeaders());
    EXPECT_EQ(session.contentLength, -1);
    EXPECT_EQ(S(session.responseHeaders), "");
    EXPECT_EQ(S(session.Cookies()), "");
}

TEST_F(SessionTest, CookieStepByMode) {
    struct {
        int mode;
        const char* store;
        size_t systemCookies;
    } cases[] = {{0, "", 0}, {1, "a=1", 0}, {2, "", 1}};
    for (const auto& c : cases) {
        // Reset clears the previous case's state. Only mode 1 stores the cookie in the session,
        // without attributes such as path. Only mode 2 hands it to the system.
        session.Reset();
        session.SetCookieMode(c.mode);
        world.cookiesSet.clear();
        ASSERT_TRUE(Fetch("Set-Cookie: a=1; path=/"));
        EXPECT_EQ(S(session.Cookies()), c.store) << "mode " << c.mode;
        EXPECT_EQ(world.cookiesSet.size(), c.systemCookies) << "mode " << c.mode;
    }
}
