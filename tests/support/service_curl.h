// The recognition service as curl meets it: a token for the built-in client, then pictures
// posted as the tool posts them (Base64, percent-encoded form field).
#pragma once

#include <string>

#include "service_process.h"

namespace servicetest {

class Curl {
  public:
    // dir: where the request and the answer are kept between calls.
    Curl(const ServiceProcess& service, const std::string& dir) : service(service), dir(dir) {}

    // POSTs form to path; the HTTP status (0 when curl failed), the body in body.
    int Post(const std::string& path, const std::string& form, std::string& body);
    // A token for the built-in client; empty on failure.
    std::string Token();
    // POSTs picture (its bytes) to the endpoint at path with the token.
    int PostPicture(const std::string& path, const std::string& token, const std::string& picture,
                    std::string& body);

  private:
    const ServiceProcess& service;
    std::string dir;
};

}  // namespace servicetest
