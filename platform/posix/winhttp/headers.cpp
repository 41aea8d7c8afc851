// Request headers (WinHttpAddRequestHeaders) and the answer's headers (WinHttpQueryHeaders).
#include <cstring>

#include "platform/posix/winhttp/internal.h"

using namespace winhttp::detail;

namespace {

// With any other value, dwHeadersLength counts characters.
constexpr DWORD wholeString = DWORD(-1);  // header length meaning "up to the NUL"
// The low 16 bits of an info level choose what is queried; the high 16 bits hold modifiers such as
// WINHTTP_QUERY_FLAG_NUMBER.
constexpr DWORD infoLevelMask = 0x0000FFFF;
constexpr DWORD modifierMask = 0xFFFF0000;

// One "Name: value" line into the request's list, by the ADD / ADD_IF_NEW / REPLACE rules.
BOOL ApplyHeaderLine(std::vector<Header>& headers, const std::string& line, DWORD flags) {
    // The line splits at its first colon, so "Host: a:80" gives "Host" and "a:80". Names match
    // ignoring case, and only the first match counts.
    size_t colon = line.find(':');
    if (colon == std::string::npos) return FailWinHttpCall(ERROR_INVALID_PARAMETER);
    Header header{Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))};
    if (header.name.empty()) return FailWinHttpCall(ERROR_INVALID_PARAMETER);
    auto found = headers.begin();
    while (found != headers.end() && !EqualsIgnoringCase(found->name, header.name))
        ++found;
    bool exists = found != headers.end();

    // ADD_IF_NEW is checked first and overrides the other flags.
    if (flags & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) {
        if (exists) return FailWinHttpCall(ERROR_WINHTTP_HEADER_ALREADY_EXISTS);
        headers.push_back(header);
        return TRUE;
    }
    if (flags & WINHTTP_ADDREQ_FLAG_REPLACE) {
        // REPLACE alone needs an existing header; with ADD it may create one.
        if (!exists && !(flags & WINHTTP_ADDREQ_FLAG_ADD)) {
            return FailWinHttpCall(ERROR_WINHTTP_HEADER_NOT_FOUND);
        }
        if (!exists) {
            if (!header.value.empty()) headers.push_back(header);
            return TRUE;
        }
        // REPLACE with an empty value, such as "X-A:", removes the header.
        if (header.value.empty()) {
            headers.erase(found);
            return TRUE;
        }
        found->value = header.value;
        return TRUE;
    }
    // COALESCE joins values: "A: x" then "A: y" gives "A: x, y". Without flags a duplicate becomes
    // a separate line.
    if ((flags & WINHTTP_ADDREQ_FLAG_COALESCE) && exists) {
        found->value += ", " + header.value;
        return TRUE;
    }
    headers.push_back(header);
    return TRUE;
}

// The status line's parts: "HTTP/1.1 200 OK" gives 200 and "OK".
std::string StatusLine(const std::string& raw) {
    // Without a CRLF the whole text is the status line.
    return raw.substr(0, raw.find("\r\n"));
}

std::string StatusCode(const std::string& raw) {
    std::string line = StatusLine(raw);
    // The code lies between the first and second space: "HTTP/1.1 200 OK" gives "200", and
    // "HTTP/1.1 204" gives "204".
    size_t space = line.find(' ');
    if (space == std::string::npos) return "";
    size_t end = line.find(' ', space + 1);
    return line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
}

std::string StatusText(const std::string& raw) {
    std::string line = StatusLine(raw);
    size_t space = line.find(' ');
    if (space == std::string::npos) return "";
    size_t second = line.find(' ', space + 1);
    // With no reason phrase the text is empty.
    return second == std::string::npos ? "" : line.substr(second + 1);
}

// WINHTTP_QUERY_RAW_HEADERS: the lines separated by NUL, ending in an empty line.
std::u16string NulSeparated(const std::string& raw) {
    // Splitting stops at the first empty line, which ends the header block. "HTTP/1.1 200 OK\r\nA:
    // b\r\n\r\n" gives each line plus a NUL, and CopyOut's zero makes the closing double NUL.
    std::u16string out = ToUtf16(raw);
    std::u16string result;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find(u"\r\n", start);
        if (end == std::u16string::npos) end = out.size();
        if (end == start) break;
        result += out.substr(start, end - start);
        result += u'\0';
        start = end + 2;
    }
    return result;
}

