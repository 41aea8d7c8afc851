// Fuzzing the service's picture decoding as a recognition request runs it: the header read
// and checked against the size limits, then decoded by OpenCV or Leptonica. Under libFuzzer
// any single allocation over the decoding budget fails the run: a small file must not make the
// decoder ask for more than the largest picture the limits let through.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "service/imaging/image_info.h"
#include "service/imaging/picture.h"

namespace {

// The largest picture allowed, 8192 x 8192, at 8 bytes a pixel (16-bit RGBA), and a margin.
constexpr int budgetMiB = 8192 / 1024 * 8192 / 1024 * 8 + 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The budget as libFuzzer's own limit, added to the command line it is about to parse.
    static std::vector<char*> args;
    static char limit[] = "-malloc_limit_mb=0000000";
    std::snprintf(limit, sizeof limit, "-malloc_limit_mb=%d", budgetMiB);
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, limit);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    service::SilenceImageLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view picture(reinterpret_cast<const char*>(data), size);
    service::ImageInfo info = service::ReadImageInfo(picture);
    if (info.kind == service::ImageKind::Unknown || !service::WithinSizeLimits(info)) return 0;
    service::DecodePicture(picture, info, 2048);
    return 0;
}
