// The service's request parsing (heads, forms, tokens), picture header reading and plate
// rules.
#include <gtest/gtest.h>

#include <string>

#include "app/toolkit/exif.h"
#include "service/api/form.h"
#include "service/api/tokens.h"
#include "service/imaging/image_info.h"
#include "service/net/request_head.h"
#include "service/plates/plate_rules.h"
#include "service/setup/options.h"

namespace service {
namespace {

// Each case gives the text, whether DecodeBase64 must accept it, and the bytes it must yield. Two
// symbols carry 12 bits, enough for one byte, so "YQ" gives "a". One symbol carries only 6 bits,
// so "Y" is refused.
TEST(DecodeBase64, FollowsTheStandardAlphabetAndPadding) {
    struct {
        const char* text;
        bool valid;
        std::string bytes;
    } cases[] = {
        {"YQ==", true, "a"},
        {"YWI=", true, "ab"},
        {"YWJj", true, "abc"},
        {"YQ", true, "a"},            // padding left out
        {"YW\r\nJj", true, "abc"},    // line breaks skipped
        {"a b/", true, "k\xE6\xFF"},  // a blank is an unescaped "+"
        {"", true, ""},
        {"Y", false, ""},         // one symbol holds no byte
        {"YQ=", false, ""},       // padding must complete the group
        {"YQ==YQ==", false, ""},  // data after padding
        {"YW-j", false, ""},      // URL-safe alphabet is not standard Base64
        {"YW%4A", false, ""},     // an escape that was not decoded
        {"=", false, ""},
        {"====", false, ""},
    };
    for (const auto& c : cases) {
        // An empty optional is the refusal; there is no separate error value.
        std::optional<std::string> decoded = DecodeBase64(c.text);
        EXPECT_EQ(decoded.has_value(), c.valid) << c.text;
        // Bytes are compared only when both sides agree the text is valid, so a validity mismatch
        // is reported once and not twice.
        if (decoded && c.valid) {
            EXPECT_EQ(*decoded, c.bytes) << c.text;
        }
    }
}

TEST(ParseForm, DecodesPercentEscapesAndPlus) {
    // The empty piece between "&&" yields no field, so five pieces give four. "flag" has no "="
    // and gets an empty value. "%G1" and the cut-off "%4" are not valid escapes.
    FormFields fields = ParseForm("image=%59%57%4A%6A&a+b=c%2Bd&flag&&bad=%G1%4");
    // ASSERT rather than EXPECT, because the indexing below needs four fields to exist.
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>("image", "YWJj")));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>("a b", "c+d")));
    EXPECT_EQ(fields[2], (std::pair<std::string, std::string>("flag", "")));
    // Escapes that are not "%" and two hex digits pass through exactly as written, with no
    // failure.
    EXPECT_EQ(fields[3], (std::pair<std::string, std::string>("bad", "%G1%4")));
    // QueryOf takes what follows "?" and stops before "#". A target with no "?" gives an empty
    // query.
    EXPECT_EQ(QueryOf("/p?x=1&y=2#f"), "x=1&y=2");
    EXPECT_EQ(QueryOf("/p"), "");
}

// Builds only the PNG signature and an IHDR chunk: a length of 13, the type, big-endian width and
// height, and 5 zero bytes for the rest of the IHDR data. There is no CRC and no pixel data, so
// ReadImageInfo can report a size only from the header.
std::string Png(uint32_t w, uint32_t h) {
    std::string d = "\x89PNG\r\n\x1a\n";
    d += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : {w, h}) {
        // Most significant byte first. For example, 9000 = 0x2328 is written as 00 00 23 28.
        for (int shift = 24; shift >= 0; shift -= 8)
            d += char((v >> shift) & 0xFF);
    }
    return d + std::string(5, '\0');
}

