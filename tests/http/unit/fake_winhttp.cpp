// The recording stand-in declared in fake_winhttp.h. Every function of the real WinHTTP layer,
// the two WinINet cookie functions and the heap functions are defined here, so that the test
// executable does not pull the real ones in.
#include "fake_winhttp.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {

// Per-handle state of an open request: the answer taken by WinHttpReceiveResponse, whether one was
// taken yet, and how far the body has been read.
struct Request {
    Answer answer;
    bool received = false;
    std::size_t readPosition = 0;
    DWORD announced = 0;  // what the last WinHttpQueryDataAvailable announced and is not read yet
};

// The world that world() hands out; it is null until the first ResetWorld, which world() calls by
// itself on first use.
World* current = nullptr;
// Keyed by request handle. WinHttpOpenRequest makes an entry, WinHttpCloseHandle drops it and
// ResetWorld drops them all; the receive, query and read calls fail on a handle missing here.
std::map<HINTERNET, Request> openRequests;
// NewHandle counts up from here. ResetWorld does not reset it, so handles stay distinct across the
// tests of one run.
std::uintptr_t nextHandle = 0x1000;
// GetProcessHeap returns this fixed value; the heap functions ignore the handle they are given.
HANDLE const heap = reinterpret_cast<HANDLE>(0xFEED);

// Steps by 0x10 before returning, so the first handle is 0x1010 and the next 0x1020. It never
// gives null, so tests can tell a failed open from a successful one.
HINTERNET NewHandle() {
    nextHandle += 0x10;
    return reinterpret_cast<HINTERNET>(nextHandle);
}

// A null pointer becomes an empty string; otherwise the text is read up to its terminating zero.
std::u16string Copy(LPCWSTR s) {
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : u"";
}

// Takes exactly `length` characters, zeros included, as the caller passed them to WinHTTP.
std::u16string Copy(LPCWSTR s, DWORD length) {
    return std::u16string(reinterpret_cast<const char16_t*>(s), length);
}

// Gives `value` the way WinHttpQueryHeaders does: the size needed without a buffer big enough.
BOOL GiveHeader(const std::u16string& value, LPVOID buffer, LPDWORD length) {
    // The size counts bytes and includes the terminator: "200" needs 8.
    const DWORD needed = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    // A null buffer is a size query. The length is set to what is needed and the call fails with
    // insufficient buffer, so the caller can allocate and call again.
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.c_str(), needed);
    *length = needed - sizeof(char16_t);
    return TRUE;
}

// Only ASCII capitals in `s` are lowered, so `prefix` must already be lowercase, as the scheme
// literals passed in are.
bool StartsWithNoCase(const std::u16string& s, const std::u16string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// Copies at most four bytes into a zeroed integer, so an empty buffer gives 0 and a two-byte
// buffer fills only the first two bytes.
DWORD OptionCall::Value() const {
    DWORD value = 0;
    std::memcpy(&value, buffer.data(), std::min<std::size_t>(buffer.size(), sizeof(value)));
    return value;
}

// Takes two bytes per character and drops an odd last byte, then cuts at the first zero so a
// terminated string keeps no trailing zeros.
std::u16string OptionCall::Text() const {
    std::u16string text(buffer.size() / 2, u'\0');
    std::memcpy(text.data(), buffer.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
}

// Starts a world lazily for code that calls in before any test has reset one.
World& world() {
    return current ? *current : ResetWorld();
}

World& ResetWorld() {
    // One world for the whole run, emptied for each test: references to it stay valid.
    static World theWorld;
    // Assigning a fresh World keeps the object's address, so a `World&` taken by a fixture stays
    // valid across resets.
    theWorld = World();
    current = &theWorld;
    // Without this, request states from the previous test would answer handle lookups in the next.
    openRequests.clear();
    return theWorld;
}

// Flags are matched exactly, not by bit, so lines added with combined flags are left out.
std::vector<std::u16string> HeaderLines(DWORD flags) {
    std::vector<std::u16string> lines;
    for (const HeaderCall& call : world().headers) {
        if (call.flags == flags) lines.push_back(call.lines);
    }
    return lines;
}

std::vector<DWORD> OptionValues(DWORD option) {
    std::vector<DWORD> values;
    for (const OptionCall& call : world().options) {
        // Each value is read through OptionCall::Value, so only the first four bytes count.
        if (call.option == option) values.push_back(call.Value());
    }
    return values;
}

// Widens each byte to one character, so it is meant for ASCII text.
std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Keeps the low byte of each character; for ASCII it is the reverse of U16.
std::string Narrow(const std::u16string& ascii) {
    std::string s;
    for (char16_t c : ascii)
        s.push_back(static_cast<char>(c));
    return s;
}

// Takes the next scripted error of a call: true (last error set) when the call is to fail.
bool ScriptedFailure(std::deque<DWORD>& errors) {
    // With an empty queue the call succeeds, and so do all later ones. Each call consumes one
    // entry, and a 0 entry lets that call succeed: {0, E} passes the first attempt and fails the
    // second with E.
    if (errors.empty()) return false;
    const DWORD error = errors.front();
    errors.pop_front();
    if (error == 0) return false;
    SetLastError(error);
    return true;
}

}  // namespace fake

using fake::world;

// The call is recorded even when failOpen makes it return null.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
    world().opens.push_back(
        {fake::Copy(agent), accessType, proxy == nullptr, bypass == nullptr, flags});
    return world().failOpen ? nullptr : fake::NewHandle();
}

