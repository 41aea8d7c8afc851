// Handles: wrong, stale and wrong-kind handles fail with the WinHTTP codes, never crash.
#include <gtest/gtest.h>

#include <functional>

#include "platform/winapi.h"

namespace {

// Each test gets its own session from this call, with no proxy and no flags; it is the parent of
// every other handle below.
HINTERNET OpenSession() {
    return WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
}

TEST(WinHttpHandles, BadHandlesAreReported) {
    HINTERNET session = OpenSession();
    ASSERT_NE(session, nullptr);
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", 80, 0);
    ASSERT_NE(connection, nullptr);
    HINTERNET request = WinHttpOpenRequest(connection, u"GET", u"/", nullptr, nullptr, nullptr, 0);
    ASSERT_NE(request, nullptr);
    // Opened and then closed at once, so this is a value the library once handed out but no longer
    // knows; cases that use it must fail as ERROR_INVALID_HANDLE, the same as a handle that was
    // never issued.
    HINTERNET stale = WinHttpOpenRequest(connection, u"GET", u"/", nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpCloseHandle(stale));
    // An address the library never returned, to check that an unknown value is looked up and
    // refused rather than used.
    HINTERNET bogus = reinterpret_cast<HINTERNET>(0x12345678);
    DWORD available = 0;
    // One row per call: run must return FALSE and leave exactly error as the last error; calls
    // that return a handle are turned into a BOOL by comparing it with null.
    struct {
        const char* call;
        std::function<BOOL()> run;
        DWORD error;
    } cases[] = {
        {"close null", [&] { return WinHttpCloseHandle(nullptr); }, ERROR_INVALID_HANDLE},
        {"close stale", [&] { return WinHttpCloseHandle(stale); }, ERROR_INVALID_HANDLE},
        {"send on bogus", [&] { return WinHttpSendRequest(bogus, nullptr, 0, nullptr, 0, 0, 0); },
         ERROR_INVALID_HANDLE},
        {"send on stale", [&] { return WinHttpSendRequest(stale, nullptr, 0, nullptr, 0, 0, 0); },
         ERROR_INVALID_HANDLE},
        {"send on session",
         [&] { return WinHttpSendRequest(session, nullptr, 0, nullptr, 0, 0, 0); },
         ERROR_WINHTTP_INCORRECT_HANDLE_TYPE},
        {"receive on connection", [&] { return WinHttpReceiveResponse(connection, nullptr); },
         ERROR_WINHTTP_INCORRECT_HANDLE_TYPE},
        {"receive before send", [&] { return WinHttpReceiveResponse(request, nullptr); },
         ERROR_WINHTTP_INCORRECT_HANDLE_STATE},
        {"data before answer", [&] { return WinHttpQueryDataAvailable(request, &available); },
         ERROR_WINHTTP_INCORRECT_HANDLE_STATE},
        {"connect on bogus", [&] { return BOOL(WinHttpConnect(bogus, u"h", 80, 0) != nullptr); },
         ERROR_INVALID_HANDLE},
        {"connect on connection",
         [&] { return BOOL(WinHttpConnect(connection, u"h", 80, 0) != nullptr); },
         ERROR_WINHTTP_INCORRECT_HANDLE_TYPE},
        {"timeouts below -1", [&] { return WinHttpSetTimeouts(session, -2, 0, 0, 0); },
         ERROR_INVALID_PARAMETER},
        {"unknown option", [&] { return WinHttpSetOption(request, 9999, &available, 4); },
         ERROR_WINHTTP_INVALID_OPTION},
        {"request option on session",
         [&] { return WinHttpSetOption(session, WINHTTP_OPTION_SECURITY_FLAGS, &available, 4); },
         ERROR_WINHTTP_INCORRECT_HANDLE_TYPE},
        {"short option buffer",
         [&] { return WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &available, 2); },
         ERROR_INSUFFICIENT_BUFFER},
        {"credentials with two schemes",
         [&] {
             // Two scheme bits at once count as a bad parameter, not as a handle fault, even
             // though request is valid.
             return WinHttpSetCredentials(request, 0,
                                          WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_NTLM,
                                          u"u", u"p", nullptr);
         },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& row : cases) {
        // Clearing the last error first means a code left over from an earlier row cannot pass a
        // row whose call sets none.
        SetLastError(0);
        EXPECT_FALSE(row.run()) << row.call;
        EXPECT_EQ(GetLastError(), row.error) << row.call;
    }
    // The three live handles must still close normally after all the failed calls, so those calls
    // neither closed nor damaged them.
    EXPECT_TRUE(WinHttpCloseHandle(request));
    EXPECT_TRUE(WinHttpCloseHandle(connection));
    EXPECT_TRUE(WinHttpCloseHandle(session));
}

}  // namespace