TEST(ReadImageInfo, TakesKindAndSizeFromTheHeader) {
    // The APP0 segment's length of 4 covers its own two length bytes and two payload bytes. The
    // SOF0 stores precision 8, then height 0x012C = 300, then width 0x0258 = 600. Height comes
    // before width, so the expected values are swapped from the byte order.
    std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00", 8) +     // APP0
                       std::string("\xFF\xC0\x00\x11\x08\x01\x2C\x02\x58", 9);  // 600 x 300
    // The logical screen size follows "GIF89a" little-endian: 0x0140 = 320 wide, 0x00F0 = 240
    // high.
    std::string gif = std::string("GIF89a\x40\x01\xF0\x00", 10);                // 320 x 240
    // After "BM" and 12 more file-header bytes comes the info header size 40 (0x28), then width 16
    // and height 0xFFFFFFF0. Read as signed, the height is -16, a top-down picture, and the
    // expected height is its magnitude, 16.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) +
                      std::string("\x10\0\0\0\xF0\xFF\xFF\xFF", 8);  // 16 x -16 (top-down)
    // The VP8X chunk holds canvas width minus one and height minus one in 24 little-endian bits
    // each: 0x00027F + 1 = 640 and 0x0001DF + 1 = 480.
    std::string webp = "RIFF" + std::string(4, '\0') + "WEBPVP8X" + std::string(8, '\0') +
                       std::string("\x7F\x02\x00\xDF\x01\x00", 6);  // 640 x 480
    // A header cut short still yields its kind, with width and height 0. Text and empty input give
    // Unknown.
    struct {
        const char* name;
        std::string data;
        ImageKind kind;
        long width, height;
    } cases[] = {
        {"png", Png(9000, 20), ImageKind::Png, 9000, 20},
        {"png cut short", Png(10, 10).substr(0, 20), ImageKind::Png, 0, 0},
        {"jpeg", jpeg, ImageKind::Jpeg, 600, 300},
        {"jpeg without frame", jpeg.substr(0, 8), ImageKind::Jpeg, 0, 0},
        {"gif", gif, ImageKind::Gif, 320, 240},
        {"bmp", bmp, ImageKind::Bmp, 16, 16},
        {"webp", webp + std::string(4, '\0'), ImageKind::Webp, 640, 480},
        {"text", "hello, world", ImageKind::Unknown, 0, 0},
        {"empty", "", ImageKind::Unknown, 0, 0},
    };
    for (const auto& c : cases) {
        ImageInfo info = ReadImageInfo(c.data);
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.width, c.width) << c.name;
        EXPECT_EQ(info.height, c.height) << c.name;
    }
}

// A JPEG of the given segments (marker, payload) after its start, then a frame and a scan.
std::string Jpeg(const std::vector<std::pair<unsigned char, std::string>>& segments) {
    // Starts with the SOI marker. Each segment is then written as FF, its marker, a big-endian
    // length and the payload.
    std::string jpeg("\xFF\xD8", 2);
    for (const auto& [marker, payload] : segments) {
        // The JPEG length field counts its own two bytes. A 4-byte "JFIF" payload is therefore
        // stored as length 6.
        size_t length = payload.size() + 2;
        jpeg += {'\xFF', char(marker), char(length >> 8), char(length & 0xFF)};
        jpeg += payload;
    }
    // A minimal SOS marker (length 2) ends the segments, as a scan would in a real file.
    return jpeg + std::string("\xFF\xDA\x00\x02", 4);
}

// An EXIF block with one directory entry: tag, type, count and a SHORT value, in the byte
// order given (little endian "II", else "MM").
std::string Exif(bool little, unsigned tag, unsigned type, unsigned count, unsigned value) {
    // Two bytes in the chosen order. For example, 42 becomes 2A 00 little-endian and 00 2A
    // big-endian.
    auto u16 = [little](unsigned v) {
        return little ? std::string{char(v & 0xFF), char(v >> 8)}
                      : std::string{char(v >> 8), char(v & 0xFF)};
    };
    // Four bytes made of two 16-bit halves, with the low half first when little-endian.
    auto u32 = [&](unsigned v) {
        return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    };
    // After "Exif\0\0" come the TIFF header (byte order, 42, and first-directory offset 8, just
    // past that header) and an entry count of 1. The 12-byte entry holds tag, type, count and a
    // SHORT padded to four bytes, and a next-directory offset of 0 ends the block. Tag 0x112 is
    // EXIF Orientation, type 3 is SHORT and 4 is LONG.
    return std::string("Exif\0\0", 6) + (little ? "II" : "MM") + u16(42) + u32(8) + u16(1) +
           u16(tag) + u16(type) + u32(count) + u16(value) + u16(0) + u32(0);
}

