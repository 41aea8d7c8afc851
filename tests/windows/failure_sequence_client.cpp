// Runs the failure sequence (tests/http/integration/failure_sequence.h) on one HttpSession and
// prints one line per step, on either platform: through Wine's WinHTTP or through the Linux layer,
// against the servers failure-servers started (failure_compare.sh compares the two).
//   failure-sequence-client PLAIN TLS REFUSED_PORT STALLED TLS_STALLED RESETTING TLS_RESETTING
//                           UNTRUSTED WRONG_NAME
#include <cstdio>
#include <string>

#include "tests/http/integration/failure_sequence.h"

int main(int argc, char** argv) {
    constexpr int endpointCount = 9;
    if (argc != endpointCount + 1) {
        std::fprintf(stderr, "usage: failure-sequence-client the %d endpoints of failure-servers\n",
                     endpointCount);
        return 2;
    }
    failuresequence::Endpoints e;
    e.plain = argv[1];
    e.tls = argv[2];
    e.refusedPort = std::stoi(argv[3]);
    e.stalled = argv[4];
    e.tlsStalled = argv[5];
    e.resetting = argv[6];
    e.tlsResetting = argv[7];
    e.untrusted = argv[8];
    e.wrongName = argv[9];
    HttpSession session;
    failuresequence::Run(session, e, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    return 0;
}