// Records every close, including null or unknown handles, and forgets any request state. It always
// succeeds, so tests check the order of closing through `closed`.
BOOL WinHttpCloseHandle(HINTERNET handle) {
    world().closed.push_back(handle);
    fake::openRequests.erase(handle);
    return TRUE;
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) {
    world().timeouts.push_back({handle, resolve, connect, send, receive});
    // The call is recorded even for a null handle, and a null handle is its only failure.
    return handle != nullptr;
}

// Cracks scheme://host[:port][/path][?query] into pointers into the URL, as WinHTTP does.
BOOL WinHttpCrackUrl(LPCWSTR url, DWORD length, DWORD, LPURL_COMPONENTS parts) {
    // The URL is recorded before failCrack is checked, so a failed crack still shows what was
    // asked.
    const std::u16string text = fake::Copy(url, length);
    world().crackedUrls.push_back(text);
    if (world().failCrack) return FALSE;
    std::size_t at = 0;
    // Only http and https are recognised, in any letter case, and any other scheme fails. The port
    // starts as the scheme's default and an explicit one overrides it below.
    if (fake::StartsWithNoCase(text, u"https://")) {
        parts->nScheme = INTERNET_SCHEME_HTTPS;
        parts->nPort = INTERNET_DEFAULT_HTTPS_PORT;
        at = 8;
    } else if (fake::StartsWithNoCase(text, u"http://")) {
        parts->nScheme = INTERNET_SCHEME_HTTP;
        parts->nPort = INTERNET_DEFAULT_HTTP_PORT;
        at = 7;
    } else {
        return FALSE;
    }
    LPWSTR base = const_cast<LPWSTR>(url);
    parts->lpszScheme = base;
    // The scheme length excludes "://": 5 for https and 4 for http.
    parts->dwSchemeLength = static_cast<DWORD>(at - 3);
    // The host runs to the first ':', '/', '?' or '#', or to the end; an empty host fails.
    const std::size_t hostEnd = std::min(text.find_first_of(u":/?#", at), text.size());
    if (hostEnd == at) return FALSE;
    parts->lpszHostName = base + at;
    parts->dwHostNameLength = static_cast<DWORD>(hostEnd - at);
    std::size_t pathStart = hostEnd;
    if (hostEnd < text.size() && text[hostEnd] == u':') {
        pathStart = std::min(text.find_first_of(u"/?#", hostEnd), text.size());
        parts->nPort = static_cast<INTERNET_PORT>(
            std::atoi(fake::Narrow(text.substr(hostEnd + 1, pathStart - hostEnd - 1)).c_str()));
    }
    const std::size_t extraStart = std::min(text.find_first_of(u"?#", pathStart), text.size());
    parts->lpszUrlPath = base + pathStart;
    parts->dwUrlPathLength = static_cast<DWORD>(extraStart - pathStart);
    // The pointers point into the caller's URL, not into the local copy, so they stay usable as
    // long as the caller's string does.
    parts->lpszExtraInfo = base + extraStart;
    parts->dwExtraInfoLength = static_cast<DWORD>(text.size() - extraStart);
    return TRUE;
}

HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR host, INTERNET_PORT port, DWORD) {
    // The handle recorded is the one returned, which is null when failConnect is set.
    HINTERNET handle = world().failConnect ? nullptr : fake::NewHandle();
    world().connects.push_back({session, fake::Copy(host), port, handle});
    return handle;
}

HINTERNET WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR path, LPCWSTR version,
                             LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags) {
    HINTERNET handle = world().failOpenRequest ? nullptr : fake::NewHandle();
    world().requests.push_back({connect, fake::Copy(verb), fake::Copy(path), version == nullptr,
                                referrer == nullptr, acceptTypes == nullptr, flags, handle});
    // Only a successful open gets request state, so later calls on a null handle fail their
    // lookups.
    if (handle) fake::openRequests[handle] = {};
    return handle;
}

BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR lines, DWORD length, DWORD flags) {
    // The raw length is recorded beside the text so tests can compare the two.
    world().headers.push_back({request, fake::Copy(lines, length), length, flags});
    return request != nullptr;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    fake::OptionCall call{handle, option, {}, length};
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // The proxy credentials come with their length in characters.
    const bool inCharacters =
        option == WINHTTP_OPTION_PROXY_USERNAME || option == WINHTTP_OPTION_PROXY_PASSWORD;
    // The copy is capped at 64 bytes, so a long credential or structure is only partly kept, while
    // a four-byte integer is kept whole.
    const DWORD size = std::min<DWORD>(inCharacters ? length * 2 : length, 64);
    if (bytes) call.buffer.assign(bytes, bytes + size);
    // The proxy structure is unpacked only when it is passed with its exact size, because the byte
    // copy holds only its pointers.
    if (option == WINHTTP_OPTION_PROXY && buffer && length == sizeof(WINHTTP_PROXY_INFO)) {
        const auto* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
        world().proxies.push_back(
            {info->dwAccessType, fake::Copy(info->lpszProxy), info->lpszProxyBypass == nullptr});
    }
    world().options.push_back(call);
    return handle != nullptr;
}

BOOL WinHttpSetCredentials(HINTERNET request, DWORD target, DWORD scheme, LPCWSTR user,
                           LPCWSTR password, LPVOID params) {
    world().credentials.push_back(
        {request, target, scheme, fake::Copy(user), fake::Copy(password), params == nullptr});
    return request != nullptr;
}

BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR context) {
    const auto* bytes = static_cast<const char*>(optional);
    // The body is copied by optionalLength while totalLength is only recorded, so tests can see
    // the part of a body left for WinHttpWriteData.
    world().sends.push_back({request,
                             headers == nullptr,
                             bytes ? std::string(bytes, optionalLength) : std::string(),
                             optionalLength,
                             totalLength,
                             context,
                             {}});
    // The send is recorded before the scripted error is taken, so failed attempts also appear in
    // `sends`.
    return fake::ScriptedFailure(world().sendErrors) ? FALSE : TRUE;
}

