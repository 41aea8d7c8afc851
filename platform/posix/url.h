// The one URL parser of the POSIX implementations: splits an http or https URL into its parts
// (RFC 3986 authority and path syntax), for WinHttpCrackUrl (UTF-16), the WinINet cookie store
// and redirects (UTF-8). Parts are positions in the URL, so that each caller takes them as it
// needs. Beside it, what redirects need to make a URL of a Location: RFC 3986 reference
// resolution and percent-escaping.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

struct UrlPart {
    size_t start = 0;
    size_t length = 0;
};

enum class UrlCheck { ok, unknownScheme, invalid };

struct UrlParts {
    bool secure = false;  // https
    UrlPart scheme, user, password;
    UrlPart host;       // IPv6 addresses with their brackets
    unsigned port = 0;  // the scheme's default port when the URL gives none
    UrlPart path;       // up to "?" or "#"; may be empty
    UrlPart extra;      // query and fragment, from "?" or "#"
};

constexpr unsigned maxUrlPort = 65535;
constexpr unsigned defaultHttpPort = 80;
constexpr unsigned defaultHttpsPort = 443;

namespace url_detail {

template <typename Char>
bool SchemeIs(std::basic_string_view<Char> scheme, std::string_view name) {
    if (scheme.size() != name.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        Char c = scheme[i];
        if (c >= 'A' && c <= 'Z') c = Char(c - 'A' + 'a');
        if (c != Char(name[i])) return false;
    }
    return true;
}

template <typename Char>
bool IsAsciiAlpha(Char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Host and port from the authority's end part [host][:port]; false when malformed.
template <typename Char>
bool SplitHostPort(std::basic_string_view<Char> url, size_t hostStart, size_t authorityEnd,
                   UrlParts& parts) {
    constexpr size_t none = std::basic_string_view<Char>::npos;
    size_t portStart = none;
    parts.host = {hostStart, 0};
    if (hostStart < authorityEnd && url[hostStart] == Char('[')) {
        size_t close = url.find(Char(']'), hostStart);
        if (close == none || close > authorityEnd) return false;
        parts.host.length = close + 1 - hostStart;
        if (close + 1 < authorityEnd) {
            if (url[close + 1] != Char(':')) return false;
            portStart = close + 2;
        }
    } else {
        size_t portColon = url.substr(hostStart, authorityEnd - hostStart).find(Char(':'));
        parts.host.length = portColon == none ? authorityEnd - hostStart : portColon;
        if (portColon != none) portStart = hostStart + portColon + 1;
    }
    if (parts.host.length == 0) return false;
    for (size_t i = parts.host.start; i < parts.host.start + parts.host.length; ++i) {
        if (url[i] <= Char(' ') || url[i] == Char(0x7F)) return false;
    }
    if (portStart == none || portStart >= authorityEnd) return true;
    parts.port = 0;
    for (size_t i = portStart; i < authorityEnd; ++i) {
        if (url[i] < Char('0') || url[i] > Char('9')) return false;
        parts.port = parts.port * 10 + unsigned(url[i] - Char('0'));
        if (parts.port > maxUrlPort) return false;
    }
    return true;
}

}  // namespace url_detail

// scheme "://" [user[":"password]"@"] host [":"port] [path] ["?"query] ["#"fragment]
template <typename Char>
UrlCheck SplitUrl(std::basic_string_view<Char> url, UrlParts& parts) {
    constexpr size_t none = std::basic_string_view<Char>::npos;
    const Char delimiters[] = {Char('/'), Char('?'), Char('#'), Char(0)};
    const Char extraDelimiters[] = {Char('?'), Char('#'), Char(0)};
    parts = UrlParts();
    size_t colon = url.find(Char(':'));
    if (colon == none || colon == 0 || !url_detail::IsAsciiAlpha(url[0])) {
        return UrlCheck::unknownScheme;
    }
    std::basic_string_view<Char> scheme = url.substr(0, colon);
    if (url_detail::SchemeIs(scheme, "https")) {
        parts.secure = true;
    } else if (!url_detail::SchemeIs(scheme, "http")) {
        return UrlCheck::unknownScheme;
    }
    parts.scheme = {0, colon};
    parts.port = parts.secure ? defaultHttpsPort : defaultHttpPort;
    const Char slashes[] = {Char('/'), Char('/'), Char(0)};
    if (url.substr(colon + 1, 2) != std::basic_string_view<Char>(slashes)) {
        return UrlCheck::invalid;
    }

    size_t authorityStart = colon + 3;
    size_t authorityEnd = url.find_first_of(delimiters, authorityStart);
    if (authorityEnd == none) authorityEnd = url.size();
    std::basic_string_view<Char> authority =
        url.substr(authorityStart, authorityEnd - authorityStart);
    size_t hostStart = authorityStart;
    size_t at = authority.rfind(Char('@'));
    if (at != none) {
        size_t userColon = authority.substr(0, at).find(Char(':'));
        parts.user = {authorityStart, userColon == none ? at : userColon};
        if (userColon != none)
            parts.password = {authorityStart + userColon + 1, at - userColon - 1};
        hostStart = authorityStart + at + 1;
    }
    if (!url_detail::SplitHostPort(url, hostStart, authorityEnd, parts)) return UrlCheck::invalid;

    size_t extraStart = url.find_first_of(extraDelimiters, authorityEnd);
    if (extraStart == none) extraStart = url.size();
    parts.path = {authorityEnd, extraStart - authorityEnd};
    parts.extra = {extraStart, url.size() - extraStart};
    return UrlCheck::ok;
}

// `text` with every byte for which escape(byte) holds written as "%" and two upper-case hex
// digits (RFC 3986 section 2.1).
template <typename Escape>
std::string PercentEscape(std::string_view text, Escape escape) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (escape(byte)) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

namespace url_detail {

// The five components of a URI reference (RFC 3986 section 3); a component can be absent,
// which differs from present and empty ("?" alone gives an empty query).
struct Reference {
    std::optional<std::string_view> scheme, authority, query, fragment;
    std::string_view path;
};

inline bool IsSchemeChar(char c) {
    return IsAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits a reference as RFC 3986 appendix B does; a scheme must have the syntax of section 3.1,
// else the text before the colon is part of a relative path.
inline Reference SplitReference(std::string_view text) {
    Reference r;
    size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0 && IsAsciiAlpha(text[0]) &&
        text.find_first_of("/?#") > colon) {
        std::string_view scheme = text.substr(0, colon);
        bool valid = true;
        for (char c : scheme)
            valid = valid && IsSchemeChar(c);
        if (valid) {
            r.scheme = scheme;
            text.remove_prefix(colon + 1);
        }
    }
    size_t fragment = text.find('#');
    if (fragment != std::string_view::npos) {
        r.fragment = text.substr(fragment + 1);
        text = text.substr(0, fragment);
    }
    size_t query = text.find('?');
    if (query != std::string_view::npos) {
        r.query = text.substr(query + 1);
        text = text.substr(0, query);
    }
    if (text.substr(0, 2) == "//") {
        size_t end = text.find('/', 2);
        if (end == std::string_view::npos) end = text.size();
        r.authority = text.substr(2, end - 2);
        text.remove_prefix(end);
    }
    r.path = text;
    return r;
}

// RFC 3986 section 5.2.4: the path without its "." and ".." segments.
inline std::string RemoveDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            size_t next = input.find('/', 1);
            if (next == std::string_view::npos) next = input.size();
            output.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return output;
}

}  // namespace url_detail

