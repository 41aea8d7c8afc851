// The recognition service as a user meets it: the real binary on an ephemeral port, talked
// to over HTTPS with its own certificate authority trusted.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "plate_picture.h"
#include "service/setup/tls_material.h"
#include "tests/support/https_client.h"
#include "tests/support/service_process.h"

namespace {

using servicetest::ReadFile;
using servicetest::ServiceProcess;
using servicetest::TempDir;

// Client id the service accepts when started without --client or --clients-file;
// OwnClientsReplaceTheBuiltInOnes and ClientsFromAPrivateFile expect it refused once clients of
// their own are given.
const std::string registeredClientId = "Qk3TzW8vLhN2pYs6GdXe4RaJ";
// Secret paired with registeredClientId; TokenErrorsFollowOAuth also sends its first 31 characters
// and the secret plus one character, and both must be refused.
const std::string clientSecret = "h4JwP9sKe2VxT7mQc5RbN8yLd3GzU6fA";
const std::string tokenPath = "/oauth/2.0/token";
const std::string platePath = "/rest/2.0/ocr/v1/license_plate";
const std::string plantPath = "/rest/2.0/image-classify/v1/plant";
// Media type for every request unless a case names another; the token and recognition endpoints
// read their parameters from such a form.
const char* const formMediaType = "application/x-www-form-urlencoded";

// Puts the credentials in the query string as they are, with no escaping, so callers pass only ids
// and secrets of plain characters; with no arguments it gives the built-in client's request.
std::string TokenQuery(const std::string& id = registeredClientId,
                       const std::string& secret = clientSecret) {
    return tokenPath + "?grant_type=client_credentials&client_id=" + id +
           "&client_secret=" + secret;
}

// Standard Base64 with padding, so the text may hold '+', '/' and '='; where the exact bytes must
// reach the decoder the tests wrap it in PercentEncodeAll, since form decoding reads '+' as a
// space.
std::string Base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// Every byte as %XX, as the tool sends the picture.
std::string PercentEncodeAll(const std::string& text) {
    // Upper-case digits; example: '+' is 0x2B, so 0x2B >> 4 = 2 gives '2' and 0x2B & 15 = 11 gives
    // 'B', making "%2B".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps c >> 4 within 0..15 for bytes above 127, so the table index
    // never goes negative; the result is always three times the input's length.
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Writes the image into a byte array through a QBuffer; the result of save is not checked, so a
// format Qt cannot write gives an empty array.
QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A flat mid-grey picture of the given size in any format Qt can write ("JPG" is used too); it
// holds no plate, so once it passes the checks it is answered 200 with error code 300.
QByteArray Picture(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    return Encoded(image, format);
}

// A service of its own per test that needs special options; otherwise one for the suite.
struct Service {
    TempDir dir;
    ServiceProcess process;
    // False when Start failed; callers assert on it instead of the constructor throwing.
    bool started = false;

    // Port 0 lets the system pick a free port, which the process then reports; extra options go
    // after the defaults, and ListensOnIpv6Loopback expects its later --listen to take effect.
    explicit Service(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--state-dir",
                                         dir.Path() + "/state"};
        args.insert(args.end(), extra.begin(), extra.end());
        // Each Service gets a fresh state directory, so it makes its own authority, keys and token
        // key on first start.
        started = process.Start(servicetest::ServiceBinary(), args, LogFile());
    }
    std::string LogFile() const { return dir.Path() + "/service.log"; }

    // A new client, and so a new connection, on each call, trusting the certificate authority file
    // the process reported.
    std::unique_ptr<httplib::SSLClient> Client() const {
        return servicetest::HttpsClient(process.Port(), process.Authority());
    }

    // Fetches a token with the built-in client; any transport failure or non-200 status gives an
    // empty string, which callers assert against, while a 200 whose body is not JSON throws from
    // parse.
    std::string Token() const {
        auto answer = Client()->Post(TokenQuery().c_str(), "", formMediaType);
        if (!answer || answer->status != 200) return {};
        return nlohmann::json::parse(answer->body)["access_token"].get<std::string>();
    }
};

// One answer as the tests check it: status 0 and null JSON when no response came, and the raw body
// kept for failure messages and for text-level checks.
struct Answer {
    int status = 0;
    nlohmann::json json;
    std::string body;
};

// Parses with exceptions off, so a non-JSON body becomes a discarded JSON value instead of
// aborting the test.
Answer Post(httplib::SSLClient& client, const std::string& path, const std::string& body,
            const char* type = formMediaType) {
    auto result = client.Post(path.c_str(), body, type);
    if (!result) return {};
    return {result->status, nlohmann::json::parse(result->body, nullptr, false), result->body};
}

// One service and one token shared by every TEST_F in the suite; tests that need special options,
// a clean log or a restart start a Service of their own.
class ServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so it outlives the individual tests; TearDownTestSuite deletes it, which ends
        // the process.
        service = new Service();
        ASSERT_TRUE(service->started);
        // Fetched once and reused by all tests in the suite; its 2592000 s lifetime outlasts any
        // run.
        token = service->Token();
        ASSERT_FALSE(token.empty());
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    static Service* service;
    static std::string token;
};
Service* ServiceTest::service = nullptr;
std::string ServiceTest::token;

