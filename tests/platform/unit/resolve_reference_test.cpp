// Resolving a redirect's Location against the URL of the answer that sent it (RFC 3986 section
// 5), and escaping what servers put unescaped into a Location.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/posix/url.h"

namespace {

using platform::posix::EscapeLocation;
using platform::posix::ResolveReference;

TEST(ResolveReference, ExamplesOfRfc3986) {
    // Section 5.4: every normal and abnormal example, against its base.
    const char* base = "http://a/b/c/d;p?q";
    struct {
        const char* reference;
        const char* target;
    } cases[] = {
        // 5.4.1 normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2 abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},  // a strict parser's reading
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveReference(base, c.reference), c.target) << "reference " << c.reference;
    }
}

TEST(ResolveReference, BasesAndReferencesOfRedirects) {
    struct {
        const char* base;
        const char* reference;
        const char* target;
    } cases[] = {
        // A base of scheme and host alone: the reference is at its root.
        {"http://h:8080", "x/y", "http://h:8080/x/y"},
        {"http://h:8080", "?q", "http://h:8080?q"},
        {"https://h/a/b", "//other:444/p/../q", "https://other:444/q"},
        {"http://h/a/b?q=1", "HTTPS://H2/X", "HTTPS://H2/X"},
        {"http://[::1]:8080/a/b", "c", "http://[::1]:8080/a/c"},
        {"http://h/a/b", "http://[fe80::1]/v6", "http://[fe80::1]/v6"},
        {"http://h/a/", "../../../..", "http://h/"},
        // A colon after a slash is no scheme; "1x:" is no scheme either.
        {"http://h/a/b", "c/d:e", "http://h/a/c/d:e"},
        {"http://h/a/b", "1x:y", "http://h/a/1x:y"},
        // Escapes are kept as they stand, malformed ones too.
        {"http://h/a/b", "%2e%2E/%zz", "http://h/a/%2e%2E/%zz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveReference(c.base, c.reference), c.target)
            << c.base << " + " << c.reference;
    }
}

TEST(EscapeLocation, SpacesAndBytesAbove0x7FAreEscapedControlsRefused) {
    struct {
        std::string location;
        std::optional<std::string> escaped;
    } cases[] = {
        {"/a b/c?d e", "/a%20b/c?d%20e"},
        {"/caf\xC3\xA9?q=\xE4\xBD\xA0", "/caf%C3%A9?q=%E4%BD%A0"},
        {"/\x80\xFF", "/%80%FF"},
        {"/already%20escaped%zz", "/already%20escaped%zz"},
        {"/q?a=\"<>{}|\\^`", "/q?a=\"<>{}|\\^`"},
        {"/tab\there", std::nullopt},
        {"/bell\x07", std::nullopt},
        {"/del\x7F", std::nullopt},
        {std::string("/nul\0x", 6), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeLocation(c.location), c.escaped) << c.location;
    }
}

}  // namespace
