// A download to a file: fetches URL and writes its body, byte for byte, to FILE; refuses to keep
// a body that arrived shorter than the answer declared.
//   example-download URL FILE
// Exit status 0 when the file holds the whole body; 1 for an answer other than 200 or a body
// cut short; 2 when no answer came or the file could not be written.
#include <cstdio>

#include "http/session.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: example-download URL FILE\n");
        return 2;
    }
    HttpSession session;
    if (!session.Open("GET", argv[1]) || !session.Send()) {
        std::printf("no answer: error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    if (session.GetStatus() != 200) {
        std::printf("status %d: nothing written\n", session.GetStatus());
        return 1;
    }
    const Bytes body = session.GetResponseBody();
    // A body cut short (a reset, a time-out) is what arrived before the failure: compare it with
    // the length the answer declared.
    const Text declared = session.GetResponseHeader("Content-Length");
    if (!declared.empty() && TextToInt(declared) != BytesLength(body)) {
        std::printf("body cut short: %d of %d bytes; nothing written\n", BytesLength(body),
                    TextToInt(declared));
        return 1;
    }
    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file) {
        std::printf("cannot write %s\n", argv[2]);
        return 2;
    }
    const size_t length = static_cast<size_t>(BytesLength(body));
    const bool written = length == 0 || std::fwrite(body.data(), 1, length, file) == length;
    if (std::fclose(file) != 0 || !written) {
        std::printf("cannot write %s\n", argv[2]);
        return 2;
    }
    std::printf("%zu bytes written to %s\n", length, argv[2]);
    return 0;
}
