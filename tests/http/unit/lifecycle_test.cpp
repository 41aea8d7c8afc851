// Construction, Close, Reset and the session-wide settings, seen through the recording fake.
#include "session_fixture.h"

// The fixture constructs `session` before each test, so one open, one allocation and one timeouts
// call are already recorded.
TEST_F(SessionTest, ConstructionOpensWithDefaultAgentBufferAndTimeouts) {
    ASSERT_EQ(world.opens.size(), 1u);
    EXPECT_EQ(world.opens[0].agent, u"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)");
    EXPECT_EQ(world.opens[0].accessType, WINHTTP_ACCESS_TYPE_NO_PROXY);
    EXPECT_TRUE(world.opens[0].proxyNull);
    EXPECT_TRUE(world.opens[0].bypassNull);
    EXPECT_EQ(world.opens[0].flags, 0u);
    // The receive buffer is a single heap block of 10240 bytes.
    EXPECT_EQ(world.allocSizes, std::vector<SIZE_T>{10240});
    ASSERT_EQ(world.timeouts.size(), 1u);
    EXPECT_EQ(world.timeouts[0].resolve, 10000);
    EXPECT_EQ(world.timeouts[0].connect, 15000);
    EXPECT_EQ(world.timeouts[0].send, 120000);
    EXPECT_EQ(world.timeouts[0].receive, 300000);
    EXPECT_EQ(processHeap, GetProcessHeap());

    EXPECT_NE(session.sessionHandle, nullptr);
    EXPECT_EQ(session.connectHandle, nullptr);
    EXPECT_EQ(session.requestHandle, nullptr);
    EXPECT_EQ(session.defaultHeadersEnabled, 1);
    EXPECT_EQ(session.cookieMode, 0);
    // The empty cookie store is the two-character separator, so its length is 2.
    EXPECT_EQ(S(session.cookieStore), "; ");
    EXPECT_EQ(session.cookieStoreLength, 2);
    EXPECT_EQ(session.ignoreCertErrorsPending, 0) << "certificates are checked by default";
    EXPECT_EQ(session.contentLength, 0);
}

TEST_F(SessionTest, ResetWithAgentGivenAndEmpty) {
    session.Reset("Agent/1");
    EXPECT_EQ(world.opens.back().agent, u"Agent/1");
    // An empty agent is passed on as empty, while calling with no argument restores the default
    // agent.
    session.Reset(Text());
    EXPECT_EQ(world.opens.back().agent, u"");
    session.Reset();
    EXPECT_EQ(world.opens.back().agent, u"Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)");
}

TEST_F(SessionTest, DestructorClosesHandlesAndFreesTheBuffer) {
    {
        HttpSession other;
        ASSERT_TRUE(other.Open("GET", "http://a.test/"));
        // Two blocks are live because the fixture's session and `other` each hold a receive
        // buffer.
        EXPECT_EQ(world.liveBlocks, 2);
    }
    // Leaving the scope frees only the block held by `other`.
    EXPECT_EQ(world.liveBlocks, 1);
}

TEST_F(SessionTest, CloseReleasesInOrderAndKeepsSettings) {
    ASSERT_TRUE(session.Open("GET", "http://a.test/x"));
    HINTERNET request = session.requestHandle, connect = session.connectHandle,
              sessionHandle = session.sessionHandle;
    session.SetCookieMode(1);
    session.MergeCookies("a=1");
    session.SetFollowRedirects(0);
    session.Close();
    // Handles close from the innermost out: request, then connection, then session.
    EXPECT_EQ(world.closed, (std::vector<HINTERNET>{request, connect, sessionHandle}));
    EXPECT_EQ(world.liveBlocks, 0);
    EXPECT_EQ(session.sessionHandle, nullptr);
    EXPECT_EQ(session.receiveBuffer, nullptr);
    // Close clears redirectsDisabled, which SetFollowRedirects(0) had set, while the cookie mode
    // and the cookies survive it.
    EXPECT_EQ(session.redirectsDisabled, 0);
    EXPECT_EQ(S(session.url), "");
    EXPECT_EQ(S(session.host), "");
    EXPECT_EQ(session.cookieMode, 1);
    EXPECT_EQ(S(session.Cookies()), "a=1");

    // A second Close finds no handles and no buffer, so nothing more is closed or freed.
    session.Close();  // nothing left to close
    EXPECT_EQ(world.closed.size(), 3u);
    EXPECT_EQ(world.frees, 1);
    // With no session handle left, Open, SetTimeouts and SetOption all fail.
    EXPECT_FALSE(session.Open("GET", "http://a.test/"));
    EXPECT_FALSE(session.SetTimeouts());
    EXPECT_FALSE(session.SetOption(0, WINHTTP_OPTION_DISABLE_FEATURE, 1, 4));
}

