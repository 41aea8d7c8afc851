/*
 * Converts code-page-936 Text to zero-terminated UTF-16 for WinHTTP, and counted UTF-16 units back
 * into Text.
 */
#include "http/detail/wide.h"

namespace http::detail {

WideText::WideText(const Text& t) : wideUnits(TextToWide(t, textCodePage, &unitCount)) {
    if (wideUnits.empty()) unitCount = 0;
}

LPCWSTR WideText::c_str() const {
    static const WCHAR empty[1] = {0};
    return wideUnits.empty() ? empty : reinterpret_cast<LPCWSTR>(wideUnits.data());
}

Text TextFromWide(const WCHAR* p, DWORD units) {
    const int bytes = static_cast<int>(units * sizeof(WCHAR));
    // A zero unit is appended so the conversion stops after exactly `units`.
    return WideToText(ConcatBytes(Bytes(p, bytes), BlankBytes(sizeof(WCHAR))));
}

}  // namespace http::detail
