// Picture kinds the service reads, and their dimensions taken from the file header alone,
// so that a picture is measured before anything is decoded.
#pragma once

#include <string_view>

namespace service {

enum class ImageKind { Unknown, Jpeg, Png, Gif, Bmp, Webp };

struct ImageInfo {
    ImageKind kind = ImageKind::Unknown;
    long width = 0;  // 0 when the header is cut short or malformed
    long height = 0;
    // How the stored pixels are turned for viewing: the EXIF orientation of JPEG pictures
    // (1 upright, 3 upside down, 6 and 8 turned a quarter, 2, 4, 5 and 7 mirrored).
    int orientation = 1;
    // What the decoder will allocate: GIF decoders make every frame at its own size, which
    // the logical screen size above does not bound. Other kinds: one frame, the picture.
    long frames = 1;
    long largestFrameSide = 0;
    unsigned long long framePixels = 0;  // of every frame together
};

// Pictures must be this size a side: smaller hold nothing to read, larger cost too much.
inline constexpr long minPictureSide = 15;
inline constexpr long maxPictureSide = 8192;
// Frames of a GIF, and the pixels of all of them: no more than one largest picture.
inline constexpr long maxFrames = 100;
inline constexpr unsigned long long maxFramePixels =
    static_cast<unsigned long long>(maxPictureSide) * maxPictureSide;

// True when the sizes the header declares are inside the limits: each side of the picture,
// every frame's sides, the number of frames and their pixels together. Checked before any
// decoding, so that a small file cannot make the decoder allocate without bound.
bool WithinSizeLimits(const ImageInfo& info);

// Recognises the kind by its signature and reads the dimensions from the header.
ImageInfo ReadImageInfo(std::string_view data);

}  // namespace service