TEST_F(SessionTest, ResetRestoresDefaultsButNotRedirectCount) {
    session.SetCookieMode(2);
    session.MergeCookies("a=1");
    session.SetDefaultHeaders(0);
    session.SetIgnoreCertErrors(1);
    session.redirectCount = 3;
    session.Reset();
    EXPECT_EQ(session.cookieMode, 0);
    EXPECT_EQ(S(session.cookieStore), "; ");
    EXPECT_EQ(session.defaultHeadersEnabled, 1);
    EXPECT_EQ(session.ignoreCertErrorsPending, 0) << "Reset disarms the override";
    // Reset leaves redirectCount as it was, 3 here.
    EXPECT_EQ(session.redirectCount, 3);
    // Reset ends with exactly one live block, as after construction.
    EXPECT_EQ(world.liveBlocks, 1);
}

TEST_F(SessionTest, OpenSessionOnAnOpenSessionReleasesTheOldHandlesAndBuffer) {
    ASSERT_TRUE(session.Open("GET", "http://a.test/"));
    HINTERNET old = session.sessionHandle;
    session.OpenSession();
    // Three handles are closed (request, connection and the old session), and the old session is
    // the last of them.
    EXPECT_EQ(world.closed.size(), 3u);
    EXPECT_EQ(world.closed.back(), old);
    EXPECT_EQ(world.liveBlocks, 1);
    EXPECT_NE(session.sessionHandle, old);
    EXPECT_EQ(session.requestHandle, nullptr);
}

TEST_F(SessionTest, SetCookieMode) {
    struct {
        std::optional<int> mode;
        int stored;
    } cases[] = {{std::nullopt, 1}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& c : cases) {
        session.cookieMode = 7;
        if (c.mode)
            session.SetCookieMode(*c.mode);
        else
            session.SetCookieMode();
        EXPECT_EQ(session.cookieMode, c.stored) << "mode " << c.mode.value_or(-99);
    }
}

TEST_F(SessionTest, SetFollowRedirectsAndDefaultHeaders) {
    session.SetFollowRedirects(0);
    EXPECT_EQ(session.redirectsDisabled, 1);
    session.SetFollowRedirects();
    EXPECT_EQ(session.redirectsDisabled, 0);
    // Only the lowest bit of the argument counts: 0 and 2 disable following, while 1 and no
    // argument enable it.
    session.SetFollowRedirects(2);  // lowest bit 0: false
    EXPECT_EQ(session.redirectsDisabled, 1);
    session.SetFollowRedirects(1);
    EXPECT_EQ(session.redirectsDisabled, 0);

    // The value is stored as given, and 1 is stored when no argument is passed.
    session.SetDefaultHeaders(5);
    EXPECT_EQ(session.defaultHeadersEnabled, 5);
    session.SetDefaultHeaders();
    EXPECT_EQ(session.defaultHeadersEnabled, 1);
}

