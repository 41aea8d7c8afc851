// Redirects, followed by WinHTTP's default policy: 301, 302, 303, 307 and 308 up to ten times,
// never from https to http; 303 (and 301 or 302 after a POST) go on as GET without the body.
// The Location is resolved against the hop's URL as RFC 3986 section 5 says.
#include "platform/posix/url.h"
#include "platform/posix/winhttp/transfer.h"

namespace winhttp::detail {

namespace {

// WinHTTP follows at most this many redirects by default.
constexpr int maxRedirects = 10;

std::string HeaderOf(const std::string& block, std::string_view name) {
    size_t start = block.find("\r\n");
    while (start != std::string::npos && start + 2 < block.size()) {
        start += 2;
        size_t end = block.find("\r\n", start);
        if (end == std::string::npos) break;
        std::string_view line(block.data() + start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), name)) {
            return Trim(line.substr(colon + 1));
        }
        start = end;
    }
    return "";
}

// Where a redirect leads: the parts of the next hop.
struct Hop {
    bool secure = false;
    std::string host;  // without brackets
    INTERNET_PORT port = 0;
    std::string target;  // path and query
};

// The hop that `location` names from `url`: nothing when it is no usable http or https URL.
std::optional<Hop> HopFor(const std::string& url, const std::string& location) {
    std::optional<std::string> escaped = platform::posix::EscapeLocation(location);
    if (!escaped) return std::nullopt;
    const std::string next = platform::posix::ResolveReference(url, *escaped);
    platform::posix::UrlParts parts;
    if (platform::posix::SplitUrl(std::string_view(next), parts) != platform::posix::UrlCheck::ok) {
        return std::nullopt;
    }
    auto part = [&](platform::posix::UrlPart p) { return next.substr(p.start, p.length); };
    Hop hop;
    hop.secure = parts.secure;
    hop.host = part(parts.host);
    if (hop.host.front() == '[') hop.host = hop.host.substr(1, hop.host.size() - 2);
    hop.port = INTERNET_PORT(parts.port);
    hop.target = parts.path.length > 0 ? part(parts.path) : "/";
    // The fragment stays with the client; the query goes up to it.
    std::string extra = part(parts.extra);
    if (!extra.empty() && extra.front() == '?') hop.target += extra.substr(0, extra.find('#'));
    return hop;
}

}  // namespace

std::optional<CURLcode> FollowRedirect(Request& r) {
    Transfer& t = *r.transfer;
    bool redirect =
        t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
    if (!redirect || (r.disabledFeatures & WINHTTP_DISABLE_REDIRECTS) ||
        r.redirects >= maxRedirects) {
        return std::nullopt;
    }
    std::string location = HeaderOf(t.block, "Location");
    if (location.empty()) return std::nullopt;
    std::optional<Hop> next = HopFor(t.url, location);
    // Never from https to http.
    if (!next || (t.secure && !next->secure)) return std::nullopt;

    bool toGet = (t.status == 303 && t.verb != "HEAD") ||
                 ((t.status == 301 || t.status == 302) && t.verb == "POST");
    std::string verb = toGet ? "GET" : t.verb;
    bool sendsBody = !toGet && t.sendsBody;
    // A body the caller wrote in pieces is gone: a redirect that would send it again is the
    // answer.
    if (sendsBody && r.bodyStreamed) return std::nullopt;

    t.draining = true;  // read the rest of the redirect's body so the connection can be reused
    t.window.clear();
    t.windowStart = 0;
    Drive(t, Until::End);  // how the redirect's body ended does not matter to the next hop
    ++r.redirects;
    return NewHop(r, next->secure, next->host, next->port, next->target, verb, sendsBody);
}

}  // namespace winhttp::detail
