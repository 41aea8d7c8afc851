// Test CA and server certificates over OpenSSL's X509 API.
#include "tests/support/test_certs.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "service/setup/tls_material.h"

namespace testsupport {

namespace {

// Turns the day offsets into seconds for X509_gmtime_adj: 365 days is 31536000 seconds.
constexpr long secondsPerDay = 24 * 60 * 60;

// Shared by every TestCa and atomic, so certificates made on any thread get distinct serial
// numbers, starting at 1.
std::atomic<long> nextSerial{1};

// The PEM text is copied out before BIO_free, since data points into the BIO's own buffer.
std::string ToPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

// Written without a cipher, so the key PEM is unencrypted.
std::string ToPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

bool IsIpAddress(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// The context's issuer lets "keyid" copy the issuer's subject key identifier, and its subject lets
// "hash" compute one. A value that OpenSSL cannot parse throws. X509_add_ext adds a copy, so the
// extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!extension) throw std::runtime_error("test certs: bad extension " + value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Version 2 means X.509 v3. Dates count from now, so fromDays -1 starts a day ago. The issuer is
// left for the caller to set, and the caller owns the returned certificate.
X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, int fromDays, int untilDays) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), nextSerial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), long(fromDays) * secondsPerDay);
    X509_gmtime_adj(X509_getm_notAfter(cert), long(untilDays) * secondsPerDay);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return cert;
}

}  // namespace

// Self-signed: the issuer name is the CA's own subject. The subject key identifier added here is
// what the "keyid" of issued certificates refers to.
TestCa::TestCa() {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    if (!caKey) throw std::runtime_error("test certs: key generation failed");
    X509* caCert = NewCertificate(caKey, "Recognizer Test CA", -1, 365);
    X509_set_issuer_name(caCert, X509_get_subject_name(caCert));
    AddExtension(caCert, caCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(caCert, caCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(caCert, caCert, NID_subject_key_identifier, "hash");
    if (!service::SignCertificate(caCert, caKey)) {
        throw std::runtime_error("test certs: signing failed");
    }
    key = caKey;
    cert = caCert;
    certificatePem = ToPem(caCert);
}

TestCa::~TestCa() {
    X509_free(static_cast<X509*>(cert));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
}

IssuedCertificate TestCa::Issue(const std::vector<std::string>& names, int fromDays,
                                int untilDays) const {
    X509* caCert = static_cast<X509*>(cert);
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    if (!serverKey) throw std::runtime_error("test certs: key generation failed");
    X509* serverCert =
        NewCertificate(serverKey, names.empty() ? "server" : names[0], fromDays, untilDays);
    X509_set_issuer_name(serverCert, X509_get_subject_name(caCert));
    std::string alternativeNames;
    for (const std::string& name : names) {
        if (!alternativeNames.empty()) alternativeNames += ",";
        alternativeNames += (IsIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    if (!alternativeNames.empty()) {
        AddExtension(serverCert, caCert, NID_subject_alt_name, alternativeNames);
    }
    AddExtension(serverCert, caCert, NID_basic_constraints, "CA:FALSE");
    AddExtension(serverCert, caCert, NID_key_usage, "critical,digitalSignature");
    AddExtension(serverCert, caCert, NID_ext_key_usage, "serverAuth");
    AddExtension(serverCert, caCert, NID_authority_key_identifier, "keyid");
    if (!service::SignCertificate(serverCert, static_cast<EVP_PKEY*>(key))) {
        throw std::runtime_error("test certs: signing failed");
    }
    IssuedCertificate issued{ToPem(serverCert), ToPem(serverKey)};
    X509_free(serverCert);
    EVP_PKEY_free(serverKey);
    return issued;
}

// False when the file cannot be opened or written; an existing file is replaced.
bool TestCa::WriteCertificate(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << certificatePem;
    return bool(file.flush());
}

}  // namespace testsupport