TEST_F(SessionTest, SetTimeoutsFillsDefaults) {
    // Only resolve is given; the other three take the construction defaults.
    EXPECT_TRUE(session.SetTimeouts(5000));
    const auto& t = world.timeouts.back();
    EXPECT_EQ(t.handle, session.sessionHandle);
    EXPECT_EQ(t.resolve, 5000);
    EXPECT_EQ(t.connect, 15000);
    EXPECT_EQ(t.send, 120000);
    EXPECT_EQ(t.receive, 300000);
}

TEST_F(SessionTest, SetOptionPicksTheHandle) {
    // Kinds 1 and 2 need a connection or request handle, which exists only after Open, so both
    // calls fail here.
    EXPECT_FALSE(session.SetOption(2, WINHTTP_OPTION_SECURITY_FLAGS, 0x3300, 4));
    EXPECT_FALSE(session.SetOption(1, WINHTTP_OPTION_SECURITY_FLAGS, 0x3300, 4));
    ASSERT_TRUE(session.Open("GET", "http://a.test/"));
    struct {
        int kind;
        HINTERNET expected;
    } cases[] = {{1, session.connectHandle},
                 {2, session.requestHandle},
                 {0, session.sessionHandle},
                 {7, session.sessionHandle}};
    for (const auto& c : cases) {
        EXPECT_TRUE(session.SetOption(c.kind, 63, 2, 4)) << "kind " << c.kind;
        EXPECT_EQ(world.options.back().handle, c.expected) << "kind " << c.kind;
        EXPECT_EQ(world.options.back().Value(), 2u);
        EXPECT_EQ(world.options.back().length, 4u);
    }
    // More than the one integer would be read past it.
    EXPECT_FALSE(session.SetOption(0, 63, 2, 8));
}

TEST_F(SessionTest, HandleAccessorsTakeAGivenHandleAndCloseTheOneReplaced) {
    HINTERNET given = reinterpret_cast<HINTERNET>(0x77);
    // With no argument the accessor only returns what is held, null here.
    EXPECT_EQ(session.RequestHandle(), nullptr);
    EXPECT_EQ(session.RequestHandle(given), given);
    EXPECT_EQ(session.requestHandle, given);
    // Taking a handle when none is held closes nothing, and Close later closes the taken handle
    // like any other held one.
    EXPECT_TRUE(world.closed.empty()) << "nothing was held before";
    session.Close();
    EXPECT_EQ(world.closed.front(), given);

    struct {
        const char* field;
        HINTERNET (HttpSession::*accessor)(std::optional<HINTERNET>);
        HINTERNET HttpSession::*held;
    } cases[] = {
        {"session", &HttpSession::SessionHandle, &HttpSession::sessionHandle},
        {"connection", &HttpSession::ConnectHandle, &HttpSession::connectHandle},
        {"request", &HttpSession::RequestHandle, &HttpSession::requestHandle},
    };
    for (const auto& c : cases) {
        HINTERNET first = reinterpret_cast<HINTERNET>(0x100);
        HINTERNET second = reinterpret_cast<HINTERNET>(0x200);
        (session.*c.accessor)(first);
        world.closed.clear();
        (session.*c.accessor)(first);
        EXPECT_TRUE(world.closed.empty()) << c.field << ": the same handle stays open";
        EXPECT_EQ((session.*c.accessor)(second), second) << c.field;
        EXPECT_EQ(world.closed, std::vector<HINTERNET>{first}) << c.field << ": not leaked";
        EXPECT_EQ(session.*c.held, second) << c.field;
        (session.*c.accessor)(nullptr);
    }
}

TEST_F(SessionTest, SetIgnoreCertErrors) {
    struct {
        int ignore;
        int pending;
    } cases[] = {{1, 1}, {0, 0}, {1, 1}, {2, 0}, {1, 1}, {-1, 0}};
    for (const auto& c : cases) {
        session.SetIgnoreCertErrors(c.ignore);
        EXPECT_EQ(session.ignoreCertErrorsPending, c.pending) << "ignore " << c.ignore;
    }
    session.SetIgnoreCertErrors(0);
    session.SetIgnoreCertErrors();
    EXPECT_EQ(session.ignoreCertErrorsPending, 1);
}
