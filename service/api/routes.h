// The REST interface: the token endpoint and the two recognition endpoints, apart from the
// server that carries the requests.
#pragma once

#include <atomic>
#include <memory>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "service/api/errors.h"
#include "service/api/tokens.h"
#include "service/net/handler.h"
#include "service/plants/plant_classifier.h"
#include "service/plates/plate_reader.h"
#include "service/setup/options.h"

namespace service {

// The service's routes, handed every request by the server; what the handlers share lives
// here, as long as the server.
struct ServiceContext final : RequestHandler {
    ServiceContext(const Options& options, const TokenKey& tokenKey, int workers);

    // A recognition request that passed its token and content type checks.
    bool Heavy(const Request& request) override;
    Response Serve(const Request& request) override;
    Response Refuse(Refusal reason) override;

    std::vector<Client> clients;
    TokenAuthority tokens;
    PlateReader plates;
    PlantClassifier plants;
    // Pictures decoded at once; bounds the memory decoded pixels take.
    std::counting_semaphore<64> decodeSlots;
    std::atomic<long long> nextRequestId{1};
};

// The path of a request target, without the query.
std::string PathOf(const std::string& target);

// The error JSON {"error_code": N, "error_msg": "..."} with its status.
Response ErrorResponse(const ServiceError& error);

}  // namespace service
