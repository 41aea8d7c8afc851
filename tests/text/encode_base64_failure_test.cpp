// EncodeBase64 when the system's encoder fails: the result is empty, never a buffer the encoder
// did not fill. The program's own CryptBinaryToStringA stands in for the platform's (the native
// build links the platform statically, so the linker takes this one), failing where a row says.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/winapi.h"
#include "tests/text/printers.h"
#include "text/text.h"

namespace {
bool sizingFails = false;
bool writingFails = false;
constexpr char encodedA[] = "YQ==";  // Base64 of "a"
}  // namespace

BOOL CryptBinaryToStringA(const BYTE*, DWORD, DWORD, LPSTR pszString, DWORD* pcchString) {
    if (!pszString) {
        *pcchString = sizeof encodedA;  // the zero byte included
        return sizingFails ? FALSE : TRUE;
    }
    if (writingFails) {
        std::memset(pszString, 'Z', 2);  // a partial write
        return FALSE;
    }
    std::memcpy(pszString, encodedA, sizeof encodedA);
    *pcchString = sizeof encodedA - 1;
    return TRUE;
}

TEST(EncodeBase64, EmptyWhenTheEncoderFails) {
    struct {
        const char* name;
        bool sizingFails;
        bool writingFails;
        Bytes expected;
    } cases[] = {
        {"both calls succeed", false, false, Bytes(encodedA, sizeof encodedA)},
        {"sizing fails", true, false, Bytes()},
        {"writing fails", false, true, Bytes()},
    };
    for (const auto& row : cases) {
        sizingFails = row.sizingFails;
        writingFails = row.writingFails;
        EXPECT_EQ(EncodeBase64(Bytes("a", 1)), row.expected) << row.name;
    }
}
