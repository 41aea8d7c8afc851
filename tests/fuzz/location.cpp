// Fuzzing what a redirect makes of a server's Location: escaping it, resolving it against the
// URL of the answer (RFC 3986 section 5.2) and splitting the result as the next hop's URL.
// Locations are built from URL pieces, dot segments and odd bytes included. Nothing may crash;
// an escaped Location holds no blank or byte above 0x7F and grows by two bytes per escaped one;
// a refused one holds a control character; a resolved http(s) URL has a host inside it and no
// "." or ".." segment left in its path.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/url.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace platform::posix;

const char* const bases[] = {
    "http://a/b/c/d;p?q",
    "https://h:8443",
    "http://[::1]:80/x/y/",
    "https://h/a/b?q=1#f",
};

const char* const locationPieces[] = {
    "http://", "https://", "HTTP:", "ftp:", "g:",   "//", "/",     "?",   "#",  "@",
    ":",       "[",        "]",     "::1",  "h",    "80", "99999", ".",   "..", "./",
    "../",     "/.",       "/..",   "/./",  "/../", "%",  "%2e",   "%zz", " ",  "\t",
    "\x7F",    "\xC3\xA9", "\xFF",  "a",    ";x",   "=",  "&",     "\\",
};

std::string RandomLocation(fuzz::Input& in) {
    std::string location;
    const int pieces = in.Byte() % 16;
    for (int i = 0; i < pieces && !in.Empty(); ++i) {
        const std::uint8_t b = in.Byte();
        location += b < 224 ? std::string(locationPieces[b % std::size(locationPieces)])
                            : std::string(1, static_cast<char>(in.Byte()));
    }
    return location;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

void CheckEscaped(const std::string& location, const std::optional<std::string>& escaped) {
    bool control = false;
    size_t escapedBytes = 0;
    for (unsigned char c : location) {
        control = control || IsControl(c);
        if (c == ' ' || c >= 0x80) ++escapedBytes;
    }
    if (control != !escaped) fuzz::Finding("refused exactly the controls", fuzz::Shown(location));
    if (!escaped) return;
    if (escaped->size() != location.size() + 2 * escapedBytes)
        fuzz::Finding("escaping grew by two per escaped byte", fuzz::Shown(location));
    for (unsigned char c : *escaped) {
        if (c == ' ' || c >= 0x80) fuzz::Finding("left a byte unescaped", fuzz::Shown(location));
    }
}

// No "." or ".." segment in the path of a resolved http(s) URL.
void CheckResolved(const std::string& url) {
    UrlParts parts;
    if (SplitUrl(std::string_view(url), parts) != UrlCheck::ok) return;
    if (parts.host.length == 0 || parts.host.start + parts.host.length > url.size() ||
        parts.path.start + parts.path.length > url.size())
        fuzz::Finding("split outside the URL", fuzz::Shown(url));
    const std::string path = url.substr(parts.path.start, parts.path.length) + "/";
    if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos)
        fuzz::Finding("a dot segment was left", fuzz::Shown(url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string base = bases[in.Byte() % std::size(bases)];
    const std::string location = RandomLocation(in);
    const std::optional<std::string> escaped = EscapeLocation(location);
    CheckEscaped(location, escaped);
    if (escaped) CheckResolved(ResolveReference(base, *escaped));
    return 0;
}
