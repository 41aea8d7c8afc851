// What the network core hands each request to: the server reads and writes HTTP, a handler
// decides the answers. The core knows nothing of tokens, pictures or recognition.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace service {

// Largest request body read: a picture of 8 MiB, Base64 (4/3) and percent-encoded
// (3 bytes a character) as the tool sends it.
inline constexpr size_t maxBody = 32 * 1024 * 1024;

// A request as a handler sees it, read whole.
struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string contentType;
    std::string authorization;
    std::string body;
    // Every Content-Encoding field's value, joined by commas; empty when none is sent.
    std::string contentEncoding;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
    std::string body;                                          // JSON
};

// Why the network core refused a request without handing it over.
enum class Refusal { Malformed, HeaderTooLarge, TargetTooLong, BodyTooLarge, Busy, Internal };

class RequestHandler {
  public:
    // As soon as a request's head is complete, before any of its body is read (request.body
    // empty): an answer that needs no body (a bad token, say), or nothing to read the body
    // and go on. After an early answer the connection is closed, what the client still sends
    // read and dropped.
    virtual std::optional<Response> BeforeBody(const Request& head) = 0;
    // True for requests whose work is slow (a picture to read): they run on the worker pool,
    // the others on the I/O thread that read them.
    virtual bool Heavy(const Request& request) = 0;
    // Answers one request; may throw, which is answered as Refusal::Internal.
    virtual Response Serve(const Request& request) = 0;
    // The answer to a request the core refused.
    virtual Response Refuse(Refusal reason) = 0;

  protected:
    ~RequestHandler() = default;
};

}  // namespace service
