// A server of one connection on a loopback address that answers as soon as the request's head
// is in, then reads and drops whatever else comes (so the client could go on sending) until the
// client closes: for answers before the body, and for the IPv6 loopback address, which the
// scriptable test server does not listen on.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace testclient {

class HeadAnswerServer {
  public:
    // The answer's bytes, made from the request's head (request line through the empty line).
    using Answer = std::function<std::string(const std::string& head)>;
    enum class Family { ipv4, ipv6 };

    HeadAnswerServer(Family family, Answer answer);
    ~HeadAnswerServer();
    HeadAnswerServer(const HeadAnswerServer&) = delete;
    HeadAnswerServer& operator=(const HeadAnswerServer&) = delete;
    // 0 when the server could not listen.
    int Port() const { return port; }

  private:
    void Serve(const Answer& answer);

    int listener = -1;
    int port = 0;
    std::thread thread;
};

}  // namespace testclient
