#pragma once
// The installation's own certificate material: a root CA of its own (the
// row "Zantro Root CA" of the certificates table), a 2048-bit RSA server
// certificate issued by it (the store's "default", presented for domains
// without a certificate of their own) and a self-signed P-256 certificate
// (presented on every DTLS connection).
//
// No key is compiled in: the material is made at the first start and kept
// in the data directory, the private keys encrypted with the table cipher
// like the "private" column of the certificates table. The root's private
// key is not kept once it has signed the server certificate.
#include "core/shared_string.h"

namespace pbx {

struct builtin_material {
    shared_string root_certificate; // PEM: the own root CA
    shared_string rsa_certificate;  // PEM: the RSA server certificate, then the root
    shared_string rsa_key;          // PEM "RSA PRIVATE KEY"
    shared_string ec_certificate;   // PEM: the self-signed P-256 certificate
    shared_string ec_key;           // PEM "EC PRIVATE KEY"
};

// Where the material is kept, relative to the data directory.
extern shared_string builtin_certificates_file;

// The material, read from builtin_certificates_file on first use; made and
// saved when the file is missing or does not read.
const builtin_material& builtin_certificates();
// Forgets what was read, so that the next use reads the file again.
void forget_builtin_certificates();

// Makes new material (RSA keys of rsa_bits). False when a step failed.
bool make_builtin_certificates(builtin_material& out, int rsa_bits);

// A new RSA key of `bits` as PEM "RSA PRIVATE KEY" (PKCS #1); empty for a
// size the key generator refuses.
shared_string new_rsa_key_pem(int bits);

// The PEM text of the own root CA.
shared_string own_root_ca_certificate();

// The subject common name of the own root CA.
constexpr const char* own_root_ca_name = "Zantro Root CA";

// PEM text of DER bytes under a label ("CERTIFICATE", "RSA PRIVATE KEY").
shared_string pem_encode(const shared_string& der, const char* label);
// A DER INTEGER of a non-negative big-endian value.
shared_string der_unsigned_integer(const shared_string& big_endian);

} // namespace pbx
