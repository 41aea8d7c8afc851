// CryptBinaryToStringA: Base64 against coreutils' base64 tool, line breaking and the sizing
// protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/winapi.h"

namespace {

// Base64 on a single line: NOCRLF leaves out the CRLF that plain CRYPT_STRING_BASE64 writes after
// every 64 characters and at the end.
constexpr DWORD oneLine = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
// Lengths 0 to 300 inclusive are compared with coreutils. 300 bytes encode to 400 characters,
// which is six full 64-character lines and 16 characters of a seventh.
constexpr std::size_t maxTestedLength = 300;

// The two-call protocol callers use: size, then encode into exactly that size.
std::string Encode(const std::string& data, DWORD flags) {
    auto bytes = reinterpret_cast<const BYTE*>(data.data());
    DWORD size = 0;
    // The sizing call passes no output buffer. The size comes back counting the terminating zero,
    // for example 5 for one byte.
    if (!CryptBinaryToStringA(bytes, data.size(), flags, nullptr, &size)) return "<sizing failed>";
    // Filled with '#' so that a missing terminator or a short write shows up in the checks below.
    std::string out(size, '#');
    // length goes in as the buffer size and comes back as the number of characters written without
    // the zero, so success needs length == size - 1.
    DWORD length = size;
    if (!CryptBinaryToStringA(bytes, data.size(), flags, out.data(), &length)) {
        return "<encoding failed>";
    }
    // Each mismatch becomes a marker string, which then fails the caller's EXPECT_EQ with a
    // readable message.
    if (length != size - 1 || out[length] != '\0') return "<wrong length or no terminator>";
    // Drops the terminator so the result can equal coreutils' output.
    out.resize(length);
    return out;
}

// A temporary file, removed when its owner goes.
class TempFile {
  public:
    // mkstemp replaces the XXXXXX and creates the file. The descriptor is closed at once because
    // only the name is used. On failure the path stays empty, which the tests assert against.
    TempFile() {
        char name[] = "/tmp/base64_tests_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        filePath = fd >= 0 ? name : "";
    }
    ~TempFile() {
        // Removes the file only if it was created.
        if (!filePath.empty()) unlink(filePath.c_str());
    }
    // Not copyable, because two owners would both unlink the same path.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return filePath; }
    // Each write reopens the file with "wb", which truncates it, so one file serves every length
    // in turn.
    bool Write(const std::string& data) const {
        FILE* f = fopen(filePath.c_str(), "wb");
        if (f == nullptr) return false;
        bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
        // fclose is checked as well, since buffered bytes may reach the file only when it is
        // closed.
        return fclose(f) == 0 && ok;
    }