// RFC 3986 section 5.2: the URI that `reference` names, resolved against the absolute URI
// `base` (any scheme; the reference's fragment is kept).
inline std::string ResolveReference(std::string_view base, std::string_view reference) {
    using url_detail::RemoveDotSegments;
    const url_detail::Reference b = url_detail::SplitReference(base);
    const url_detail::Reference r = url_detail::SplitReference(reference);
    url_detail::Reference t;
    std::string path;
    if (r.scheme || r.authority) {
        t.scheme = r.scheme ? r.scheme : b.scheme;
        t.authority = r.authority;
        path = RemoveDotSegments(r.path);
        t.query = r.query;
    } else {
        t.scheme = b.scheme;
        t.authority = b.authority;
        if (r.path.empty()) {
            path = b.path;
            t.query = r.query ? r.query : b.query;
        } else {
            if (r.path.front() == '/') {
                path = RemoveDotSegments(r.path);
            } else if (b.authority && b.path.empty()) {
                // Section 5.2.3: merged with the base's empty path, the reference is at the root.
                path = RemoveDotSegments("/" + std::string(r.path));
            } else {
                size_t slash = b.path.rfind('/');
                std::string merged(slash == std::string_view::npos ? std::string_view()
                                                                   : b.path.substr(0, slash + 1));
                path = RemoveDotSegments(merged.append(r.path));
            }
            t.query = r.query;
        }
    }
    // Section 5.3: the components put together again.
    std::string out;
    if (t.scheme) out.append(*t.scheme).append(":");
    if (t.authority) out.append("//").append(*t.authority);
    out.append(path);
    if (t.query) out.append("?").append(*t.query);
    if (r.fragment) out.append("#").append(*r.fragment);
    return out;
}

// A redirect's Location made fit for a URL: spaces and bytes above 0x7F percent-escaped, as
// servers send them unescaped; nothing when it holds another control character.
inline std::optional<std::string> EscapeLocation(std::string_view location) {
    for (char c : location) {
        if ((c >= 0 && c < ' ') || c == 0x7F) return std::nullopt;
    }
    return PercentEscape(location, [](unsigned char byte) { return byte == ' ' || byte >= 0x80; });
}

}  // namespace platform::posix
