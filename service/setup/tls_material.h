// The service's TLS certificate: its own certificate authority and a server certificate for
// the loopback names, made with OpenSSL and kept in the state directory.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>
#include <string>

namespace service {

struct TlsFiles {
    std::string certFile;       // server certificate (PEM)
    std::string keyFile;        // its private key (PEM)
    std::string authorityFile;  // what clients trust (PEM)
};

// Makes the authority and the server certificate at first start (in a state directory
// PrepareStateDir accepted), reuses them later, renews the server certificate when it is
// about to expire or signed short (see SignatureAtFullLength), signs the authority again (same
// key and name) when it is signed short, and remakes both when ca.pem is no authority or the
// server certificate does not chain to it. Refuses key files other users can read. Gives
// nothing on failure and says why in error.
std::optional<TlsFiles> PrepareTlsMaterial(const std::string& stateDir, std::string& error);

// Signs cert with key over SHA-256. An ECDSA signature whose r or s is shorter than the
// curve's size (one in about 128) is made again, as many verifiers refuse it: Wine's crypt32,
// which WinHTTP under Wine checks certificates with, does. False when signing fails.
bool SignCertificate(X509* cert, EVP_PKEY* key);

// Whether cert's signature by signer (its public key) is of the kind SignCertificate makes:
// not ECDSA, or ECDSA with r and s at the curve's full size.
bool SignatureAtFullLength(const X509* cert, const EVP_PKEY* signer);

}  // namespace service
