#include "service/imaging/image_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace service {
namespace {

uint32_t Byte(std::string_view d, size_t i) {
    return static_cast<unsigned char>(d[i]);
}
uint32_t Be16(std::string_view d, size_t i) {
    return Byte(d, i) << 8 | Byte(d, i + 1);
}
uint32_t Le16(std::string_view d, size_t i) {
    return Byte(d, i) | Byte(d, i + 1) << 8;
}
uint32_t Be32(std::string_view d, size_t i) {
    return Be16(d, i) << 16 | Be16(d, i + 2);
}
uint32_t Le32(std::string_view d, size_t i) {
    return Le16(d, i) | Le16(d, i + 2) << 16;
}
uint32_t Le24(std::string_view d, size_t i) {
    return Le16(d, i) | Byte(d, i + 2) << 16;
}

bool StartsWith(std::string_view d, std::string_view prefix) {
    return d.substr(0, prefix.size()) == prefix;
}

// Signature, then the IHDR chunk: length, "IHDR", width, height. Every chunk up to IEND must
// fit in the data: libpng allocates what a chunk's length field claims before reading it, so
// a few bytes could ask for gigabytes. Such a file counts as malformed.
ImageInfo Png(std::string_view d) {
    ImageInfo info{ImageKind::Png};
    if (d.size() < 24 || d.substr(12, 4) != "IHDR") return info;
    for (size_t i = 8; i + 8 <= d.size();) {
        uint64_t length = Be32(d, i);
        if (length > d.size() - i - 8) return info;  // the chunk (its CRC aside) overruns
        if (d.substr(i + 4, 4) == "IEND") break;
        i += 12 + length;
    }
    info.width = Be32(d, 16);
    info.height = Be32(d, 20);
    return info;
}

// Skips a run of data sub-blocks (a length byte, then that many bytes, until a zero length);
// the offset after it, or npos when the data ends first.
size_t SkipSubBlocks(std::string_view d, size_t i) {
    while (i < d.size()) {
        size_t length = Byte(d, i);
        if (length == 0) return i + 1;
        i += 1 + length;
    }
    return std::string_view::npos;
}

// The logical screen size, then every frame's image descriptor up to the trailer or the end
// of the data, for what the decoder will allocate.
ImageInfo Gif(std::string_view d) {
    ImageInfo info{ImageKind::Gif};
    if (d.size() < 10) return info;
    info.width = Le16(d, 6);  // logical screen size
    info.height = Le16(d, 8);
    info.frames = 0;
    if (d.size() < 13) return info;
    uint32_t flags = Byte(d, 10);
    size_t i = 13 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0);
    while (i < d.size() && info.frames <= maxFrames) {
        uint32_t block = Byte(d, i);
        if (block == 0x3B) break;  // trailer
        if (block == 0x21) {       // extension: label, then sub-blocks
            i = i + 2 <= d.size() ? SkipSubBlocks(d, i + 2) : std::string_view::npos;
        } else if (block == 0x2C) {  // image descriptor: position, size, flags
            if (i + 10 > d.size()) break;
            long width = Le16(d, i + 5);
            long height = Le16(d, i + 7);
            ++info.frames;
            info.largestFrameSide = std::max({info.largestFrameSide, width, height});
            info.framePixels += static_cast<unsigned long long>(width) * height;
            uint32_t local = Byte(d, i + 9);
            i += 10 + ((local & 0x80) ? 3u << ((local & 7) + 1) : 0);
            i = i + 1 <= d.size() ? SkipSubBlocks(d, i + 1) : std::string_view::npos;  // LZW
        } else {
            break;  // not a GIF block: the decoder stops here too
        }
        if (i == std::string_view::npos) break;
    }
    return info;
}

ImageInfo Bmp(std::string_view d) {
    ImageInfo info{ImageKind::Bmp};
    if (d.size() < 26) return info;
    uint32_t headerSize = Le32(d, 14);
    if (headerSize == 12) {  // OS/2 core header: 16-bit sizes
        info.width = Le16(d, 18);
        info.height = Le16(d, 20);
    } else if (headerSize >= 40) {
        info.width = static_cast<int32_t>(Le32(d, 18));
        info.height = std::labs(static_cast<int32_t>(Le32(d, 22)));  // negative: top-down
    }
    return info;
}

