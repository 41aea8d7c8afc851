// WinHttpCrackUrl for http and https, with lengths of -1 asking for pointers into the URL.
#include <gtest/gtest.h>

#include <string>

#include "platform/winapi.h"

namespace {

// Widens each char to one UTF-16 unit, which is correct only for ASCII text; every URL here is
// ASCII.
std::u16string W(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A null pointer yields "<null>", so a missing component can be told apart from a present but
// empty one. An expected "" therefore demands a non-null pointer of length zero.
std::string Part(LPCWSTR pointer, DWORD length) {
    if (!pointer) return "<null>";
    return std::string(pointer, pointer + length);
}

// Value-initialized, so every pointer starts null. dwStructSize must equal the structure size, as
// RejectsBadArguments shows with 3.
URL_COMPONENTS AskAll() {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = DWORD(-1);
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUserNameLength = DWORD(-1);
    parts.dwPasswordLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);
    parts.dwExtraInfoLength = DWORD(-1);
    return parts;
}

TEST(WinHttpCrackUrl, SplitsHttpAndHttpsUrls) {
    struct {
        std::string url;
        // 1 is INTERNET_SCHEME_HTTP and 2 is INTERNET_SCHEME_HTTPS; the scheme is matched without
        // case, as the upper-case row shows.
        INTERNET_SCHEME scheme;
        std::string host;
        INTERNET_PORT port;
        // extra holds everything from the first ? or #, that character included; path is empty
        // when the host is followed directly by ? or by the end of the URL.
        std::string user, password, path, extra;
    } cases[] = {
        {"http://example.com", 1, "example.com", 80, "", "", "", ""},
        {"http://example.com/", 1, "example.com", 80, "", "", "/", ""},
        {"https://example.com/a/b", 2, "example.com", 443, "", "", "/a/b", ""},
        {"HTTPS://Example.COM/X", 2, "Example.COM", 443, "", "", "/X", ""},
        {"http://example.com:8080/p?q=1", 1, "example.com", 8080, "", "", "/p", "?q=1"},
        {"https://h:1/p?q=1#frag", 2, "h", 1, "", "", "/p", "?q=1#frag"},
        {"http://h/p#only", 1, "h", 80, "", "", "/p", "#only"},
        {"http://h?q", 1, "h", 80, "", "", "", "?q"},
        {"http://[::1]:8443/x", 1, "[::1]", 8443, "", "", "/x", ""},
        {"https://[2001:db8::5]/", 2, "[2001:db8::5]", 443, "", "", "/", ""},
        {"http://user:pw@h:81/", 1, "h", 81, "user", "pw", "/", ""},
        {"http://user@h/", 1, "h", 80, "user", "", "/", ""},
        {"http://h:/p", 1, "h", 80, "", "", "/p", ""},
        {"http://h:65535/", 1, "h", 65535, "", "", "/", ""},
    };
    for (const auto& row : cases) {
        std::u16string url = W(row.url);
        URL_COMPONENTS parts = AskAll();
        // The length is passed explicitly, so parsing must not depend on the terminating zero.
        ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts))
            << row.url << ": error " << GetLastError();
        EXPECT_EQ(parts.nScheme, row.scheme) << row.url;
        EXPECT_EQ(Part(parts.lpszHostName, parts.dwHostNameLength), row.host) << row.url;
        EXPECT_EQ(parts.nPort, row.port) << row.url;
        EXPECT_EQ(Part(parts.lpszUserName, parts.dwUserNameLength), row.user) << row.url;
        EXPECT_EQ(Part(parts.lpszPassword, parts.dwPasswordLength), row.password) << row.url;
        EXPECT_EQ(Part(parts.lpszUrlPath, parts.dwUrlPathLength), row.path) << row.url;
        EXPECT_EQ(Part(parts.lpszExtraInfo, parts.dwExtraInfoLength), row.extra) << row.url;
        // Pointers point into the given URL.
        EXPECT_GE(parts.lpszHostName, url.c_str()) << row.url;
        EXPECT_LE(parts.lpszHostName + parts.dwHostNameLength, url.c_str() + url.size());
    }
}

