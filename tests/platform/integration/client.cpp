/*
 * Converts between UTF-8 test strings and UTF-16, and runs one complete WinHTTP request from a
 * Call into an Answer. Fetch takes a session from OpenSession, cracks the URL, then opens a
 * connection and a request, each held by an Internet owner so the handles it opens are closed on
 * every return path. A WinHTTP step that fails stores GetLastError in the Answer and returns at
 * once, so the sent, received and bodyOk flags show how far the request got. QueryText reads a
 * header block back as UTF-8.
 */
#include "tests/platform/integration/client.h"

namespace testclient {

// Decodes one-, two- and three-byte UTF-8 sequences; a byte that starts no complete sequence adds
// nothing. Example: "é" is C3 A9; C3>>5 is 6, so (0x03<<6)|(0xA9&0x3F) gives 0xC0|0x29, that is
// U+00E9.
std::u16string W(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c < 0x80) {
            out += char16_t(c);
        } else if ((c >> 5) == 6 && i + 1 < text.size()) {
            out += char16_t(((c & 0x1F) << 6) | (text[++i] & 0x3F));
        } else if ((c >> 4) == 14 && i + 2 < text.size()) {
            char16_t v =
                char16_t(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
            i += 2;
            out += v;
        }
    }
    return out;
}

// Encodes each UTF-16 unit on its own as one to three bytes chosen by its range: U+00E9 is below
// 0x800, so it becomes 0xC0|(0xE9>>6) and 0x80|0x29, that is C3 A9.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Goes direct with no proxy; tests that need a proxy set WINHTTP_OPTION_PROXY on the session
// afterwards or open their own session.
Internet OpenSession(const char16_t* agent) {
    return Internet(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
}

// Two-call sizing: the call with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and give the
// byte count, and any other outcome yields an empty string.
std::string QueryText(HINTERNET request, DWORD level) {
    DWORD size = 0;
    if (WinHttpQueryHeaders(request, level, nullptr, nullptr, &size, nullptr)) return "";
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return "";
    std::u16string buffer(size / sizeof(char16_t), u'\0');
    if (!WinHttpQueryHeaders(request, level, nullptr, buffer.data(), &size, nullptr)) return "";
    // Trims to the byte count the second call stored back in size, so the string ends where the
    // written text does.
    buffer.resize(size / sizeof(char16_t));
    return Narrow(buffer);
}

Answer Fetch(HINTERNET session, const Call& call) {
    Answer answer;
    std::u16string url = W(call.url);
    // The three lengths are nonzero and their pointers null, so the crack gives pointer and length
    // pairs into url, which host and path then copy.
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);
    parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) {
        answer.error = GetLastError();
        return answer;
    }
    std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    // Path and extra info sit side by side in url, so one span covers both: for "/s?t=1" the path
    // "/s" (2) plus "?t=1" (4) gives 6 characters and keeps the query.
    std::u16string path(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
    Internet connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection) {
        answer.error = GetLastError();
        return answer;
    }
    std::u16string verb = W(call.verb);
    // Locals are destroyed in reverse order, so on every return the request is closed before its
    // connection.
    Internet request(
        WinHttpOpenRequest(connection.get(), verb.c_str(), path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        answer.error = GetLastError();
        return answer;
    }
    // Each line goes with its own flags; the result of adding it does not affect the Answer.
    for (const auto& [line, flags] : call.headers) {
        std::u16string wide = W(line);
        WinHttpAddRequestHeaders(request.get(), wide.c_str(), DWORD(wide.size()), flags);
    }
    // Setup runs after the headers and before the send, so security flags or proxy credentials it
    // sets apply to this request.
    if (call.setup) call.setup(request.get());
    // The whole body goes as optional data with the total equal to its size, so no
    // WinHttpWriteData follows; const_cast only meets the non-const parameter.
    answer.sent = WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                     const_cast<char*>(call.body.data()), DWORD(call.body.size()),
                                     DWORD(call.body.size()), 0);
    if (!answer.sent) {
        answer.error = GetLastError();
        return answer;
    }
    answer.received = WinHttpReceiveResponse(request.get(), nullptr);
    if (!answer.received) {
        answer.error = GetLastError();
        return answer;
    }
    // If this query fails, status stays 0 even though received is already true.
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        nullptr, &status, &size, nullptr);
    answer.status = status;
    answer.rawHeaders = QueryText(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF);
    char buffer[65536];
    // Ends only when the available count is 0; bodyOk is set only after that, so a failed
    // availability query or read leaves it false with error set.
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) {
            answer.error = GetLastError();
            return answer;
        }
        if (available == 0) break;
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &read)) {
            answer.error = GetLastError();
            return answer;
        }
        answer.body.append(buffer, read);
    }
    answer.bodyOk = true;
    return answer;
}

}  // namespace testclient
