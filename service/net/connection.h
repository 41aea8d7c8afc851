// One client connection of the HTTPS server: TLS handshake, then requests read, answered
// and written in order, each phase under its own deadline. Shared between the server's
// files only.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/net/handler.h"
#include "service/net/request_head.h"
#include "service/net/worker_pool.h"

namespace service::detail {

class Connection;

// What a connection needs of the server that accepted it.
class ConnectionHost {
  public:
    virtual RequestHandler& Handler() = 0;
    virtual WorkerPool& Workers() = 0;
    // The connection is gone: its place under the limits is free again.
    virtual void Closed(Connection* connection, const boost::asio::ip::address& peer) = 0;
    // A client failed its TLS handshake: line says who and why, for the log.
    virtual void HandshakeFailed(const std::string& line) = 0;

  protected:
    ~ConnectionHost() = default;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
               ConnectionHost& host, boost::asio::ip::address peer);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Start();
    // From any thread: an idle connection closes at once, a busy one after its answer.
    void Stop();
    // From any thread: closes now, whatever the connection is doing.
    void Abort();

    // From any thread: since when (steady clock, in ticks) the connection has gone without
    // completing a request head: since it was accepted while in its handshake, then since the
    // handshake ended or it was last answered. notWaiting while a request is read, worked on
    // or answered: such a connection is never closed for room.
    static constexpr int64_t notWaiting = INT64_MAX;
    int64_t WaitingForHeadSince() const { return waitingSince.load(std::memory_order_relaxed); }
    // From any thread: still in its TLS handshake. A client that sends whole requests spends
    // its wait there, a trickling one after it: those are closed for room first.
    bool Handshaking() const { return handshaking.load(std::memory_order_relaxed); }
    const boost::asio::ip::address& Peer() const { return peer; }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Handshake, Idle, Head, Body, Working, Writing, Closing };

    void LogFailedHandshake(const boost::system::error_code& ec);
    void ReadHead();
    void OnHead(size_t length);
    void ReadBody();
    void Dispatch();
    void Refuse(Refusal reason);
    void Write(Response answer);
    // Milliseconds since the request's first byte; -1 when its request line was never read.
    double Elapsed() const;
    void Shutdown();
    void Linger();
    void Close();

    boost::beast::ssl_stream<boost::beast::tcp_stream> stream;
    ConnectionHost& host;
    boost::asio::ip::address peer;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    boost::beast::http::response<boost::beast::http::string_body> response;
    Phase phase = Phase::Handshake;
    std::atomic<int64_t> waitingSince;
    std::atomic<bool> handshaking{true};
    bool stopping = false;
    bool closed = false;
    // The request in progress.
    size_t scanned = 0;  // bytes of the buffer searched for the head's end
    Clock::time_point headStart;
    Clock::time_point bodyStart;
    unsigned long long bodyBytes = 0;
    std::string method;
    std::string target;
    unsigned version = 11;
    bool keepAlive = true;
    bool headRequest = false;
    bool linger = false;  // after a refusal: what the client still sends is read and dropped
    Clock::time_point lingerEnd;
};

}  // namespace service::detail
