// The failure sequence's servers for failure_compare.sh: writes the authority the TLS servers'
// certificates come from to CA_FILE, prints "endpoints" and the client's arguments on one line,
// and serves until SIGTERM (or ten minutes).
//   failure-servers CA_FILE
#include <csignal>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "tests/http/integration/failure_servers.h"

namespace {
// Longest life, should the script that started it not end it.
constexpr unsigned lifeSeconds = 600;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: failure-servers CA_FILE\n");
        return 2;
    }
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGALRM})
        sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);  // before the servers' threads inherit it

    failuresequence::Servers servers;
    if (!(std::ofstream(argv[1]) << servers.Authority())) return 1;
    const failuresequence::Endpoints& e = servers.Where();
    std::printf("endpoints %s %s %d %s %s %s %s %s %s\n", e.plain.c_str(), e.tls.c_str(),
                e.refusedPort, e.stalled.c_str(), e.tlsStalled.c_str(), e.resetting.c_str(),
                e.tlsResetting.c_str(), e.untrusted.c_str(), e.wrongName.c_str());
    std::fflush(stdout);
    alarm(lifeSeconds);
    int received = 0;
    sigwait(&ending, &received);
    return 0;
}