TEST(WinHttpCrackUrl, RejectsOtherSchemesAndMalformedUrls) {
    struct {
        std::string url;
        DWORD error;
    } cases[] = {
        {"ftp://example.com/", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"file:///etc/passwd", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"example.com/path", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {"http:/example.com", ERROR_WINHTTP_INVALID_URL},
        {"http://", ERROR_WINHTTP_INVALID_URL},
        {"http:///path", ERROR_WINHTTP_INVALID_URL},
        {"http://h:65536/", ERROR_WINHTTP_INVALID_URL},
        {"http://h:8x/", ERROR_WINHTTP_INVALID_URL},
        {"http://[::1/", ERROR_WINHTTP_INVALID_URL},
        {"http://exa mple.com/", ERROR_WINHTTP_INVALID_URL},
    };
    for (const auto& row : cases) {
        std::u16string url = W(row.url);
        URL_COMPONENTS parts = AskAll();
        // Clearing the last error first means a stale code from an earlier row cannot pass the
        // check.
        SetLastError(0);
        // An empty URL is passed with its length, so the zero length means "up to the NUL".
        EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) << row.url;
        EXPECT_EQ(GetLastError(), row.error) << row.url;
    }
}

TEST(WinHttpCrackUrl, LengthZeroMeansNulTerminated) {
    URL_COMPONENTS parts = AskAll();
    // Length 0 makes the parser read up to the terminating zero; the port and the query confirm
    // that the whole string was seen.
    ASSERT_TRUE(WinHttpCrackUrl(u"http://h:9/p?x", 0, 0, &parts));
    EXPECT_EQ(parts.nPort, 9);
    EXPECT_EQ(Part(parts.lpszExtraInfo, parts.dwExtraInfoLength), "?x");
}

// Only the host is requested. The other lengths and pointers are zero and null, and they must stay
// that way.
TEST(WinHttpCrackUrl, ComponentsNotAskedForStayEmpty) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = DWORD(-1);
    ASSERT_TRUE(WinHttpCrackUrl(u"https://user@h/p?q", 0, 0, &parts));
    EXPECT_EQ(parts.lpszUserName, nullptr);
    EXPECT_EQ(parts.dwUserNameLength, 0u);
    EXPECT_EQ(parts.lpszUrlPath, nullptr);
    EXPECT_EQ(Part(parts.lpszHostName, parts.dwHostNameLength), "h");
}

// A caller-supplied pointer with a nonzero length asks for a copy instead of a pointer into the
// URL.
TEST(WinHttpCrackUrl, CopiesIntoCallerBuffersWithSizing) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    WCHAR host[4];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 4;
    // "abcd" needs 5 characters with its terminating zero, so a 4-character buffer fails and the
    // needed size is written back.
    EXPECT_FALSE(WinHttpCrackUrl(u"http://abcd/", 0, 0, &parts));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(parts.dwHostNameLength, 5u);  // characters, terminating zero included

    WCHAR bigger[5];
    parts.lpszHostName = bigger;
    parts.dwHostNameLength = 5;
    ASSERT_TRUE(WinHttpCrackUrl(u"http://abcd/", 0, 0, &parts));
    // On success the length counts characters without the terminating zero.
    EXPECT_EQ(parts.dwHostNameLength, 4u);
    EXPECT_EQ(std::u16string(bigger), u"abcd");
}

TEST(WinHttpCrackUrl, RejectsBadArguments) {
    URL_COMPONENTS parts = AskAll();
    // A null URL fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(WinHttpCrackUrl(nullptr, 0, 0, &parts));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A dwStructSize other than the structure's size also fails with ERROR_INVALID_PARAMETER.
    parts.dwStructSize = 3;
    EXPECT_FALSE(WinHttpCrackUrl(u"http://h/", 0, 0, &parts));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