// The service and the tool each read the EXIF orientation (the service may not use the tool's
// code): one table, the same answers. 0: none, which the service takes as upright (1).
TEST(ExifOrientation, TheServiceAndTheToolGiveTheSameAnswers) {
    // The SOF payload: precision 8, height 0x0020 = 32, width 0x0040 = 64, then component data.
    const std::string frame("\x08\x00\x20\x00\x40\x03\x01\x11\x00", 9);  // 64 x 32
    // The marker bytes for APP1 (where EXIF lives), APP0 and SOF0.
    const unsigned char app1 = 0xE1, app0 = 0xE0, sof = 0xC0;
    // Orientation counts only when it is a single SHORT in 1..8. An APP1 after the frame is still
    // read. Of two APP1 blocks, the first that holds an orientation wins, and an APP1 holding only
    // "Exif" is passed over.
    struct {
        const char* name;
        std::string jpeg;
        int orientation;
    } cases[] = {
        {"no EXIF", Jpeg({{app0, "JFIF"}, {sof, frame}}), 0},
        {"turned right, little endian", Jpeg({{app1, Exif(true, 0x112, 3, 1, 6)}, {sof, frame}}),
         6},
        {"turned left, big endian", Jpeg({{app1, Exif(false, 0x112, 3, 1, 8)}, {sof, frame}}), 8},
        {"upright said", Jpeg({{app1, Exif(true, 0x112, 3, 1, 1)}, {sof, frame}}), 1},
        {"no orientation tag", Jpeg({{app1, Exif(true, 0x110, 3, 1, 6)}, {sof, frame}}), 0},
        {"value out of range", Jpeg({{app1, Exif(true, 0x112, 3, 1, 9)}, {sof, frame}}), 0},
        {"not a SHORT", Jpeg({{app1, Exif(true, 0x112, 4, 1, 6)}, {sof, frame}}), 0},
        {"two values", Jpeg({{app1, Exif(true, 0x112, 3, 2, 6)}, {sof, frame}}), 0},
        {"after the frame", Jpeg({{sof, frame}, {app1, Exif(false, 0x112, 3, 1, 3)}}), 3},
        {"the first of two",
         Jpeg({{app1, Exif(true, 0x112, 3, 1, 5)}, {app1, Exif(true, 0x112, 3, 1, 7)}}), 5},
        {"an empty one first", Jpeg({{app1, "Exif"}, {app1, Exif(true, 0x112, 3, 1, 7)}}), 7},
        {"cut short", Jpeg({{app1, Exif(true, 0x112, 3, 1, 6)}}).substr(0, 20), 0},
    };
    for (const auto& c : cases) {
        // The tool's reader takes raw bytes and a length, while the service's reader takes the
        // string.
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.jpeg.data());
        EXPECT_EQ(toolkit::ExifOrientation(bytes, c.jpeg.size()), c.orientation) << c.name;
        // The service maps the tool's 0, meaning no orientation, to 1, so both readers are checked
        // against one table.
        EXPECT_EQ(ReadImageInfo(c.jpeg).orientation, c.orientation == 0 ? 1 : c.orientation)
            << c.name;
    }
}