  private:
    std::string filePath;
};

// What coreutils' base64 makes of data with the given options.
std::string Coreutils(const TempFile& file, const std::string& data, const char* options) {
    if (!file.Write(data)) return "<cannot write the input>";
    // The options go straight into a shell command such as "base64 -w64 <path>"; -w0 asks for no
    // wrapping, -w64 for 64-character lines ended by LF.
    std::string command = std::string("base64 ") + options + " " + file.Path();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "<cannot run base64>";
    std::string out;
    char chunk[4096];
    std::size_t n;
    // Reads the tool's whole standard output in 4096-byte chunks until fread returns 0.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    // A non-zero exit status replaces whatever was read with a marker, so a failed run never
    // matches.
    if (pclose(pipe) != 0) return "<base64 failed>";
    return out;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Puts a CR before each LF, so coreutils' "YQ==\n" becomes "YQ==\r\n", the line end
// CRYPT_STRING_BASE64 writes.
std::string WithCrLf(const std::string& lines) {
    std::string out;
    for (char c : lines) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(CryptBinaryToStringA, AgreesWithCoreutilsForEveryLengthUpTo300) {
    TempFile file;
    ASSERT_FALSE(file.Path().empty());
    // A fixed seed gives the same random bytes, and so the same failing lengths, on every run.
    std::mt19937 random(4648);
    for (std::size_t length = 0; length <= maxTestedLength; ++length) {
        std::string data(length, '\0');
        // Each byte takes the low 8 bits of the generator's next 32-bit value.
        for (char& c : data)
            c = static_cast<char>(random());
        // Each length is encoded two ways: on one line, checked against -w0, and wrapped every 64
        // characters (48 input bytes), checked against -w64 after its LFs become CRLFs.
        EXPECT_EQ(Encode(data, oneLine), Coreutils(file, data, "-w0")) << "length " << length;
        EXPECT_EQ(Encode(data, CRYPT_STRING_BASE64), WithCrLf(Coreutils(file, data, "-w64")))
            << "length " << length;
    }
}

// Hand-checked encodings: padding for one and two leftover bytes, both of the last two alphabet
// characters, and the exact point where a second line starts.
TEST(CryptBinaryToStringA, KnownValues) {
    const struct {
        std::string data;
        DWORD flags;
        std::string expected;
    } cases[] = {
        {"", oneLine, ""},
        {"a", oneLine, "YQ=="},
        {"ab", oneLine, "YWI="},
        {"abc", oneLine, "YWJj"},
        {"\xFB\xFF\xBF", oneLine, "+/+/"},
        {std::string(99, 'a'), oneLine, Repeat("YWFh", 33)},  // 132 characters, one line
        {"", CRYPT_STRING_BASE64, ""},
        {"a", CRYPT_STRING_BASE64, "YQ==\r\n"},
        {std::string(48, '\0'), CRYPT_STRING_BASE64, std::string(64, 'A') + "\r\n"},
        {std::string(49, '\0'), CRYPT_STRING_BASE64, std::string(64, 'A') + "\r\nAA==\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.data, c.flags), c.expected) << c.data.size() << " bytes";
    }
}

// In the table, n bytes encode to 4 * ceil(n / 3) characters. Line breaks add a CRLF per line of
// up to 64 characters, and the zero adds 1. So 49 bytes wrapped give 64 + 2 + 4 + 2 + 1 = 73, and
// unwrapped 68 + 1 = 69.
TEST(CryptBinaryToStringA, SizingProtocol) {
    const struct {
        const char* what;
        std::size_t length;
        DWORD flags;
        DWORD size;  // the sizing call's answer, terminating zero included
    } cases[] = {
        {"no bytes", 0, oneLine, 1},
        {"one byte", 1, oneLine, 5},
        {"three bytes", 3, oneLine, 5},
        {"four bytes", 4, oneLine, 9},
        {"one line", 48, CRYPT_STRING_BASE64, 67},
        {"a second line", 49, CRYPT_STRING_BASE64, 73},
        {"no line breaks", 49, oneLine, 69},
    };
    for (const auto& c : cases) {
        std::string data(c.length, 'x');
        auto bytes = reinterpret_cast<const BYTE*>(data.data());
        // Preset to a value no row expects, so a sizing call that left size alone would fail.
        DWORD size = 12345;
        ASSERT_TRUE(CryptBinaryToStringA(bytes, c.length, c.flags, nullptr, &size)) << c.what;
        EXPECT_EQ(size, c.size) << c.what;

        // One byte longer than the size and still '#' there, to catch any write past the buffer.
        std::string out(size + 1, '#');
        // A buffer one short of the needed size must fail with ERROR_MORE_DATA and report the
        // needed size in the same variable. For no bytes this is a buffer of 0.
        DWORD tooSmall = size - 1;
        SetLastError(0);
        EXPECT_FALSE(CryptBinaryToStringA(bytes, c.length, c.flags, out.data(), &tooSmall))
            << c.what;
        EXPECT_EQ(GetLastError(), ERROR_MORE_DATA) << c.what;
        EXPECT_EQ(tooSmall, size) << c.what << ": the size needed";

        DWORD exact = size;
        EXPECT_TRUE(CryptBinaryToStringA(bytes, c.length, c.flags, out.data(), &exact)) << c.what;
        EXPECT_EQ(exact, size - 1) << c.what << ": the length without the zero";
        EXPECT_EQ(out[exact], '\0') << c.what;
        EXPECT_EQ(out[size], '#') << c.what << ": nothing written past the size";
    }
}

// The output is null in every row, so only argument checking runs. Each bad flag combination, a
// null size or null data must fail with ERROR_INVALID_PARAMETER.
TEST(CryptBinaryToStringA, RejectsBadArguments) {
    const BYTE data[] = {1, 2, 3};
    DWORD size = 0;
    const struct {
        const char* what;
        const BYTE* data;
        DWORD length;
        DWORD flags;
        DWORD* size;
    } cases[] = {
        {"Base64 with a certificate header (0)", data, 3, 0x0, &size},
        {"no line breaks alone", data, 3, CRYPT_STRING_NOCRLF, &size},
        {"binary", data, 3, 0x2, &size},
        {"Base64 with a request header", data, 3, 0x3, &size},
        {"hexadecimal", data, 3, 0x4, &size},
        {"Base64 with LF line ends", data, 3, 0x80000001, &size},
        {"no size", data, 3, oneLine, nullptr},
        {"no data", nullptr, 3, oneLine, &size},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CryptBinaryToStringA(c.data, c.length, c.flags, nullptr, c.size)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
}

// 0xFFFFFFFF bytes would need 4 * 1431655765 = 5726623060 characters, more than a DWORD can hold.
// The call must fail even though data holds a single byte.
TEST(CryptBinaryToStringA, RejectsAnOutputBeyondADword) {
    const BYTE data[] = {0};
    DWORD size = 0;
    // Only the length is looked at before the size check.
    SetLastError(0);
    EXPECT_FALSE(CryptBinaryToStringA(data, 0xFFFFFFFF, oneLine, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