// The orientation tag (0x0112) of an EXIF block: "Exif", two zero bytes, then a TIFF
// header and its first directory. 0 when absent or malformed.
int ExifOrientation(std::string_view exif) {
    if (exif.size() < 14 || exif.substr(0, 6) != std::string_view("Exif\0\0", 6)) return 0;
    std::string_view tiff = exif.substr(6);
    bool little = tiff.substr(0, 2) == "II";
    if (!little && tiff.substr(0, 2) != "MM") return 0;
    auto u16 = [&](size_t i) { return little ? Le16(tiff, i) : Be16(tiff, i); };
    auto u32 = [&](size_t i) { return little ? Le32(tiff, i) : Be32(tiff, i); };
    if (u16(2) != 42) return 0;
    size_t directory = u32(4);
    if (directory > tiff.size() || tiff.size() - directory < 2) return 0;
    size_t entries = u16(directory);
    for (size_t e = 0; e < entries; ++e) {
        size_t at = directory + 2 + e * 12;
        if (at + 12 > tiff.size()) return 0;
        if (u16(at) != 0x0112) continue;
        uint32_t value = u16(at + 8);  // one SHORT, first in the value field
        return u16(at + 2) == 3 && u32(at + 4) == 1 && value >= 1 && value <= 8 ? int(value) : 0;
    }
    return 0;
}

// Walks the marker segments up to the scan: the first start-of-frame holds the size, the
// first EXIF block with an orientation tag gives the orientation (the tool's reader gives the
// same answers).
ImageInfo Jpeg(std::string_view d) {
    ImageInfo info{ImageKind::Jpeg};
    bool sized = false, oriented = false;
    size_t i = 2;
    while (i + 4 <= d.size()) {
        if (Byte(d, i) != 0xFF) return info;
        uint32_t marker = Byte(d, i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length field
            i += 2;
            continue;
        }
        uint32_t length = Be16(d, i + 2);
        if (length < 2) return info;
        bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame && !sized) {
            if (i + 9 > d.size()) return info;
            info.height = Be16(d, i + 5);
            info.width = Be16(d, i + 7);
            sized = true;
        }
        if (marker == 0xD9 || marker == 0xDA) break;  // end, or the scan
        if (marker == 0xE1 && !oriented && i + 2 + length <= d.size()) {
            int orientation = ExifOrientation(d.substr(i + 4, length - 2));
            if (orientation != 0) info.orientation = orientation, oriented = true;
        }
        i += 2 + length;
    }
    return info;
}

ImageInfo Webp(std::string_view d) {
    ImageInfo info{ImageKind::Webp};
    if (d.size() < 30) return info;
    std::string_view chunk = d.substr(12, 4);
    if (chunk == "VP8X") {  // canvas size minus one, 24 bits each
        info.width = Le24(d, 24) + 1;
        info.height = Le24(d, 27) + 1;
    } else if (chunk == "VP8 ") {  // key frame header: start code, then 14-bit sizes
        if (Byte(d, 23) != 0x9D || Byte(d, 24) != 0x01 || Byte(d, 25) != 0x2A) return info;
        info.width = Le16(d, 26) & 0x3FFF;
        info.height = Le16(d, 28) & 0x3FFF;
    } else if (chunk == "VP8L") {  // signature byte, then 14-bit sizes minus one
        if (Byte(d, 20) != 0x2F) return info;
        uint32_t bits = Le32(d, 21);
        info.width = (bits & 0x3FFF) + 1;
        info.height = ((bits >> 14) & 0x3FFF) + 1;
    }
    return info;
}

}  // namespace

bool WithinSizeLimits(const ImageInfo& info) {
    auto inRange = [](long side) { return side >= minPictureSide && side <= maxPictureSide; };
    if (!inRange(info.width) || !inRange(info.height)) return false;
    if (info.kind != ImageKind::Gif) return true;
    return info.frames <= maxFrames && info.largestFrameSide <= maxPictureSide &&
           info.framePixels <= maxFramePixels;
}

ImageInfo ReadImageInfo(std::string_view d) {
    if (StartsWith(d, "\x89PNG\r\n\x1a\n")) return Png(d);
    if (StartsWith(d, "\xFF\xD8\xFF")) return Jpeg(d);
    if (StartsWith(d, "GIF87a") || StartsWith(d, "GIF89a")) return Gif(d);
    if (StartsWith(d, "BM")) return Bmp(d);
    if (StartsWith(d, "RIFF") && d.size() >= 12 && d.substr(8, 4) == "WEBP") return Webp(d);
    return {};
}

}  // namespace service
