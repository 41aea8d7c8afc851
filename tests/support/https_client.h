// An HTTPS client of a local recognition service, as the tool meets it: for the service tests
// and the benchmarks that talk to the service through cpp-httplib.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "service/setup/options.h"

namespace servicetest {

// A client of the service on 127.0.0.1:port that verifies the service's certificate against
// `authority` (its CA file). TCP_NODELAY as libcurl and curl set it: httplib writes a request's
// head and body apart, and without it the body's last segment waits for the service's delayed
// ACK, about 40 ms a request.
inline std::unique_ptr<httplib::SSLClient> HttpsClient(int port, const std::string& authority,
                                                       int timeoutSeconds = 120) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(authority.c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(timeoutSeconds, 0);
    client->set_write_timeout(timeoutSeconds, 0);
    client->set_tcp_nodelay(true);
    return client;
}

// The token request of the service's built-in client (the tool's), as a request target.
inline std::string BuiltInTokenTarget() {
    return std::string("/oauth/2.0/token?grant_type=client_credentials&client_id=") +
           service::builtInClientId + "&client_secret=" + service::builtInClientSecret;
}

// A token for the built-in client through client; empty when the service gives none.
inline std::string BuiltInToken(httplib::SSLClient& client) {
    auto answer = client.Post(BuiltInTokenTarget(), "", "application/x-www-form-urlencoded");
    if (!answer || answer->status != 200) return "";
    auto json = nlohmann::json::parse(answer->body, nullptr, false);
    return json.is_object() ? json.value("access_token", "") : "";
}

}  // namespace servicetest
