// A GET: prints the status, the Content-Type and the body of an answer.
//   example-get URL
// Exit status 0 for a 2xx answer, 1 for any other answer, 2 when no answer came.
#include <cstdio>

#include "http/session.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: example-get URL\n");
        return 2;
    }
    HttpSession session;
    if (!session.Open("GET", argv[1]) || !session.Send()) {
        std::printf("no answer: error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    const int status = session.GetStatus();
    std::printf("status %d %s\n", status, session.GetStatusText().c_str());
    std::printf("content type %s\n", session.GetResponseHeader("Content-Type").c_str());
    // The body, read as UTF-8 and given as code page 936 text.
    std::printf("%s\n", session.GetResponseText().c_str());
    return status >= 200 && status < 300 ? 0 : 1;
}
