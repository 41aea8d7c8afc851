// Construction, opening and closing the WinHTTP session, and the session-wide settings.
#include "http/detail/constants.h"
#include "http/detail/wide.h"
#include "http/session.h"

// Shared by every session; the constructor fills it from GetProcessHeap only while it is still
// null, so a heap set earlier is kept.
HANDLE processHeap = nullptr;

namespace {
constexpr int maxCookieMode = 2;  // 0 WinHTTP's cookies, 1 own store, 2 system store
}  // namespace

HttpSession::HttpSession() {
    // OpenSession allocates the receive buffer from processHeap, so the heap must be set first;
    // ResetDefaults then puts the time-outs on the new session handle.
    if (processHeap == nullptr) processHeap = GetProcessHeap();
    OpenSession();
    ResetDefaults();
}

HttpSession::~HttpSession() {
    Close();
}

void HttpSession::OpenSession(const std::optional<Text>& agent) {
    // An open session would otherwise lose its handles and its buffer.
    ReleaseHandles();
    const http::detail::WideText agentWide(agent ? *agent : Text(http::detail::defaultAgent));
    // A failed open leaves sessionHandle null, which ResetDefaults, SetTimeouts and SetOption
    // check before use.
    sessionHandle = WinHttpOpen(agentWide.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // One step's worth to start with; null on failure, which EnsureBodyRead then reports as
    // nothing to read into.
    receiveBuffer = HeapAlloc(processHeap, 0, http::detail::receiveBufferStep);
}

void HttpSession::ReleaseHandles() {
    // Request, then connection, then session: each handle is closed before the one it was opened
    // from.
    if (requestHandle != nullptr) WinHttpCloseHandle(requestHandle);
    if (connectHandle != nullptr) WinHttpCloseHandle(connectHandle);
    if (sessionHandle != nullptr) WinHttpCloseHandle(sessionHandle);
    FreeReceiveBuffer();
    requestHandle = nullptr;
    connectHandle = nullptr;
    sessionHandle = nullptr;
    receivedLength = 0;
    contentLength = 0;
}

// Close leaves no session open but keeps the default headers, cookie mode, cookie store and
// certificate override; only ResetDefaults sets those back.
void HttpSession::Close() {
    ReleaseHandles();
    port = 0;
    redirectsDisabled = 0;
    proxyCredentialsPending = 0;
    responseHeaders = Text();
    proxyUser = Text();
    proxyPassword = Text();
    host = Text();
    url = Text();
}

void HttpSession::ResetDefaults() {
    defaultHeadersEnabled = 1;
    cookieMode = 0;
    // Certificates are checked unless the caller arms the override (SetIgnoreCertErrors).
    ignoreCertErrorsPending = 0;
    // The store always begins with its separator, so an empty store is "; " with length 2.
    cookieStore = "; ";
    cookieStoreLength = 2;
    // Without a session handle the time-outs cannot be set, but the flags above still apply.
    if (sessionHandle == nullptr) return;
    WinHttpSetTimeouts(sessionHandle, defaultResolveTimeout, defaultConnectTimeout,
                       defaultSendTimeout, defaultReceiveTimeout);
}

void HttpSession::Reset(const std::optional<Text>& agent) {
    // Close runs first because OpenSession releases only the handles and buffer, not host, url or
    // proxy credentials.
    Close();
    OpenSession(agent);
    ResetDefaults();
}

namespace {
// The field takes `value` when one is given, closing the handle it held (the session owned it).
HINTERNET TakeHandle(HINTERNET& field, const std::optional<HINTERNET>& value) {
    // Passing the handle already held closes nothing, so a handle still in use is not closed under
    // the session.
    if (!value || *value == field) return field;
    if (field != nullptr) WinHttpCloseHandle(field);
    field = *value;
    return field;
}
}  // namespace

HINTERNET HttpSession::SessionHandle(std::optional<HINTERNET> value) {
    return TakeHandle(sessionHandle, value);
}

HINTERNET HttpSession::ConnectHandle(std::optional<HINTERNET> value) {
    return TakeHandle(connectHandle, value);
}

HINTERNET HttpSession::RequestHandle(std::optional<HINTERNET> value) {
    return TakeHandle(requestHandle, value);
}

void HttpSession::SetDefaultHeaders(int enabled) {
    defaultHeadersEnabled = enabled;
}

void HttpSession::SetCookieMode(int mode) {
    // Example: SetCookieMode(3) or SetCookieMode(-1) both give 0, WinHTTP's own cookies.
    cookieMode = (mode >= 0 && mode <= maxCookieMode) ? mode : 0;
}

void HttpSession::SetFollowRedirects(int follow) {
    // Only the low bit counts: follow 1 gives 0 (redirects followed), while 0 or 2 gives 1.
    redirectsDisabled = 1 - (follow & 1);
}

bool HttpSession::SetTimeouts(int resolveTimeout, int connectTimeout, int sendTimeout,
                              int receiveTimeout) {
    if (sessionHandle == nullptr) return false;
    return WinHttpSetTimeouts(sessionHandle, resolveTimeout, connectTimeout, sendTimeout,
                              receiveTimeout) != 0;
}

bool HttpSession::SetOption(int handleKind, int option, int value, int length) {
    HINTERNET handle = sessionHandle;
    if (handleKind == 1) handle = connectHandle;
    if (handleKind == 2) handle = requestHandle;
    if (handle == nullptr) return false;
    // WinHTTP reads `length` bytes of the one integer held here; more would read past it.
    if (length < 0 || length > static_cast<int>(sizeof(DWORD))) return false;
    DWORD buffer = static_cast<DWORD>(value);
    return WinHttpSetOption(handle, static_cast<DWORD>(option), &buffer,
                            static_cast<DWORD>(length)) != 0;
}

void HttpSession::SetIgnoreCertErrors(int ignore) {
    ignoreCertErrorsPending = ignore == 1 ? 1 : 0;
}
