/*
 * Runs the one-connection loopback server: the constructor binds port 0 on the chosen family's
 * loopback address, reads back the port the system picked and starts a thread that serves a single
 * connection, and the destructor shuts the listener down and joins that thread.
 */
#include "tests/platform/integration/head_answer_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testclient {

HeadAnswerServer::HeadAnswerServer(Family family, Answer answer) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == Family::ipv4) {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        length = sizeof *address;
    }
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    listener = socket(storage.ss_family, SOCK_STREAM, 0);
    // Any failing step returns with port still 0 and no thread started, which Port() then reports.
    if (listener < 0 || bind(listener, address, length) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, address, &length) != 0) {
        return;
    }
    port = ntohs(family == Family::ipv4 ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    thread = std::thread([this, answer] { Serve(answer); });
}

HeadAnswerServer::~HeadAnswerServer() {
    // Shutting the listener down first lets an accept that is still waiting return, so the join
    // does not hang when no client came.
    shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
}

void HeadAnswerServer::Serve(const Answer& answer) {
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    std::string head;
    char byte;
    // Reads one byte at a time, so nothing past the blank line is taken before the answer goes
    // out.
    while (head.find("\r\n\r\n") == std::string::npos && read(connection, &byte, 1) == 1)
        head += byte;
    const std::string bytes = answer(head);
    if (write(connection, bytes.data(), bytes.size()) >= 0) {
        timeval limit{10, 0};  // far beyond the test's time, short of its time-out
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char dropped[65536];
        while (read(connection, dropped, sizeof dropped) > 0) {
        }
    }
    close(connection);
}

}  // namespace testclient