BOOL WinHttpWriteData(HINTERNET request, LPCVOID buffer, DWORD length, LPDWORD written) {
    *written = 0;
    // Writes belong to the latest send. Writing on any other handle, or before any send, fails
    // with the handle-state error.
    if (world().sends.empty() || world().sends.back().request != request) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    // A scripted write failure leaves `*written` at 0 and records nothing.
    if (fake::ScriptedFailure(world().writeErrors)) return FALSE;
    world().sends.back().writes.emplace_back(static_cast<const char*>(buffer), length);
    *written = length;
    return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID) {
    // Counted before the lookup, so receives on unknown handles are counted too.
    ++world().receives;
    auto found = fake::openRequests.find(request);
    if (found == fake::openRequests.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    fake::Request& state = found->second;
    // Scripted answers are used in order, one per receive; once the queue is empty, every further
    // receive gets `answer`.
    if (!world().answers.empty()) {
        state.answer = world().answers.front();
        world().answers.pop_front();
    } else {
        state.answer = world().answer;
    }
    // Receiving again on the same handle restarts the reading at the start of the new answer.
    state.received = true;
    state.readPosition = 0;
    return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD level, LPCWSTR, LPVOID buffer, LPDWORD length,
                         LPDWORD) {
    auto found = fake::openRequests.find(request);
    // Headers can be queried only after a receive on a known handle.
    if (found == fake::openRequests.end() || !found->second.received) {
        *length = 0;
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    const fake::Answer& answer = found->second.answer;
    if (level == WINHTTP_QUERY_RAW_HEADERS_CRLF) {
        // This failure leaves the last error as it was.
        if (world().failRawHeaders) {
            *length = 0;
            return FALSE;
        }
        return fake::GiveHeader(answer.rawHeaders, buffer, length);
    }
    if (level == WINHTTP_QUERY_STATUS_CODE)
        return fake::GiveHeader(answer.statusCode, buffer, length);
    if (level == WINHTTP_QUERY_STATUS_TEXT)
        return fake::GiveHeader(answer.statusText, buffer, length);
    *length = 0;
    return FALSE;
}

BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available) {
    auto found = fake::openRequests.find(request);
    if (found == fake::openRequests.end() || !found->second.received) return FALSE;
    fake::Request& state = found->second;
    const std::size_t left = state.answer.body.size() - state.readPosition;
    // At most `chunk` bytes are announced at a time. A 20000-byte body with a chunk of 8192 is
    // announced as 8192, 8192 and 3616, then 0.
    state.announced = static_cast<DWORD>(std::min<std::size_t>(left, state.answer.chunk));
    *available = state.announced;
    return TRUE;
}

BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD room, LPDWORD read) {
    // The call and its room are recorded before the lookup, so tests see every attempt.
    ++world().readCalls;
    world().readRooms.push_back(room);
    auto found = fake::openRequests.find(request);
    if (found == fake::openRequests.end() || !found->second.received) return FALSE;
    fake::Request& state = found->second;
    // A read gives only what the last announce left. Without a WinHttpQueryDataAvailable before
    // it, a read gives 0 bytes, and a small room leaves the rest announced for the next read.
    const DWORD count = std::min(room, state.announced);
    std::memcpy(buffer, state.answer.body.data() + state.readPosition, count);
    state.readPosition += count;
    state.announced -= count;
    *read = count;
    return TRUE;
}

BOOL InternetSetCookieA(LPCSTR url, LPCSTR name, LPCSTR data) {
    // Null arguments are recorded as empty strings.
    world().cookiesSet.push_back({url ? url : "", name ? name : "", data ? data : ""});
    return TRUE;
}

BOOL InternetGetCookieA(LPCSTR url, LPCSTR, LPSTR data, LPDWORD size) {
    world().cookieUrlsAsked.push_back(url ? url : "");
    // The lookup uses the exact URL text; a URL with no entry fails with no more items.
    auto found = world().systemCookieText.find(url ? url : "");
    if (found == world().systemCookieText.end()) {
        *size = 0;
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // The size needed includes the terminating zero: "a=1" needs 4.
    const DWORD needed = static_cast<DWORD>(found->second.size() + 1);
    // With a null buffer the size is reported and the call succeeds; with a buffer that is too
    // small the size is reported and the call fails.
    if (data == nullptr || *size < needed) {
        *size = needed;
        return data == nullptr;
    }
    std::memcpy(data, found->second.c_str(), needed);
    *size = needed - 1;
    return TRUE;
}

HANDLE GetProcessHeap() {
    return fake::heap;
}

LPVOID HeapAlloc(HANDLE, DWORD, SIZE_T bytes) {
    // Every requested size is recorded, including those of failed allocations.
    world().allocSizes.push_back(bytes);
    if (world().failAlloc) return nullptr;
    // liveBlocks rises only on a successful allocation and falls with each HeapFree, so tests
    // check for leaks by comparing it with the number of blocks they expect alive.
    ++world().liveBlocks;
    return std::malloc(bytes);
}

LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID block, SIZE_T bytes) {
    // The call index is taken before recording, so failReAllocCall 0 fails the first HeapReAlloc
    // after a reset.
    const int call = static_cast<int>(world().reAllocSizes.size());
    world().reAllocSizes.push_back(bytes);
    // A failed reallocation leaves the old block allocated and counted.
    if (block == nullptr || call == world().failReAllocCall) return nullptr;
    return std::realloc(block, bytes);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    // Counted for every free, whatever block is passed.
    ++world().frees;
    --world().liveBlocks;
    std::free(block);
    return TRUE;
}
