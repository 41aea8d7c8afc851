// A failure never breaks an HttpSession: the failure sequence on one session, plain and TLS, and
// Send's retries against a port that refuses the first connection and accepts the next.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/http/integration/failure_sequence.h"
#include "tests/http/integration/failure_servers.h"

namespace {

// The test's authority as the trusted one, for as long as the object lives.
class TrustedAuthority {
  public:
    explicit TrustedAuthority(const std::string& pem) {
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file) {
            std::fputs(pem.c_str(), file);
            std::fclose(file);
        }
        setenv("SSL_CERT_FILE", path.c_str(), 1);
    }
    ~TrustedAuthority() {
        unsetenv("SSL_CERT_FILE");
        std::remove(path.c_str());
    }

  private:
    std::string path = testing::TempDir() + "failure-sequence-ca.pem";
};

TEST(SessionFailureSequence, EveryFailureIsFollowedByRequestsThatSucceed) {
    failuresequence::Servers servers;
    TrustedAuthority trusted(servers.Authority());
    HttpSession session;
    const std::vector<std::string> lines = failuresequence::Run(session, servers.Where());
    const auto& steps = failuresequence::Steps();
    ASSERT_EQ(lines.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(lines[i], std::string(steps[i].name) + ": " + steps[i].expected + "; " +
                                failuresequence::recovered);
    }
}

// ---- A port that refuses the first connection and accepts the next ----
//
// The test's own connect() stands in front of the C library's for the whole program (libcurl's
// calls included) and hands every call on. For the one armed port, once the real connection
// attempt has been refused, it has the port listen: the next attempt is accepted.

std::atomic<int> armedPort{0};
std::atomic<int> listener{-1};  // bound to the armed port, not yet listening
std::atomic<int> attempts{0};

int PortOf(const sockaddr* address, socklen_t length) {
    if (!address || address->sa_family != AF_INET || length < sizeof(sockaddr_in)) return 0;
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    const int result = real(fd, address, length);
    const int error = errno;
    const int port = armedPort.load();
    if (port == 0 || PortOf(address, length) != port) return result;
    if (attempts.fetch_add(1) == 0) {
        // The refusal travels on loopback; wait for it before the port starts to listen.
        if (result == -1 && error == EINPROGRESS) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, 5000);
        }
        ::listen(listener.load(), 4);
    }
    errno = error;
    return result;
}

namespace {

// Longest wait for the connection the session makes, in 100 ms slices.
constexpr int answerSlices = 200;

// Answers one request on `fd` once it listens, until `stop`.
void AnswerOnce(int fd, const std::atomic<bool>& stop) {
    pollfd ready{fd, POLLIN, 0};
    for (int slice = 0; !stop && slice < answerSlices; ++slice) {
        ready.revents = 0;
        if (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN)) break;
        // Until the port listens, poll says POLLHUP at once: wait out the slice instead.
        if (ready.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (stop || !(ready.revents & POLLIN)) return;
    int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, size_t(n));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)!::write(client, answer.data(), answer.size());
    ::close(client);
}

TEST(SessionFailureSequence, SendRetriesUntilThePortAccepts) {
    struct {
        int retries;
        bool sent;
        int attempts;
    } cases[] = {
        {0, false, 1},  // no retry: the refusal is the result
        {2, true, 2},   // refused, then accepted
    };
    for (const auto& row : cases) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
        const int port = ntohs(address.sin_port);
        listener = fd;
        attempts = 0;
        armedPort = port;
        std::atomic<bool> stop{false};
        std::thread server(AnswerOnce, fd, std::cref(stop));

        HttpSession session;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        ASSERT_TRUE(session.Open("GET", url.c_str()));
        const bool sent = session.Send(Text(), 0, row.retries);
        const DWORD error = GetLastError();
        EXPECT_EQ(sent, row.sent) << "retries " << row.retries;
        if (sent) {
            EXPECT_EQ(session.GetStatus(), 200);
            EXPECT_EQ(std::string(session.GetResponseText().c_str()), "ok");
        } else {
            EXPECT_EQ(error, DWORD(ERROR_WINHTTP_CANNOT_CONNECT));
        }
        EXPECT_EQ(attempts.load(), row.attempts) << "retries " << row.retries;
        armedPort = 0;
        stop = true;  // ends a server that waits in vain
        server.join();
        ::close(fd);
    }
}

}  // namespace