TEST_F(ServiceTest, AnnouncesItsAddressAndAuthority) {
    // The first line the process writes must name the scheme, the loopback address and the port
    // actually bound, not the 0 that was asked for.
    EXPECT_EQ(service->process.FirstLine(),
              "listening on https://127.0.0.1:" + std::to_string(service->process.Port()));
    // Authority() is a path; the file there must hold a PEM certificate for clients to trust.
    EXPECT_NE(ReadFile(service->process.Authority()).find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST_F(ServiceTest, TokenAnswerIsCompactWithAccessTokenFirst) {
    // Credentials go in the query with an empty body, which is how the tool asks.
    Answer a = Post(*service->Client(), TokenQuery(), "");
    ASSERT_EQ(a.status, 200) << a.body;
    // rfind(…, 0) == 0 checks that the body starts with the access token field, key first and no
    // space, since the tool finds the token by position.
    ASSERT_EQ(a.body.rfind("{\"access_token\":\"", 0), 0u) << a.body;
    // What the tool cuts out between its two markers is the whole token.
    size_t start = a.body.find(':') + 2;
    // The cut starts two characters after the first colon, skipping ':' and the opening quote, and
    // ends before the next `","`; for `{"access_token":"abc","token_type":…}` the colon is at 15,
    // so it starts at 17 and yields "abc".
    std::string cut = a.body.substr(start, a.body.find("\",\"", start) - start);
    EXPECT_EQ(cut, a.json["access_token"]);
    // 22 Base64 symbols carry 22 × 6 = 132 bits.
    EXPECT_GE(cut.size(), 22u);  // at least 128 bits of Base64
    EXPECT_EQ(a.json["token_type"], "bearer");
    // 2592000 s is 30 days.
    EXPECT_EQ(a.json["expires_in"], 2592000);
    EXPECT_TRUE(a.json.contains("scope"));
    // No ": " anywhere, so the answer is compact; a pretty-printed body would shift the tool's
    // cut.
    EXPECT_EQ(a.body.find(": "), std::string::npos);
    // A second request with the same credentials must get a different token, so tokens are not a
    // function of the credentials alone.
    EXPECT_NE(Post(*service->Client(), TokenQuery(), "").json["access_token"], cut);
}

TEST_F(ServiceTest, TokenErrorsFollowOAuth) {
    // The grant type with no credentials, for cases that give them in the body or not at all.
    const std::string grant = tokenPath + "?grant_type=client_credentials";
    struct {
        const char* name;
        std::string path;
        std::string body;
        int status;
        const char* error;
    } cases[] = {
        {"no grant type",
         tokenPath + "?client_id=" + registeredClientId + "&client_secret=" + clientSecret, "", 400,
         "invalid_request"},
        {"password grant",
         tokenPath + "?grant_type=password&client_id=" + registeredClientId +
             "&client_secret=" + clientSecret,
         "", 400, "unsupported_grant_type"},
        {"unknown client", TokenQuery("someone", clientSecret), "", 401, "invalid_client"},
        {"wrong secret", TokenQuery(registeredClientId, clientSecret + "x"), "", 401,
         "invalid_client"},
        {"secret prefix", TokenQuery(registeredClientId, clientSecret.substr(0, 31)), "", 401,
         "invalid_client"},
        {"no credentials", grant, "", 401, "invalid_client"},
        {"repeated parameter", TokenQuery(), "grant_type=client_credentials", 400,
         "invalid_request"},
        {"credentials in the body", grant,
         "client_id=" + registeredClientId + "&client_secret=" + clientSecret, 200, nullptr},
    };
    // Each case fails on its own with its name and body; every error answer must carry both an
    // OAuth error and an error description.
    for (const auto& c : cases) {
        Answer a = Post(*service->Client(), c.path, c.body);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
        if (c.error) {
            EXPECT_EQ(a.json["error"], c.error) << c.name;
            EXPECT_TRUE(a.json.contains("error_description")) << c.name;
        } else {
            EXPECT_TRUE(a.json.contains("access_token")) << c.name;
        }
    }
}

TEST_F(ServiceTest, TokenByBasicAuthentication) {
    auto client = service->Client();
    // Credentials in an Authorization header instead of the query, with the grant type alone in
    // the body.
    client->set_basic_auth(registeredClientId.c_str(), clientSecret.c_str());
    Answer a = Post(*client, tokenPath, "grant_type=client_credentials");
    EXPECT_EQ(a.status, 200) << a.body;
    // The same client with a wrong password; besides 401 the answer must ask for authentication
    // with WWW-Authenticate.
    client->set_basic_auth(registeredClientId.c_str(), "wrong");
    auto result = client->Post(tokenPath.c_str(), "grant_type=client_credentials", formMediaType);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
    EXPECT_TRUE(result->has_header("WWW-Authenticate"));
}

// Content in a coding the service does not decode is refused, with the coding it takes, on
// every endpoint: read as a form it would be answered for the wrong reason, or read as what
// the client did not send.
TEST_F(ServiceTest, RefusesContentInACodingItDoesNotDecode) {
    // A real picture, fully percent-encoded, so an uncoded request gets past image decoding to a
    // 200 answer.
    const std::string plate = platePath + "?access_token=" + token;
    const std::string picture = "image=" + PercentEncodeAll(Base64(Picture(200, 80)));
    const std::string credentials =
        "grant_type=client_credentials&client_id=" + registeredClientId +
        "&client_secret=" + clientSecret;
    struct {
        const char* name;
        std::string path;
        std::string body;
        // httplib::Headers is a multimap, so two entries here become two Content-Encoding fields,
        // as in the "second field" case.
        std::vector<const char*> codings;  // a Content-Encoding field each
        bool refused;
    } cases[] = {
        {"plate, gzip", plate, picture, {"gzip"}, true},
        {"plant, br", plantPath + "?access_token=" + token, picture, {"br"}, true},
        {"plate, identity then gzip", plate, picture, {"identity, gzip"}, true},
        {"plate, gzip in a second field", plate, picture, {"identity", "gzip"}, true},
        {"token, gzip", tokenPath, credentials, {"gzip"}, true},
        {"plate, identity", plate, picture, {"identity"}, false},
        {"plate, identity in capitals and an empty element",
         plate,
         picture,
         {" IDENTITY ,"},
         false},
        {"token, identity", tokenPath, credentials, {"identity"}, false},
    };
    for (const auto& c : cases) {
        httplib::Headers headers;
        for (const char* coding : c.codings)
            headers.emplace("Content-Encoding", coding);
        // Sent on a fresh client per case, so a refused request cannot affect the next one's
        // connection.
        auto result = service->Client()->Post(c.path.c_str(), headers, c.body, formMediaType);
        ASSERT_TRUE(result) << c.name;
        nlohmann::json json = nlohmann::json::parse(result->body, nullptr, false);
        if (c.refused) {
            EXPECT_EQ(result->status, 415) << c.name << ": " << result->body;
            // A refusal must say which coding the service does take.
            EXPECT_EQ(result->get_header_value("Accept-Encoding"), "identity") << c.name;
            // The token endpoint answers in OAuth form; the recognition endpoints answer with
            // error code 208.
            if (c.path == tokenPath) {
                EXPECT_EQ(json.value("error", ""), "invalid_request") << c.name;
            } else {
                EXPECT_EQ(json.value("error_code", -1), 208) << c.name;
            }
        } else {
            EXPECT_EQ(result->status, 200) << c.name << ": " << result->body;
            // Accepted cases answer 200: the token endpoint with a token, the plate endpoint with
            // an error code, since the grey picture holds no plate (300).
            EXPECT_TRUE(json.contains(c.path == tokenPath ? "access_token" : "error_code"))
                << c.name << ": " << result->body;
        }
    }
}

// A GIF of a logical screen and frames of the given sizes, each frame's pixel data a token
// LZW stream: what counts here is what the header declares.
QByteArray Gif(int screenWidth, int screenHeight, int frameWidth, int frameHeight, int frames) {
    // Writes value as two bytes, low byte first, as GIF stores sizes; values above 65535 would
    // wrap, but every size used here fits.
    auto le16 = [](QByteArray& out, int value) {
        out.append(char(value & 0xFF));
        out.append(char(value >> 8 & 0xFF));
    };
    // The header, then the logical screen width and height.
    QByteArray gif("GIF89a");
    le16(gif, screenWidth);
    le16(gif, screenHeight);
    gif.append(QByteArray("\0\0\0", 3));  // no colour table, background, aspect
    for (int i = 0; i < frames; ++i) {
        // An image descriptor: separator, left and top at 0, then the frame's own width and
        // height, which may exceed the screen's.
        gif.append(char(0x2C));
        le16(gif, 0);
        le16(gif, 0);
        le16(gif, frameWidth);
        le16(gif, frameHeight);
        // The frame's packed field with no local colour table, then its LZW code size, one
        // two-byte data sub-block and the zero-length block that ends the frame's data.
        gif.append(QByteArray("\0\x02\x02\x4C\x01\0", 6));  // code size 2: clear, end
    }
    // Trailer ending the file after the last frame.
    gif.append(char(0x3B));
    return gif;
}

TEST_F(ServiceTest, EveryRecognitionErrorHasItsOwnCode) {
    const std::string plate = platePath + "?access_token=" + token;
    // A well-formed 100×40 PNG and a JPEG of the same picture, used as sound input or cut down to
    // make damaged ones.
    QByteArray good = Picture(100, 40);
    QByteArray jpeg = Picture(100, 40, "JPG");
    struct {
        const char* name;
        std::string path;
        std::string body;
        const char* type;
        int status;
        int code;
    } cases[] = {
        {"no token", platePath, "image=" + Base64(good), formMediaType, 401, 100},
        {"empty token", platePath + "?access_token=", "image=" + Base64(good), formMediaType, 401,
         100},
        {"unknown token", platePath + "?access_token=abc", "image=" + Base64(good), formMediaType,
         401, 110},
        {"token in the body only", platePath, "access_token=" + token + "&image=x", formMediaType,
         401, 100},
        {"json body", plate, "{\"image\":\"x\"}", "application/json", 400, 200},
        {"multipart", plate,
         "--b\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nx\r\n--b--\r\n",
         "multipart/form-data; boundary=b", 400, 200},
        {"no image field", plate, "picture=" + Base64(good), formMediaType, 400, 201},
        {"empty image", plate, "image=", formMediaType, 400, 202},
        {"image of line breaks only", plate, "image=%0D%0A", formMediaType, 400, 202},
        {"invalid base64", plate, "image=%21%21%21%21", formMediaType, 400, 203},
        {"base64 cut to one symbol", plate, "image=" + Base64(good) + "A", formMediaType, 400, 203},
        {"not a picture", plate, "image=" + PercentEncodeAll(Base64("plain text")), formMediaType,
         400, 205},
        {"truncated png", plate, "image=" + Base64(good.left(good.size() / 2)), formMediaType, 400,
         206},
        {"truncated jpeg", plate, "image=" + Base64(jpeg.left(jpeg.size() - 40)), formMediaType,
         400, 206},
        {"png header only", plate, "image=" + Base64(good.left(30)), formMediaType, 400, 206},
        {"too small", plate, "image=" + Base64(Picture(14, 40)), formMediaType, 400, 207},
        {"too large", plate, "image=" + Base64(Picture(8193, 15)), formMediaType, 400, 207},
        // GIF decoders make every frame at its own size: a small screen bounds nothing.
        {"gif frame larger than its screen", plate,
         "image=" + PercentEncodeAll(Base64(Gif(100, 100, 20000, 20000, 1))), formMediaType, 400,
         207},
        {"gif of too many frames", plate,
         "image=" + PercentEncodeAll(Base64(Gif(100, 100, 100, 100, 101))), formMediaType, 400,
         207},
        {"gif frames over the pixel budget", plate,
         "image=" + PercentEncodeAll(Base64(Gif(8000, 8000, 8000, 8000, 2))), formMediaType, 400,
         207},
        {"no plate", plate, "image=" + PercentEncodeAll(Base64(Picture(200, 80))), formMediaType,
         200, 300},
        {"plant, unknown token", plantPath + "?access_token=x", "image=" + Base64(good),
         formMediaType, 401, 110},
        {"plant, empty image", plantPath + "?access_token=" + token, "image=", formMediaType, 400,
         202},
    };
    // Every case must give its status, its own error_code and an error_msg, so no two failures
    // share a code, and "no plate" is a 200 carrying code 300.
    for (const auto& c : cases) {
        Answer a = Post(*service->Client(), c.path, c.body, c.type);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
        EXPECT_EQ(a.json.value("error_code", -1), c.code) << c.name << ": " << a.body;
        EXPECT_TRUE(a.json.contains("error_msg")) << c.name;
    }
}

TEST_F(ServiceTest, RefusesBodiesOver32MiB) {
    // 32 × 1024 × 1024 = 33554432 symbols plus the six bytes of "image=", so the body is just over
    // the limit; the answer is 413 with error code 204.
    std::string body = "image=" + std::string(32 * 1024 * 1024, 'A');
    Answer a = Post(*service->Client(), platePath + "?access_token=" + token, body);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.json.value("error_code", -1), 204) << a.body;
}

TEST_F(ServiceTest, PostWithoutBodyIsAnsweredAtOnce) {
    // No Content-Length at all: the service must not wait for a body.
    httplib::Headers headers;
    auto client = service->Client();
    // The client would give up after 20 s; the 15 s bound below makes a service that waits for a
    // body fail before that timeout hides it.
    client->set_read_timeout(20, 0);
    auto start = std::chrono::steady_clock::now();
    // An empty body of length 0 with an empty content type, which is what gets sent without a
    // Content-Length.
    auto result = client->Post(TokenQuery().c_str(), headers, "", 0, "");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(ServiceTest, OtherMethodsAndPathsAreRefused) {
    auto client = service->Client();
    // A GET on a known path gets 405 and an Allow header naming POST alone.
    auto get = client->Get(tokenPath.c_str());
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(get->get_header_value("Allow"), "POST");
    auto unknown = client->Post("/rest/2.0/nothing", "", formMediaType);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // An unknown path gets 404 and error code 3 in the same JSON form as other errors.
    EXPECT_EQ(nlohmann::json::parse(unknown->body)["error_code"], 3);
}

TEST_F(ServiceTest, KeepsOneConnectionForManyRequests) {
    auto client = service->Client();
    client->set_keep_alive(true);
    int connections = 0;
    // Called once for each socket the client opens, so the count is the number of connections
    // made.
    client->set_socket_options([&connections](int) { ++connections; });
    for (int i = 0; i < 4; ++i) {
        Answer a = Post(*client, TokenQuery(), "");
        EXPECT_EQ(a.status, 200);
        // An error answer (400 for an empty image) must not close the connection either; eight
        // requests in all go over it.
        a = Post(*client, platePath + "?access_token=" + token, "image=");
        EXPECT_EQ(a.status, 400);
    }
    EXPECT_EQ(connections, 1);
}

TEST_F(ServiceTest, ServesRequestsInParallel) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 6; ++i) {
        // Each thread has its own client and connection; six threads of five token requests each
        // must all succeed, 30 in all.
        threads.emplace_back([&good] {
            auto client = service->Client();
            for (int j = 0; j < 5; ++j) {
                good += Post(*client, TokenQuery(), "").status == 200;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, 30);
}

TEST_F(ServiceTest, LogHasOneLineARequestAndNoSecrets) {
    // A service of its own, so its log holds only this test's requests.
    Service own;
    ASSERT_TRUE(own.started);
    std::string ownToken = own.Token();
    ASSERT_FALSE(ownToken.empty());
    auto client = own.Client();
    // A 20×20 picture passes the checks and is answered 200, as the log line below expects.
    Post(*client, platePath + "?access_token=" + ownToken, "image=" + Base64(Picture(20, 20)));
    Post(*client, plantPath + "?access_token=" + ownToken, "image=");
    Post(*client, TokenQuery("someone", "guessed-secret"), "");
    client->set_basic_auth(registeredClientId.c_str(), clientSecret.c_str());
    Post(*client, tokenPath, "grant_type=client_credentials");
    // Stopped before reading, so the log is complete, including the lines written at the stop.
    own.process.Stop();
    std::string log = ReadFile(own.LogFile());
    // Neither tokens nor secrets, nor the parameter names, nor a "?" may reach the log, so query
    // strings are never logged.
    for (const std::string& secret :
         {ownToken, clientSecret, std::string("guessed-secret"), std::string("access_token"),
          std::string("client_secret"), std::string("?")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    }
    // Each line gives the method, the path without query, and the status followed by a space.
    EXPECT_NE(log.find("POST /oauth/2.0/token 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("POST /oauth/2.0/token 401 "), std::string::npos) << log;
    EXPECT_NE(log.find("POST /rest/2.0/ocr/v1/license_plate 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("POST /rest/2.0/image-classify/v1/plant 400 "), std::string::npos) << log;
    // One line a request, besides the service's own "stopping" and "stopped".
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n') - 2, 5) << log;
    EXPECT_NE(log.find("Z stopped\n"), std::string::npos) << log;
}

TEST(ServiceOptions, OwnClientsReplaceTheBuiltInOnes) {
    // --client may be given more than once, and together they replace the built-in client.
    Service own({"--client", "tester:s3cret", "--client", "other:pw"});
    ASSERT_TRUE(own.started);
    auto client = own.Client();
    EXPECT_EQ(Post(*client, TokenQuery("tester", "s3cret"), "").status, 200);
    EXPECT_EQ(Post(*client, TokenQuery("other", "pw"), "").status, 200);
    EXPECT_EQ(Post(*client, TokenQuery(), "").status, 401);
}

TEST(ServiceOptions, ExpiredTokensAreRefused) {
    // A lifetime of one second; the wait of 2.1 s below is more than twice that.
    Service own({"--token-lifetime", "1"});
    ASSERT_TRUE(own.started);
    std::string token = own.Token();
    ASSERT_FALSE(token.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Answer a = Post(*own.Client(), platePath + "?access_token=" + token, "image=");
    EXPECT_EQ(a.status, 401);
    // 111 tells an expired token apart from an unknown one (110).
    EXPECT_EQ(a.json.value("error_code", -1), 111) << a.body;
}

// The status of a token request to the service at host, its certificate checked against the
// service's authority; 0 when no answer came (a failed check, say).
int VerifiedTokenStatus(const std::string& host, const ServiceProcess& process) {
    // The host name is what the certificate is checked against, so "localhost" or "::1" must be
    // among its names.
    httplib::SSLClient client(host, process.Port());
    client.set_ca_cert_path(process.Authority().c_str());
    client.enable_server_certificate_verification(true);
    auto answer = client.Post(TokenQuery().c_str(), "", formMediaType);
    return answer ? answer->status : 0;
}

// What a command prints on standard output.
std::string CommandOutput(const std::string& command) {
    std::string out;
    // An empty string when popen fails; standard error is not captured unless the command
    // redirects it, and the exit status is ignored.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Replicas starting together on one empty state directory agree on one authority and one
// server certificate: every key matches its certificate, the server certificate is the
// authority's, and each replica serves a certificate the authority on disk vouches for.
TEST(ServiceOptions, ReplicasStartingTogetherMakeMatchingMaterial) {
    constexpr int rounds = 20;
    constexpr int replicas = 3;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string state = dir.Path() + "/state";
        std::vector<ServiceProcess> processes(replicas);
        // char rather than bool: vector<bool> packs elements into shared words, so threads writing
        // their own elements would race.
        std::vector<char> started(replicas);
        // A replica ends with the thread that started it: each thread stays until the checks
        // are done and the replicas stopped.
        std::barrier ready(replicas), up(replicas + 1), checked(replicas + 1);
        std::vector<std::thread> starting;
        for (int r = 0; r < replicas; ++r) {
            starting.emplace_back([&, r] {
                ready.arrive_and_wait();
                started[r] = processes[r].Start(servicetest::ServiceBinary(),
                                                {"--listen", "127.0.0.1:0", "--state-dir", state},
                                                dir.Path() + "/log" + std::to_string(r));
                up.arrive_and_wait();
                checked.arrive_and_wait();
            });
        }
        up.arrive_and_wait();
        // openssl pkey -pubout prints the public half of a private key file, to compare with what
        // the certificate carries.
        auto publicKey = [&](const std::string& command, const char* file) {
            return CommandOutput("openssl " + command + " -in " + state + "/" + file +
                                 " -pubout 2>/dev/null");
        };
        const std::string authorityKey = publicKey("pkey", "ca-key.pem");
        const std::string serverKey = publicKey("pkey", "server-key.pem");
        EXPECT_FALSE(authorityKey.empty());
        EXPECT_EQ(CommandOutput("openssl x509 -noout -pubkey -in " + state + "/ca.pem"),
                  authorityKey);
        EXPECT_EQ(CommandOutput("openssl x509 -noout -pubkey -in " + state + "/server.pem"),
                  serverKey);
        // openssl verify prints "path: OK" only when server.pem chains to ca.pem.
        EXPECT_EQ(CommandOutput("openssl verify -CAfile " + state + "/ca.pem " + state +
                                "/server.pem 2>&1"),
                  state + "/server.pem: OK\n");
        for (int r = 0; r < replicas; ++r) {
            EXPECT_TRUE(started[r]) << "replica " << r;
            if (started[r]) {
                EXPECT_EQ(VerifiedTokenStatus("localhost", processes[r]), 200) << "replica " << r;
            }
            // Stopped before checked is passed, so no replica outlives the thread that started it.
            processes[r].Stop();
        }
        checked.arrive_and_wait();
        for (std::thread& t : starting)
            t.join();
        // Counted after every replica stopped; the bound of six leaves room for the files the
        // service keeps while catching temporary files left by replicas racing to write them.
        const auto leftovers = std::distance(std::filesystem::directory_iterator(state),
                                             std::filesystem::directory_iterator());
        EXPECT_LE(leftovers, 6) << "temporary files left in the state directory";
    }
}

TEST(ServiceOptions, ReusesItsAuthorityAndStopsCleanly) {
    TempDir dir;
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--state-dir", dir.Path()};
    std::string authority;
    // The same directory is started twice, stopped by SIGTERM and then by SIGINT; both stops must
    // exit 0.
    for (int signal : {SIGTERM, SIGINT}) {
        ServiceProcess process;
        ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
        EXPECT_EQ(process.Authority(), dir.Path() + "/ca.pem");
        std::string pem = ReadFile(process.Authority());
        // On the second start the authority must be the very file the first start wrote.
        if (!authority.empty()) {
            EXPECT_EQ(pem, authority);
        }
        authority = pem;
        EXPECT_EQ(process.Stop(signal), 0) << "signal " << signal;
    }
    auto permissions = std::filesystem::status(dir.Path() + "/server-key.pem").permissions();
    // The server key must not be readable by others.
    EXPECT_EQ(permissions & std::filesystem::perms::others_read, std::filesystem::perms::none);

    // A damaged server certificate is made anew under the same authority.
    { std::ofstream(dir.Path() + "/server.pem") << "not a certificate"; }
    ServiceProcess process;
    ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
    EXPECT_EQ(ReadFile(process.Authority()), authority);
    EXPECT_EQ(VerifiedTokenStatus("localhost", process), 200);
}

// The exit status of the service started with args (a service that wrongly starts is ended
// after 20 s, status 124) and what it wrote on standard error.
int StartFails(const std::vector<std::string>& args, const std::string& errFile) {
    // timeout ends a service that starts when it should have refused, exit status 124, so the test
    // cannot hang.
    std::string command = "timeout 20 " + std::string(servicetest::ServiceBinary());
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    command += " > /dev/null 2> " + errFile;
    return WEXITSTATUS(std::system(command.c_str()));
}

std::string Mode(const std::string& path) {
    // The permission bits as a decimal string of their value; callers compare with
    // std::to_string(0700), which is "448".
    return std::to_string(int(std::filesystem::status(path).permissions()) & 0777);
}

// Tokens carry their own MAC under the key in the state directory: they outlive a restart,
// and a service with another state directory does not take them.
TEST(ServiceOptions, TokensOutliveARestartAndOnlyTheirKeyTakesThem) {
    TempDir dir;
    auto args = [&dir](const char* state) {
        return std::vector<std::string>{"--listen", "127.0.0.1:0", "--state-dir",
                                        dir.Path() + "/" + state};
    };
    // Certificate checks are off, since only the token matters; the empty image makes a token that
    // passes answer 202.
    auto tokenCode = [](ServiceProcess& process, const std::string& token) {
        httplib::SSLClient client("127.0.0.1", process.Port());
        client.enable_server_certificate_verification(false);
        Answer a = Post(client, platePath + "?access_token=" + token, "image=");
        return a.json.value("error_code", -1);
    };
    std::string token;
    {
        ServiceProcess process;
        ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args("a"), dir.Path() + "/log"));
        httplib::SSLClient client("127.0.0.1", process.Port());
        client.enable_server_certificate_verification(false);
        token = Post(client, TokenQuery(), "").json.value("access_token", "");
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(process.Stop(), 0);
    }
    std::string altered = token;
    // Changes the eleventh character to 'x', or to 'y' if it already was 'x', so the altered token
    // always differs in exactly one place.
    altered[10] = altered[10] == 'x' ? 'y' : 'x';
    struct {
        const char* state;
        std::string token;
        int code;  // 202: the token passed, the empty image did not
    } cases[] = {
        {"a", token, 202},
        {"a", altered, 110},
        {"b", token, 110},
    };
    for (const auto& c : cases) {
        ServiceProcess process;
        ASSERT_TRUE(
            process.Start(servicetest::ServiceBinary(), args(c.state), dir.Path() + "/log"));
        EXPECT_EQ(tokenCode(process, c.token), c.code) << c.state << " " << c.token;
    }
    // The state directory is 0700 and the token key 0600 (384 as Mode gives it).
    EXPECT_EQ(Mode(dir.Path() + "/a"), std::to_string(0700));
    EXPECT_EQ(Mode(dir.Path() + "/a/token.key"), std::to_string(0600));
}

// What others can read is refused with a message, never chmod'ed behind the user's back.
TEST(ServiceOptions, RefusesStateAndKeysOthersCanRead) {
    struct {
        const char* name;
        const char* file;  // relative to the state directory; "" for the directory
        int mode;
        const char* message;
    } cases[] = {
        {"state directory", "", 0755, "open to other users"},
        {"token key", "token.key", 0644, "can be read by other users"},
        {"authority key", "ca-key.pem", 0640, "can be read by other users"},
        {"server key", "server-key.pem", 0604, "can be read by other users"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string state = dir.Path() + "/state";
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--state-dir", state};
        {
            ServiceProcess process;  // makes every file
            ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
        }
        // An empty file name stands for the state directory itself.
        const std::string path = state + (c.file[0] ? "/" : "") + c.file;
        std::filesystem::permissions(path, std::filesystem::perms(c.mode));
        // The start must fail with exit status 1 and a message on standard error.
        EXPECT_EQ(StartFails(args, dir.Path() + "/err"), 1) << c.name;
        EXPECT_NE(ReadFile(dir.Path() + "/err").find(c.message), std::string::npos)
            << c.name << ": " << ReadFile(dir.Path() + "/err");
        // The mode set above must still be in place after the refused start.
        EXPECT_EQ(Mode(path), std::to_string(c.mode)) << c.name << " was changed";
    }
}

// A server certificate and key copied over ca.pem and ca-key.pem are no authority: both are made
// anew, and clients that trust the new ca.pem connect.
TEST(ServiceOptions, RemakesAnAuthorityThatIsNoCa) {
    TempDir dir;
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--state-dir", dir.Path()};
    {
        ServiceProcess process;
        ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
    }
    // The server's certificate and its key in the authority's place: a pair that matches.
    for (const char* name : {"server.pem", "server-key.pem"}) {
        // name[6] is '-' in "server-key.pem" and '.' in "server.pem", so the key goes to
        // ca-key.pem and the certificate to ca.pem.
        std::filesystem::copy_file(dir.Path() + "/" + name,
                                   dir.Path() + "/" + (name[6] == '-' ? "ca-key.pem" : "ca.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ServiceProcess process;
    ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
    // A new authority replaced the copied server certificate, and the server certificate under it
    // verifies below.
    EXPECT_NE(ReadFile(dir.Path() + "/ca.pem"), ReadFile(dir.Path() + "/server.pem"));
    EXPECT_EQ(VerifiedTokenStatus("localhost", process), 200);
}

TEST(ServiceOptions, ClientsFromAPrivateFile) {
    TempDir dir;
    const std::string file = dir.Path() + "/clients";
    { std::ofstream(file) << "# local clients\nfiler:pw1\n\nsecond:pw:2\n"; }
    std::filesystem::permissions(file, std::filesystem::perms(0600));
    Service own({"--clients-file", file});
    ASSERT_TRUE(own.started);
    auto client = own.Client();
    EXPECT_EQ(Post(*client, TokenQuery("filer", "pw1"), "").status, 200);
    EXPECT_EQ(Post(*client, TokenQuery("second", "pw:2"), "").status, 200);
    EXPECT_EQ(Post(*client, TokenQuery(), "").status, 401) << "the built-in client stays out";

    // The same file made readable by others must stop the service from starting.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    std::vector<std::string> args = {
        "--listen", "127.0.0.1:0", "--state-dir", dir.Path() + "/state", "--clients-file", file};
    EXPECT_EQ(StartFails(args, dir.Path() + "/err"), 1);
    EXPECT_NE(ReadFile(dir.Path() + "/err").find("can be read by other users"), std::string::npos)
        << ReadFile(dir.Path() + "/err");
}

std::unique_ptr<X509, decltype(&X509_free)> ReadCertificate(const std::string& path) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    // A null pointer when the file is missing or holds no PEM certificate; the file is closed on
    // return, and unique_ptr skips fclose when fopen failed.
    return {file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr, X509_free};
}

// Signs the service's own server key anew under its authority, valid for days, for the
// names given. openssl signs short one time in about 128, which the service renews whatever
// the dates: signed again until at full length, as the service's own are.
bool ReissueServerCertificate(const std::string& dir, int days, const std::string& names) {
    { std::ofstream(dir + "/names.cnf") << "subjectAltName=" << names << "\n"; }
    // A new request from the existing server key, signed under the state directory's authority
    // with a fixed serial and the given names and lifetime.
    std::string command = "cd " + dir +
                          " && openssl req -new -key server-key.pem -subj /CN=localhost"
                          " -out server.csr 2>/dev/null && openssl x509 -req -in server.csr"
                          " -CA ca.pem -CAkey ca-key.pem -set_serial 7 -extfile names.cnf -days " +
                          std::to_string(days) + " -out server.pem 2>/dev/null";
    auto authority = ReadCertificate(dir + "/ca.pem");
    // Signs again until the signature is at full length, at most 64 times; false if the authority
    // cannot be read, openssl fails, or all 64 come out short, which at one in 128 is practically
    // never.
    for (int attempt = 0; authority && attempt < 64; ++attempt) {
        if (std::system(command.c_str()) != 0) return false;
        auto server = ReadCertificate(dir + "/server.pem");
        if (server &&
            service::SignatureAtFullLength(server.get(), X509_get0_pubkey(authority.get())))
            return true;
    }
    return false;
}

TEST(ServiceOptions, RenewsAServerCertificateAboutToExpire) {
    TempDir dir;
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--state-dir", dir.Path()};
    const std::string loopback = "IP:127.0.0.1,IP:::1,DNS:localhost";
    struct {
        int days;
        std::string names;
        bool renewed;
    } cases[] = {
        {5, loopback, true},
        {100, loopback, false},
        {100, "DNS:localhost", true},  // 127.0.0.1 and ::1 missing
    };
    for (const auto& c : cases) {
        {
            ServiceProcess process;
            ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
        }
        ASSERT_TRUE(ReissueServerCertificate(dir.Path(), c.days, c.names));
        std::string reissued = ReadFile(dir.Path() + "/server.pem");
        ServiceProcess process;
        ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
        // Renewed means the start replaced the reissued certificate: five days left is too few,
        // and a certificate lacking the loopback addresses is renewed however long it still runs.
        EXPECT_EQ(ReadFile(dir.Path() + "/server.pem") != reissued, c.renewed)
            << c.days << " days, " << c.names;
    }
}

// A state directory of the service's kind signed short: the authority's ECDSA signature has an
// r of 31 bytes, the server certificate's an s of 31 bytes. OpenSSL takes them; Wine's crypt32
// does not (tests/windows checks that side).
const std::string shortSignatureState = "tests/service/integration/short-signature";

TEST(TlsMaterial, SignaturesAtFullLengthOnly) {
    // Fixture files read from the source tree, not from a state directory.
    auto authority = ReadCertificate(servicetest::SourcePath(shortSignatureState + "/ca.pem"));
    auto server = ReadCertificate(servicetest::SourcePath(shortSignatureState + "/server.pem"));
    ASSERT_TRUE(authority && server);
    // Both the authority's own signature and the server certificate's are checked against the
    // authority's key, and both fixtures must be found short.
    EVP_PKEY* authorityKey = X509_get0_pubkey(authority.get());
    EXPECT_FALSE(service::SignatureAtFullLength(authority.get(), authorityKey));
    EXPECT_FALSE(service::SignatureAtFullLength(server.get(), authorityKey));

    // One plain ECDSA signature in about 128 is short: a thousand find one nearly always.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(key);
    // The server certificate now carries the new key, so each signature below can be checked with
    // that same key.
    X509_set_pubkey(server.get(), key.get());
    for (int n = 0; n < 1000; ++n) {
        // SignCertificate must never leave a short signature: plain signing would come out short
        // at least once in 1000 tries with a chance of about 1 − (127/128)^1000 ≈ 99.96 %.
        ASSERT_TRUE(service::SignCertificate(server.get(), key.get()));
        ASSERT_TRUE(service::SignatureAtFullLength(server.get(), key.get())) << "signature " << n;
    }
}

// Material signed short by an earlier service: the authority is signed again with its own key
// and name, so that what trusted the old copy still trusts the service, and the server
// certificate is made anew; a later start keeps both.
TEST(ServiceOptions, SignsAgainWhatWasSignedShort) {
    TempDir dir;
    const std::string state = dir.Path() + "/state";
    std::filesystem::create_directory(state);
    // The state directory and its files are given owner-only modes, since the service refuses
    // material others can read.
    std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    for (const char* name : {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem"}) {
        std::filesystem::copy_file(servicetest::SourcePath(shortSignatureState + "/" + name),
                                   state + "/" + name);
        std::filesystem::permissions(state + "/" + name, std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    }
    const std::string oldAuthority = dir.Path() + "/old-ca.pem";
    // A copy of the short-signed authority, standing for what clients trusted before.
    std::filesystem::copy_file(state + "/ca.pem", oldAuthority);
    std::string shortServer = ReadFile(state + "/server.pem");
    // The certificate's public key and subject name, which the re-signed authority must keep.
    auto keyAndName = [](const std::string& path) {
        return CommandOutput("openssl x509 -noout -pubkey -subject -in " + path);
    };

    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--state-dir", state};
    std::string authority, server;
    {
        ServiceProcess process;
        ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
        authority = ReadFile(state + "/ca.pem");
        server = ReadFile(state + "/server.pem");
        // The file changed, being signed anew, but key and name are the same, so the old copy
        // still vouches for the new server certificate.
        EXPECT_NE(authority, ReadFile(oldAuthority));
        EXPECT_EQ(keyAndName(state + "/ca.pem"), keyAndName(oldAuthority));
        EXPECT_NE(server, shortServer);
        auto newAuthority = ReadCertificate(state + "/ca.pem");
        auto newServer = ReadCertificate(state + "/server.pem");
        ASSERT_TRUE(newAuthority && newServer);
        EVP_PKEY* authorityKey = X509_get0_pubkey(newAuthority.get());
        EXPECT_TRUE(service::SignatureAtFullLength(newAuthority.get(), authorityKey));
        EXPECT_TRUE(service::SignatureAtFullLength(newServer.get(), authorityKey));
        for (const std::string& trusted : {oldAuthority, state + "/ca.pem"}) {
            // Plain curl does a GET, so 405 shows that the handshake succeeded under each trusted
            // file.
            EXPECT_EQ(CommandOutput("curl -s --cacert " + trusted +
                                    " https://127.0.0.1:" + std::to_string(process.Port()) +
                                    "/oauth/2.0/token -o /dev/null -w '%{http_code}'"),
                      "405")
                << "trusting " << trusted;
        }
    }
    ServiceProcess process;
    ASSERT_TRUE(process.Start(servicetest::ServiceBinary(), args, dir.Path() + "/log"));
    // A later start finds both at full length and rewrites neither.
    EXPECT_EQ(ReadFile(state + "/ca.pem"), authority);
    EXPECT_EQ(ReadFile(state + "/server.pem"), server);
}

// Clients that fail the TLS handshake, each with the line it leaves in the log (none for a port
// probe that connects and closes; a flood is logged ten lines a second, the rest counted in
// the next line or at the stop).
TEST(ServiceLog, SaysWhyAHandshakeFailed) {
    struct Case {
        const char* what;
        std::string command;  // {port} stands for the service's port
        const char* line;     // in the log, or nullptr: no handshake line at all
    };
    const Case cases[] = {
        {"a client that does not trust the authority",
         "openssl s_client -connect 127.0.0.1:{port} -verify_return_error -no-CAfile -no-CApath "
         "-no-CAstore",
         "TLS handshake from 127.0.0.1 failed: tlsv1 alert unknown ca"},
        {"plain HTTP on the TLS port", "curl -s -m 5 http://127.0.0.1:{port}/",
         "TLS handshake from 127.0.0.1 failed: http request"},
        {"a port probe", "bash -c 'exec 3<>/dev/tcp/127.0.0.1/{port}'", nullptr},
        {"a flood of plain HTTP, then one more client a second later",
         "for i in $(seq 30); do curl -s -m 5 http://127.0.0.1:{port}/ & done; wait; sleep 1.1; "
         "curl -s -m 5 http://127.0.0.1:{port}/",
         " more not logged)"},
        {"a flood of plain HTTP, then the stop",
         "for i in $(seq 30); do curl -s -m 5 http://127.0.0.1:{port}/ & done; wait",
         " failed TLS handshake(s) not logged\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Service own;
        ASSERT_TRUE(own.started);
        std::string command = c.command;
        // Replaces every "{port}", six characters long, with the port the service bound.
        for (size_t at; (at = command.find("{port}")) != std::string::npos;)
            command.replace(at, 6, std::to_string(own.process.Port()));
        // Standard input from /dev/null lets openssl s_client end instead of waiting for input;
        // the output is thrown away.
        CommandOutput(command + " < /dev/null 2>&1");
        // Stopped before reading, so lines and counts written at the stop are in the log.
        own.process.Stop();
        const std::string log = ReadFile(own.LogFile());
        if (c.line)
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("handshake"), std::string::npos) << log;
    }
}

TEST(ServiceOptions, ListensOnIpv6Loopback) {
    // The second --listen, after the default one, puts the service on the IPv6 loopback.
    Service own({"--listen", "[::1]:0"});
    ASSERT_TRUE(own.started);
    EXPECT_EQ(own.process.FirstLine(),
              "listening on https://[::1]:" + std::to_string(own.process.Port()));
    // The server certificate must name ::1 for the check to pass.
    EXPECT_EQ(VerifiedTokenStatus("::1", own.process), 200);
}

TEST(ServiceOptions, UsageAndBadOptions) {
    TempDir dir;
    std::string out = dir.Path() + "/out";
    std::string command = std::string(servicetest::ServiceBinary()) + " --help > " + out;
    // --help exits 0 and prints its usage on standard output.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(ReadFile(out).find("--listen HOST:PORT"), std::string::npos);
    command = std::string(servicetest::ServiceBinary()) + " --bogus 2> " + out;
    // An unknown option exits 2 and is named on standard error.
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2);
    EXPECT_NE(ReadFile(out).find("unknown option --bogus"), std::string::npos);
}

// The built-in client's secret ships with every copy of the tool: on an address other
// machines reach, the service wants clients of its own.
TEST(ServiceOptions, BuiltInClientOnlyOnLoopback) {
    TempDir dir;
    const std::string out = dir.Path() + "/out";
    const std::string clients = dir.Path() + "/clients";
    // The temporary stream writes and closes the file before permissions makes it owner-read only,
    // as the service wants.
    std::ofstream(clients) << "office:s3cret\n";
    std::filesystem::permissions(clients, std::filesystem::perms::owner_read);
    struct {
        const char* options;
        bool refused;
    } cases[] = {
        {"--listen 0.0.0.0:0", true},
        {"--listen [::]:0", true},
        {"--listen 0.0.0.0:0 --client office:s3cret", false},
        {"--listen 0.0.0.0:0 --clients-file CLIENTS", false},
        {"--listen 127.0.0.2:0", false},
    };
    for (const auto& c : cases) {
        std::string options = c.options;
        // CLIENTS, seven characters, stands for the clients file path.
        if (size_t at = options.find("CLIENTS"); at != std::string::npos)
            options.replace(at, 7, clients);
        // Started for a moment: --exit-idle 1 ends one that serves.
        const std::string command = std::string(servicetest::ServiceBinary()) + " " + options +
                                    " --exit-idle 1 --state-dir " + dir.Path() + "/state > " + out +
                                    " 2>&1";
        const int status = WEXITSTATUS(std::system(command.c_str()));
        const std::string said = ReadFile(out);
        EXPECT_EQ(status, c.refused ? 1 : 0) << c.options << ": " << said;
        EXPECT_EQ(said.find("--clients-file PATH") != std::string::npos, c.refused)
            << c.options << ": " << said;
        EXPECT_EQ(said.find("listening on") != std::string::npos, !c.refused) << c.options;
    }
}

// Two close-ups drawn from a fixed seed, read through the whole service.
TEST_F(ServiceTest, ReadsDrawnPlates) {
    // A fixed seed makes the same two plates, one blue and one green, on every run.
    std::mt19937 random(7);
    for (bool green : {false, true}) {
        plates::PlatePicture picture = plates::DrawPlate(
            random, plates::RandomNumber(random, green), green, plates::Scene::CloseUp);
        // Fully percent-encoded, so every byte of the Base64 text reaches the service unchanged.
        Answer a = Post(*service->Client(), platePath + "?access_token=" + token,
                        "image=" + PercentEncodeAll(Base64(picture.jpeg)));
        ASSERT_EQ(a.status, 200) << a.body;
        ASSERT_TRUE(a.json.contains("plate")) << picture.number << ": " << a.body;
        EXPECT_EQ(a.json["plate"]["number"], picture.number) << a.body;
        EXPECT_EQ(a.json["plate"]["color"], green ? "green" : "blue") << a.body;
        // The confidence must lie in (0, 1], and every answer carries an integer request_id.
        double confidence = a.json["plate"]["confidence"];
        EXPECT_GT(confidence, 0.0);
        EXPECT_LE(confidence, 1.0);
        EXPECT_TRUE(a.json["request_id"].is_number_integer());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless the environment picks another platform, so the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A QGuiApplication exists before any test draws or encodes a picture; it takes argc by
    // reference and removes the options it recognizes, so Google Test sees the rest.
    QGuiApplication app(argc, argv);
    signal(SIGPIPE, SIG_IGN);  // a refused upload may meet a closed connection
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
