/*
 * Answers the service's requests, each a POST to one of three exact paths. The token endpoint
 * issues access tokens to configured clients; the plate and plant endpoints read a Base64 picture
 * from a form body. Recognition requests pass AccessError (the query's token, a still-configured
 * client, form content type, no content coding) and then CheckedPicture before any picture work.
 * BeforeBody and Heavy run the same access checks on a request so the caller can refuse it or
 * place it early, while Serve dispatches by path and then by method.
 */
#include "service/api/routes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/api/form.h"
#include "service/imaging/image_info.h"
#include "service/imaging/picture.h"

namespace service {
namespace {

using Json = nlohmann::ordered_json;

// Paths are compared exactly and case-sensitively with the part of the target before '?', so a
// trailing slash or a different case finds no route.
constexpr const char* tokenPath = "/oauth/2.0/token";
constexpr const char* platePath = "/rest/2.0/ocr/v1/license_plate";
constexpr const char* plantPath = "/rest/2.0/image-classify/v1/plant";
constexpr const char* formType = "application/x-www-form-urlencoded";
constexpr const char* tokenScope = "license_plate plant";

// Decoded pictures are brought down to about this size; a plate that is the main subject
// stays far above readable size.
constexpr int decodeSide = 2048;
// Writes compact JSON. Invalid UTF-8 in any string, such as a plate number or a plant name, is
// replaced by U+FFFD rather than making dump throw.
void Answer(Response& res, int status, const Json& body) {
    res.status = status;
    res.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A refusal of coded content says which coding is taken (RFC 9110, section 12.5.3).
void AcceptIdentityOnly(Response& res) {
    res.headers.emplace_back("Accept-Encoding", "identity");
}

void AnswerError(Response& res, const ServiceError& error) {
    if (error.code == codedContent.code) AcceptIdentityOnly(res);
    Answer(res, error.status, Json{{"error_code", error.code}, {"error_msg", error.message}});
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A header value's element without the blanks around it, in lower case.
std::string TrimmedLower(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return Lower(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The media type of the Content-Type header, without parameters, in lower case.
std::string MediaType(const Request& req) {
    // For example, " Application/X-WWW-Form-Urlencoded; charset=UTF-8" gives
    // "application/x-www-form-urlencoded", and an empty header gives an empty type.
    return TrimmedLower(req.contentType.substr(0, req.contentType.find(';')));
}

// True when the content is sent as it is: no Content-Encoding, or only "identity". The
// service decodes no other coding, and reading coded bytes as a form would answer with a
// wrong reason ("image field missing") or read what the client did not mean.
bool Uncoded(const Request& req) {
    const std::string& codings = req.contentEncoding;
    // Walks the comma-separated elements, empty ones included. "identity, ,identity" passes,
    // "identity, gzip" fails at its second element, and an empty header is one empty element and
    // passes. start ends at size + 1, which stops the loop.
    for (size_t start = 0; start <= codings.size();) {
        size_t end = std::min(codings.find(',', start), codings.size());
        std::string coding = TrimmedLower(codings.substr(start, end - start));
        if (!coding.empty() && coding != "identity") return false;
        start = end + 1;
    }
    return true;
}

bool SameSecret(const std::string& a, const std::string& b) {
    // Sizes are compared first. CRYPTO_memcmp then takes the same time wherever the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- token endpoint (RFC 6749, client credentials grant) ----

void NoStore(Response& res) {
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("Pragma", "no-cache");
}

void TokenError(Response& res, int status, const char* error, const char* description) {
    NoStore(res);
    Answer(res, status, Json{{"error", error}, {"error_description", description}});
}

// Client credentials from HTTP Basic authentication (RFC 6749 section 2.3.1): id and
// secret form-encoded, joined by a colon, in Base64.
bool BasicCredentials(const Request& req, std::string& id, std::string& secret) {
    const std::string& header = req.authorization;
    // The scheme name matches in any case but must be followed by exactly one blank. A shorter
    // header simply fails the comparison.
    if (Lower(header.substr(0, 6)) != "basic ") return false;
    std::optional<std::string> decoded = DecodeBase64(header.substr(6));
    if (!decoded) return false;
    size_t colon = decoded->find(':');
    if (colon == std::string::npos) return false;
    // The text is split at the first colon before percent-decoding, so an id holding "%3A" keeps
    // its colon while the secret may hold colons of its own.
    id = PercentDecode(decoded->substr(0, colon));
    secret = PercentDecode(decoded->substr(colon + 1));
    return true;
}

void HandleToken(ServiceContext& context, const Request& req, Response& res) {
    const std::string& body = req.body;
    // The coding check comes first. TokenError does not add Accept-Encoding itself, so it is added
    // here.
    if (!Uncoded(req)) {
        AcceptIdentityOnly(res);
        return TokenError(res, 415, "invalid_request", codedContent.message);
    }
    // Query fields come first, and body fields follow only for a form body; any other body is
    // ignored rather than refused.
    FormFields fields = ParseForm(QueryOf(req.target));
    if (MediaType(req) == formType) {
        FormFields bodyFields = ParseForm(body);
        fields.insert(fields.end(), bodyFields.begin(), bodyFields.end());
    }
    for (const char* name : {"grant_type", "client_id", "client_secret"}) {
        // Fields are counted over the query and body together, so the same parameter in both is
        // refused as repeated, even with equal values.
        if (CountField(fields, name) > 1) {
            return TokenError(res, 400, "invalid_request", "a parameter is repeated");
        }
    }
    std::optional<std::string> grant = FindField(fields, "grant_type");
    if (!grant) return TokenError(res, 400, "invalid_request", "grant_type is missing");
    if (*grant != "client_credentials") {
        return TokenError(res, 400, "unsupported_grant_type",
                          "only client_credentials is supported");
    }
    std::optional<std::string> id = FindField(fields, "client_id");
    std::optional<std::string> secret = FindField(fields, "client_secret");
    std::string basicId, basicSecret;
    bool basic = BasicCredentials(req, basicId, basicSecret);
    // Basic together with a client_id or client_secret field is refused, even when both name the
    // same client.
    if (basic && (id || secret)) {
        return TokenError(res, 400, "invalid_request", "more than one authentication method");
    }
    if (basic) id = basicId, secret = basicSecret;
    bool known = false;
    for (const Client& client : context.clients) {
        // Without both an id and a secret nothing can match, so known stays false. The 401 message
        // only tells whether an id was given.
        known = known || (id && secret && client.id == *id && SameSecret(client.secret, *secret));
    }
    if (!known) {
        if (basic) {
            res.headers.emplace_back("WWW-Authenticate", "Basic realm=\"recognition-service\"");
        }
        return TokenError(res, 401, "invalid_client",
                          id ? "client authentication failed" : "client credentials missing");
    }
    std::string token = context.tokens.Issue(*id);
    // An empty token from Issue is taken as a failure and answered with 500.
    if (token.empty()) return TokenError(res, 500, "server_error", "no random token");
    NoStore(res);
    // access_token first: clients cut it out of the compact text.
    Answer(res, 200,
           Json{{"access_token", token},
                {"token_type", "bearer"},
                {"expires_in", context.tokens.Lifetime().count()},
                {"scope", tokenScope}});
}

// ---- recognition endpoints ----

// The checks both endpoints share, up to a picture whose header is sound. Answers the
// error itself and gives nothing when a check fails.
// True when the client a token was issued to is still one of the service's clients: taking
// a client out of the configuration ends its tokens.
bool KnownClient(const ServiceContext& context, const std::string& id) {
    return std::any_of(context.clients.begin(), context.clients.end(),
                       [&id](const Client& client) { return client.id == id; });
}

// The checks of a recognition request that cost no picture work: the token, the content
// type and its coding.
const ServiceError* AccessError(const ServiceContext& context, const Request& req) {
    // The token is read from the query only, never from the body. The checks run in order, so a
    // bad token is reported before a wrong content type. The result points to a constant from
    // errors.h, or is null when every check passes.
    std::optional<std::string> token = FindField(ParseForm(QueryOf(req.target)), "access_token");
    if (!token || token->empty()) return &tokenMissing;
    std::string clientId;
    switch (context.tokens.Check(*token, &clientId)) {
        case TokenState::Unknown:
            return &tokenUnknown;
        case TokenState::Expired:
            return &tokenExpired;
        case TokenState::Valid:
            break;
    }
    // A valid token of a client since removed from the configuration counts as unknown, not
    // expired.
    if (!KnownClient(context, clientId)) return &tokenUnknown;
    if (MediaType(req) != formType) return &wrongContentType;
    if (!Uncoded(req)) return &codedContent;
    return nullptr;
}

std::optional<std::string> CheckedPicture(ServiceContext& context, const Request& req,
                                          Response& res, ImageInfo& info) {
    const std::string& body = req.body;
    if (const ServiceError* error = AccessError(context, req)) {
        // Each failure writes its error into res and returns nothing through the comma operator,
        // so callers only test the result.
        return AnswerError(res, *error), std::nullopt;
    }
    // The image field is taken from the form body only; a repeated field gives its first value.
    std::optional<std::string> field = FindField(ParseForm(body), "image");
    if (!field) return AnswerError(res, imageMissing), std::nullopt;
    if (field->empty()) return AnswerError(res, imageEmpty), std::nullopt;
    std::optional<std::string> picture = DecodeBase64(*field);
    // The Base64 text is freed before the picture is checked, so two copies of a large image are
    // not held together.
    field.reset();
    if (!picture) return AnswerError(res, imageNotBase64), std::nullopt;
    // Valid Base64 can still decode to nothing, for example a field of only "%0D%0A", and is then
    // reported as empty.
    if (picture->empty()) return AnswerError(res, imageEmpty), std::nullopt;
    info = ReadImageInfo(*picture);
    if (info.kind == ImageKind::Unknown) return AnswerError(res, imageFormat), std::nullopt;
    // A header that is recognised but yields a zero side is reported as undecodable, not as out of
    // range.
    if (info.width == 0 || info.height == 0)
        return AnswerError(res, imageUndecodable), std::nullopt;
    if (!WithinSizeLimits(info)) return AnswerError(res, imageSize), std::nullopt;
    return picture;
}

void HandlePlate(ServiceContext& context, const Request& req, Response& res) {
    ImageInfo info;
    std::optional<std::string> picture = CheckedPicture(context, req, res, info);
    if (!picture) return;
    PlateResult result = context.plates.ReadPicture(*picture, info, decodeSide);
    // Each reader failure maps to one error; only None goes on to build the answer.
    switch (result.failure) {
        case PlateFailure::None:
            break;
        case PlateFailure::Undecodable:
            return AnswerError(res, imageUndecodable);
        case PlateFailure::Unavailable:
            return AnswerError(res, plateReaderUnavailable);
        case PlateFailure::NoPlate:
            return AnswerError(res, noPlate);
    }
    const PlateReading* reading = &*result.reading;
    // request_id advances only for answers that carry a result. Confidence is rounded to three
    // places: 0.98765 gives 987.65, which rounds to 988 and becomes 0.988. The box gives its four
    // corners as [x, y] pairs in stored order.
    Answer(res, 200,
           Json{{"request_id", context.nextRequestId++},
                {"plate",
                 {{"number", reading->number},
                  {"color", ColorName(reading->color)},
                  {"confidence", std::round(reading->confidence * 1000) / 1000},
                  {"box", Json::array({{reading->box[0].x, reading->box[0].y},
                                       {reading->box[1].x, reading->box[1].y},
                                       {reading->box[2].x, reading->box[2].y},
                                       {reading->box[3].x, reading->box[3].y}})}}}});
}

void HandlePlant(ServiceContext& context, const Request& req, Response& res) {
    ImageInfo info;
    std::optional<std::string> picture = CheckedPicture(context, req, res, info);
    if (!picture) return;
    // The picture is decoded at the side that PlantDecodeSide chooses from its header and
    // decodeSide, and the encoded bytes are freed before classifying.
    std::optional<RgbImage> image =
        DecodePicture(*picture, info, PlantDecodeSide(info, decodeSide));
    picture.reset();
    if (!image) return AnswerError(res, imageUndecodable);
    // The model check comes after decoding, so without a model a broken picture still reports
    // undecodable rather than 501.
    if (!context.plants.HasModel()) return AnswerError(res, noPlantModel);
    std::vector<PlantGuess> guesses = context.plants.Classify(*image);
    if (guesses.empty()) return AnswerError(res, internalError);
    Json result = Json::array();
    for (const PlantGuess& guess : guesses) {
        result.push_back({{"name", guess.name}, {"score", guess.score}});
    }
    Answer(res, 200, Json{{"request_id", context.nextRequestId++}, {"result", result}});
}

using Handler = void (*)(ServiceContext&, const Request&, Response&);

// recognition marks the endpoints that need the access checks and may run on the recognition
// workers.
struct Route {
    const char* path;
    Handler handler;
    bool recognition;
};

constexpr Route routeTable[] = {
    {tokenPath, HandleToken, false},
    {platePath, HandlePlate, true},
    {plantPath, HandlePlant, true},
};

const Route* FindRoute(const std::string& path) {
    for (const Route& route : routeTable) {
        if (path == route.path) return &route;
    }
    return nullptr;
}

}  // namespace

ServiceContext::ServiceContext(const Options& options, const TokenKey& tokenKey, int workers)
    : clients(options.clients),
      tokens(tokenKey, std::chrono::seconds(options.tokenLifetime)),
      plates(options.plateModel, options.plateFinderModel, workers),
      plants(options.plantModel) {}

std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

// The requests that will read a picture run on the recognition workers. A recognition
// request refused for its token or content type is answered at once and never waits for a
// worker.
bool ServiceContext::Heavy(const Request& request) {
    // Requires POST, a recognition route and passing access checks. CheckedPicture runs
    // AccessError again in the handler, so the token is judged a second time when the request is
    // served.
    const Route* route = FindRoute(PathOf(request.target));
    return request.method == "POST" && route != nullptr && route->recognition &&
           AccessError(*this, request) == nullptr;
}

std::optional<Response> ServiceContext::BeforeBody(const Request& head) {
    const Route* route = FindRoute(PathOf(head.target));
    // Only POST recognition requests are judged here. An unknown path, another method or the token
    // endpoint goes on and is answered by Serve.
    if (head.method != "POST" || route == nullptr || !route->recognition) return std::nullopt;
    const ServiceError* error = AccessError(*this, head);
    if (error == nullptr) return std::nullopt;
    return ErrorResponse(*error);
}

Response ServiceContext::Serve(const Request& request) {
    Response res;
    const Route* route = FindRoute(PathOf(request.target));
    // The path is checked before the method, so GET on an unknown path gives 404, and on a known
    // path gives 405 with Allow: POST.
    if (route == nullptr) {
        AnswerError(res, noSuchEndpoint);
    } else if (request.method != "POST") {
        res.headers.emplace_back("Allow", "POST");
        AnswerError(res, methodNotAllowed);
    } else {
        route->handler(*this, request, res);
    }
    return res;
}

Response ServiceContext::Refuse(Refusal reason) {
    // Internal, and any value outside the listed cases, ends in internalError with status 500.
    switch (reason) {
        case Refusal::Malformed:
            return ErrorResponse(malformedRequest);
        case Refusal::HeaderTooLarge:
            return ErrorResponse(headerTooLarge);
        case Refusal::TargetTooLong:
            return ErrorResponse(targetTooLong);
        case Refusal::BodyTooLarge:
            return ErrorResponse(bodyTooLarge);
        case Refusal::Busy:
            return ErrorResponse(serviceBusy);
        case Refusal::Internal:
            break;
    }
    return ErrorResponse(internalError);
}

Response ErrorResponse(const ServiceError& error) {
    Response res;
    AnswerError(res, error);
    return res;
}

}  // namespace service
