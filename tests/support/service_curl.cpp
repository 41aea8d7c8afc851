/*
 * Sends form posts to the service by running curl through std::system, passing data through files
 * under dir. Post writes the request body to a file and reads the response body and status code
 * back from two more files. Token and PostPicture build on Post. Every call reuses the same three
 * files, so calls on one object must not overlap.
 */
#include "service_curl.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "service/setup/options.h"
#include "tests/support/service_load_client.h"

namespace servicetest {

int Curl::Post(const std::string& path, const std::string& form, std::string& body) {
    // The temporary stream is flushed and closed at the end of this statement, before curl reads
    // the file.
    std::ofstream(dir + "/request", std::ios::binary) << form;
    // -o sends the body to the answer file, and -w prints only the status code, which the shell
    // redirects into the status file.
    std::string command = "curl -s --max-time 60 --cacert " + service.Authority() + " -o " + dir +
                          "/answer -w '%{http_code}' -H 'Content-Type: "
                          "application/x-www-form-urlencoded' --data-binary @" +
                          dir + "/request 'https://127.0.0.1:" + std::to_string(service.Port()) +
                          path + "' > " + dir + "/status";
    // A failed or timed-out run returns 0 and leaves body untouched.
    if (std::system(command.c_str()) != 0) return 0;
    body = ReadFile(dir + "/answer");
    return std::atoi(ReadFile(dir + "/status").c_str());
}

std::string Curl::Token() {
    std::string body;
    if (Post(std::string("/oauth/2.0/token?grant_type=client_credentials&client_id=") +
                 service::builtInClientId + "&client_secret=" + service::builtInClientSecret,
             "", body) != 200) {
        return "";
    }
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    // A body that is not JSON parses to a discarded value without the key, which gives "".
    return json.contains("access_token") ? json["access_token"].get<std::string>() : "";
}

int Curl::PostPicture(const std::string& path, const std::string& token, const std::string& picture,
                      std::string& body) {
    // The picture is Base64-encoded, then form-encoded for the image field; the token goes in the
    // query string.
    return Post(path + "?access_token=" + token,
                "image=" + loadtest::FormValue(loadtest::Base64(picture)), body);
}

}  // namespace servicetest