// Copies `value` and a terminating zero if the buffer has room, by the sizing protocol.
BOOL CopyOut(const std::u16string& value, LPVOID buffer, LPDWORD length) {
    // Sizes are in bytes: "200" needs 8 bytes, and on success 6 is reported, without the
    // terminator.
    DWORD needed = DWORD((value.size() + 1) * sizeof(WCHAR));
    // A null buffer asks only for the size.
    if (!buffer || *length < needed) {
        *length = needed;
        return FailWinHttpCall(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, value.data(), value.size() * sizeof(WCHAR));
    static_cast<WCHAR*>(buffer)[value.size()] = 0;
    *length = DWORD(value.size() * sizeof(WCHAR));
    return TRUE;
}

}  // namespace

BOOL WinHttpAddRequestHeaders(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                              DWORD dwModifiers) {
    std::shared_ptr<Request> request = FindRequest(hRequest);
    if (!request) return FALSE;
    if (!lpszHeaders) return FailWinHttpCall(ERROR_INVALID_PARAMETER);
    std::string text =
        dwHeadersLength == wholeString ? ToUtf8(lpszHeaders) : ToUtf8(lpszHeaders, dwHeadersLength);
    size_t start = 0;
    bool any = false;
    while (start < text.size()) {
        // Lines split on LF with a trailing CR removed, and empty lines are skipped. A failing
        // line stops the call, but earlier lines stay applied.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!ApplyHeaderLine(request->headers, line, dwModifiers)) return FALSE;
        any = true;
    }
    // Text holding only empty lines fails.
    if (!any) return FailWinHttpCall(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
    std::shared_ptr<Request> request = FindRequest(hRequest);
    if (!request) return FALSE;
    if (!lpdwBufferLength) return FailWinHttpCall(ERROR_INVALID_PARAMETER);
    // Queries need the answer's headers first.
    if (!request->answered) return FailWinHttpCall(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    // Only the first occurrence is served, and the index is never advanced.
    if (lpdwIndex && *lpdwIndex != 0) return FailWinHttpCall(ERROR_WINHTTP_HEADER_NOT_FOUND);
    const std::string& raw = request->rawHeaders;
    DWORD level = dwInfoLevel & infoLevelMask;
    DWORD modifiers = dwInfoLevel & modifierMask;
    // FLAG_NUMBER is allowed only with the status code; a code without digits reads as 0.
    if (modifiers == WINHTTP_QUERY_FLAG_NUMBER) {
        if (level != WINHTTP_QUERY_STATUS_CODE) return FailWinHttpCall(ERROR_INVALID_PARAMETER);
        // As in CopyOut, a null or short buffer reports the 4 bytes needed.
        if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
            *lpdwBufferLength = sizeof(DWORD);
            return FailWinHttpCall(ERROR_INSUFFICIENT_BUFFER);
        }
        *static_cast<DWORD*>(lpBuffer) = DWORD(std::strtoul(StatusCode(raw).c_str(), nullptr, 10));
        *lpdwBufferLength = sizeof(DWORD);
        return TRUE;
    }
    // Any other modifier is refused.
    if (modifiers != 0) return FailWinHttpCall(ERROR_INVALID_PARAMETER);
    switch (level) {
        case WINHTTP_QUERY_RAW_HEADERS_CRLF:
            return CopyOut(ToUtf16(raw), lpBuffer, lpdwBufferLength);
        case WINHTTP_QUERY_RAW_HEADERS:
            return CopyOut(NulSeparated(raw), lpBuffer, lpdwBufferLength);
        case WINHTTP_QUERY_STATUS_CODE:
            return CopyOut(ToUtf16(StatusCode(raw)), lpBuffer, lpdwBufferLength);
        case WINHTTP_QUERY_STATUS_TEXT:
            return CopyOut(ToUtf16(StatusText(raw)), lpBuffer, lpdwBufferLength);
        // Every other level, single named header fields included, is reported as not found.
        default:
            return FailWinHttpCall(ERROR_WINHTTP_HEADER_NOT_FOUND);
    }
}
