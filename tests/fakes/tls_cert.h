// Test helper: a key and a self-signed certificate (PEM files) for the loopback test servers,
// which no authority signed; a client trusts it only when told to. Header only, for test
// binaries that link OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

namespace kamvoral::testing {

// alt_names as OpenSSL writes subjectAltName: "IP:127.0.0.1,DNS:localhost". Valid for an hour.
inline bool WriteSelfSignedCertificate(const std::string& key_path, const std::string& cert_path,
                                       const std::string& alt_names = "IP:127.0.0.1") {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  bool ok = pkey && x;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                              const_cast<char*>(alt_names.c_str()));
    ok = san && X509_add_ext(x, san, -1) == 1 && X509_sign(x, pkey, EVP_sha256()) > 0;
    X509_EXTENSION_free(san);
  }
  if (ok) {
    FILE* k = std::fopen(key_path.c_str(), "w");
    FILE* c = std::fopen(cert_path.c_str(), "w");
    ok = k && c && PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
         PEM_write_X509(c, x) == 1;
    if (k) std::fclose(k);
    if (c) std::fclose(c);
  }
  X509_free(x);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace kamvoral::testing