// Blue expects the province sign, an office letter and five more characters. Green expects six
// after the letter, with D or F first or last. Unknown colour accepted the green form here. I, O,
// lower case, a digit as the office letter, a sign outside the provinces, and the wrong length are
// all refused.
TEST(PlateRules, AcceptOnlyValidNumbers) {
    struct {
        const char* number;
        PlateColor color;
        bool valid;
    } cases[] = {
        {"京A12345", PlateColor::Blue, true},    {"粤BD1234", PlateColor::Blue, true},
        {"京A12345", PlateColor::Green, false},  // green plates have six after the letter
        {"沪AD12345", PlateColor::Green, true},  // small new-energy: D or F first
        {"沪A12345F", PlateColor::Green, true},  // large new-energy: D or F last
        {"沪A1234F5", PlateColor::Green, false}, {"沪AD12345", PlateColor::Unknown, true},
        {"京I12345", PlateColor::Blue, false},  // no I
        {"京O12345", PlateColor::Blue, false},  // no O
        {"京112345", PlateColor::Blue, false},  // the office letter is a letter
        {"京A1234", PlateColor::Blue, false},    {"京A123456", PlateColor::Blue, false},
        {"中A12345", PlateColor::Blue, false},  // no province
        {"京a12345", PlateColor::Blue, false},   {"", PlateColor::Unknown, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPlateNumber(c.number, c.color), c.valid) << c.number;
    }
}

