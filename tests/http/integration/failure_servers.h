// The servers of the failure sequence (failure_sequence.h) on 127.0.0.1, ephemeral ports, for
// as long as the object lives. TLS ones present certificates of `Authority()`, the one a client
// must trust, except the untrusted one.
#pragma once

#include <memory>
#include <string>

#include "tests/http/integration/failure_sequence.h"
#include "tests/support/test_certs.h"
#include "tests/support/test_server.h"

namespace failuresequence {

class Servers {
  public:
    Servers();
    const Endpoints& Where() const { return endpoints; }
    // The PEM of the authority the TLS servers' certificates come from.
    const std::string& Authority() const { return ca.CertificatePem(); }

  private:
    testsupport::TestCa ca;
    testsupport::TestCa strangerCa;
    std::unique_ptr<testsupport::TestServer> plain, tls, stalled, tlsStalled, resetting,
        tlsResetting, untrusted, wrongName;
    Endpoints endpoints;
};

}  // namespace failuresequence