TEST(Options, ListenAddressAndClients) {
    struct {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8443", true, "127.0.0.1", 8443},
        {"localhost:0", true, "localhost", 0},
        {"[::1]:9000", true, "::1", 9000},
        {"::1:9000", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {":80", false, "", 0},
        {"host:8x", false, "", 0},
    };
    // The host and port are checked only when the text is accepted; a refused text may leave them
    // in any state.
    for (const auto& c : cases) {
        std::string host;
        int port = -1;
        EXPECT_EQ(ParseListenAddress(c.text, host, port), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    std::string error;
    // A client is split at its first colon, so "c:d:e" gives the secret "d:e".
    auto options =
        ParseOptions({"--client", "a:b", "--client", "c:d:e", "--state-dir", "/x"}, error);
    ASSERT_TRUE(options);
    ASSERT_EQ(options->clients.size(), 2u);
    EXPECT_EQ(options->clients[1].secret, "d:e");
    // --cert without --key is refused. This is why later tests pass both together.
    EXPECT_FALSE(ParseOptions({"--cert", "c.pem"}, error));  // --key missing
    EXPECT_FALSE(ParseOptions({"--client", "nosecret"}, error));
    EXPECT_FALSE(ParseOptions({"--listen"}, error));
    // Without --client, the client list starts with the built-in client, and the port defaults to
    // 8443.
    auto defaults = ParseOptions({"--state-dir", "/x"}, error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->clients[0].id, builtInClientId);
    EXPECT_EQ(defaults->port, 8443);
}

TEST(Options, TokenKeyFilesKeepTheirOrderAndThreadsTheirBounds) {
    std::string error;
    // The first key signs: the order given is the order kept.
    auto keys = ParseOptions(
        {"--state-dir", "/x", "--token-key-file", "new", "--token-key-file", "old"}, error);
    ASSERT_TRUE(keys) << error;
    EXPECT_EQ(keys->tokenKeyFiles, (std::vector<std::string>{"new", "old"}));
    // At most two key files are accepted. --threads must be all digits within 1..256, and an
    // option missing its value is refused.
    struct {
        std::vector<std::string> args;
        bool valid;
    } cases[] = {
        {{"--token-key-file", "a", "--token-key-file", "b", "--token-key-file", "c"}, false},
        {{"--token-key-file"}, false},
        {{"--threads", "0"}, false},
        {{"--threads", "1"}, true},
        {{"--threads", "256"}, true},
        {{"--threads", "257"}, false},
        {{"--threads", "2x"}, false},
    };
    for (const auto& c : cases) {
        // Each case is parsed with --state-dir added, so it is judged only by the arguments it
        // adds.
        std::vector<std::string> args{"--state-dir", "/x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ParseOptions(args, error).has_value(), c.valid)
            << ::testing::PrintToString(c.args);
    }
}

// Every option the service takes, with a value it accepts: each must parse and be told of in
// --help and in the manual page, which are made from the parser's own table.
TEST(Options, EveryOptionIsAcceptedAndDocumented) {
    // The list holds one value each option accepts. nullptr marks the flags that take no value.
    const struct {
        const char* name;
        const char* value;  // nullptr: no value
    } accepted[] = {
        {"--listen", "127.0.0.1:1"},
        {"--state-dir", "/x"},
        {"--client", "a:b"},
        {"--clients-file", "f"},
        {"--cert", "c.pem"},
        {"--key", "k.pem"},
        {"--token-lifetime", "60"},
        {"--token-key-file", "t"},
        {"--threads", "2"},
        {"--max-connections", "10"},
        {"--max-per-address", "5"},
        {"--max-wait", "0"},
        {"--queue-memory", "64"},
        {"--exit-idle", "0"},
        {"--plate-model", "p.onnx"},
        {"--plant-model", "q.onnx"},
        {"--plate-finder-model", "f.onnx"},
        {"--help", nullptr},
        {"-h", nullptr},
    };
    const std::string usage = UsageText();
    const std::string manual = ManualOptions();
    std::string error;
    for (const auto& option : accepted) {
        // --cert and --key are passed together in every run, since --cert alone is refused.
        std::vector<std::string> args{"--state-dir", "/x", "--cert", "c", "--key", "k"};
        args.push_back(option.name);
        if (option.value != nullptr) args.push_back(option.value);
        EXPECT_TRUE(ParseOptions(args, error)) << option.name << ": " << error;
        EXPECT_NE(usage.find(option.name), std::string::npos) << option.name;
        // The manual is roff text, where each "-" is written "\-". The name is escaped the same
        // way before it is searched for.
        std::string roff;
        for (const char* c = option.name; *c != '\0'; ++c)
            roff += *c == '-' ? "\\-" : std::string(1, *c);
        EXPECT_NE(manual.find(roff), std::string::npos) << option.name;
    }
    // And the table holds no option this list does not know (-h is --help's short form).
    EXPECT_EQ(OptionTableEnd() - OptionTableBegin(), std::size(accepted) - 1);
    EXPECT_FALSE(ParseOptions({"--state-dir", "/x", "--unknown"}, error));
}

std::string Head(const std::string& fields, const std::string& target = "/t") {
    // Each field must end in CRLF. The final CRLF closes the head.
    return "POST " + target + " HTTP/1.1\r\n" + fields + "\r\n";
}

TEST(RequestHead, RefusesWhatRfc9112Forbids) {
    // Holds 100 fields, X-0 to X-99. Dropping the first line leaves Host plus 99, which is 100
    // fields and accepted. Host plus all 100 makes 101, which is too large.
    std::string manyFields;
    for (int i = 0; i < 100; ++i)
        manyFields += "X-" + std::to_string(i) + ": 1\r\n";
    // A Content-Length repeated with the same value is accepted, but differing values or a length
    // mixed with chunked are Malformed. The target may be exactly maxTarget characters ("/" plus
    // maxTarget - 1).
    struct {
        const char* name;
        std::string head;
        HeadVerdict verdict;
    } cases[] = {
        {"plain", Head("Host: a\r\nContent-Length: 5\r\n"), HeadVerdict::Ok},
        {"chunked", Head("Host: a\r\nTransfer-Encoding: chunked\r\n"), HeadVerdict::Ok},
        {"same length twice", Head("Host: a\r\nContent-Length: 5\r\nContent-Length: 5\r\n"),
         HeadVerdict::Ok},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", HeadVerdict::Ok},
        {"100 fields", Head("Host: a\r\n" + manyFields.substr(manyFields.find('\n') + 1)),
         HeadVerdict::Ok},
        {"101 fields", Head("Host: a\r\n" + manyFields), HeadVerdict::TooLarge},
        {"length and chunked",
         Head("Host: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
         HeadVerdict::Malformed},
        {"chunked and length",
         Head("Host: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
         HeadVerdict::Malformed},
        {"two lengths", Head("Host: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n"),
         HeadVerdict::Malformed},
        {"length not a number", Head("Host: a\r\nContent-Length: +5\r\n"), HeadVerdict::Malformed},
        {"coding other than chunked", Head("Host: a\r\nTransfer-Encoding: gzip\r\n"),
         HeadVerdict::Malformed},
        {"chunked twice",
         Head("Host: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
         HeadVerdict::Malformed},
        {"blank before the colon", Head("Host: a\r\nContent-Length : 5\r\n"),
         HeadVerdict::Malformed},
        {"obs-fold", Head("Host: a\r\nX-A: 1\r\n 2\r\n"), HeadVerdict::Malformed},
        {"no Host", Head("Content-Length: 0\r\n"), HeadVerdict::Malformed},
        {"two Hosts", Head("Host: a\r\nHost: b\r\n"), HeadVerdict::Malformed},
        {"bare LF", "POST /t HTTP/1.1\nHost: a\r\n\r\n", HeadVerdict::Malformed},
        {"bare CR", "POST /t HTTP/1.1\r\nHost: a\rX: 1\r\n\r\n", HeadVerdict::Malformed},
        {"no colon", Head("Host: a\r\nNoColon\r\n"), HeadVerdict::Malformed},
        {"no version", "POST /t\r\nHost: a\r\n\r\n", HeadVerdict::Malformed},
        {"target of 8 KiB", Head("Host: a\r\n", "/" + std::string(maxTarget - 1, 'a')),
         HeadVerdict::Ok},
        {"target over 8 KiB", Head("Host: a\r\n", "/" + std::string(maxTarget, 'a')),
         HeadVerdict::TargetTooLong},
        {"head over 16 KiB", Head("Host: a\r\nX: " + std::string(maxHeaderBlock, 'a') + "\r\n"),
         HeadVerdict::TooLarge},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckRequestHead(c.head), c.verdict) << c.name;
    // A head cut off at the limit: unfinished request line means the target is too long.
    EXPECT_EQ(OverlongHead("GET /" + std::string(maxHeaderBlock, 'a')), HeadVerdict::TargetTooLong);
    EXPECT_EQ(OverlongHead(Head("X: " + std::string(maxHeaderBlock, 'a'))), HeadVerdict::TooLarge);
}

TEST(Tokens, ValidateThemselvesUnderTheirKeyOnly) {
    // Two keys that differ in their first byte.
    TokenKey key{}, otherKey{};
    otherKey[0] = 1;
    TokenAuthority authority(key, std::chrono::seconds(60));
    std::string token = authority.Issue("client-a");
    ASSERT_FALSE(token.empty());
    std::string client;
    // Check also reports, through the pointer, the client the token was issued to.
    EXPECT_EQ(authority.Check(token, &client), TokenState::Valid);
    EXPECT_EQ(client, "client-a");
    // Two tokens for the same client differ.
    EXPECT_NE(authority.Issue("client-a"), token);  // the random part

    std::string flipped = token;
    // Swaps the middle character for 'B' if it was 'A', otherwise for 'A', so the character
    // changes in every case.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    struct {
        const char* name;
        std::string token;
    } refused[] = {
        {"one character changed", flipped},
        {"cut short", token.substr(0, token.size() - 1)},
        {"longer", token + "A"},
        {"empty", ""},
        {"not Base64url", token.substr(0, token.size() - 2) + "=="},
        {"a line break inside, as forms may have", token.substr(0, 10) + "\n" + token.substr(10)},
        {"padded", token + "=="},
        {"another key", TokenAuthority(otherKey, std::chrono::seconds(60)).Issue("client-a")},
    };
    // Each altered, padded or foreign token reads as Unknown, never as Expired.
    for (const auto& r : refused)
        EXPECT_EQ(authority.Check(r.token), TokenState::Unknown) << r.name;

    // An expired token is recognised as such (a negative lifetime makes one).
    TokenAuthority past(key, std::chrono::seconds(-1));
    // A token from the same key whose lifetime has passed is told apart from an unknown one.
    EXPECT_EQ(authority.Check(past.Issue("client-a")), TokenState::Expired);
}

}  // namespace
}  // namespace service
