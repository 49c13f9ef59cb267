#pragma once
// Certificates with their keys.
//
// certificate_record is the system's one type for a certificate chain with
// its private key: the DER certificates as received or configured (leaf
// first), the fields of the leaf taken apart for quick use, and the parts of
// the private key. The TLS engine reads the chain and the key parts from it;
// the web server, REST, provisioning and scripts read the chain, the
// subject, the extensions and the names.
//
// x509_certificate is one DER certificate taken apart by read_public_key.
// All byte fields are views of the certificate's bytes (raw DER contents,
// nothing decoded); an absent field is empty.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct x509_certificate {
    bool is_ec = false;          // the key algorithm is id-ecPublicKey
    shared_string issuer;        // content of the issuer Name SEQUENCE
    shared_string subject;       // content of the subject Name SEQUENCE
    shared_string extensions;    // content of the [3] element of the tbsCertificate
    shared_string key_algorithm; // first OBJECT IDENTIFIER of the key's AlgorithmIdentifier
    shared_string n, e;          // RSA modulus and exponent, no leading zero bytes
    shared_string ec_point;      // EC key: X followed by Y (64 bytes for P-256)
    shared_string tbs;           // the whole tbsCertificate element: what the signature covers
    shared_string serial;        // content of the serialNumber INTEGER
    shared_string not_before, not_after; // the validity texts
    shared_string curve;         // second OBJECT IDENTIFIER of the key's algorithm (named curve)
    shared_string signature_algorithm; // content of the outer signatureAlgorithm SEQUENCE
    shared_string signature;     // signatureValue without leading zero bytes
    std::vector<shared_string> names;
};

class certificate_record {
public:
    // 1. DER certificates, leaf first.
    std::vector<shared_string> chain;
    // 2.-7. The leaf's fields (see x509_certificate).
    shared_string serial, issuer, subject, extensions;
    std::vector<shared_string> names;
    shared_string n, e;
    shared_string not_before, not_after;
    shared_string key_algorithm, curve, ec_point;
    uint8_t is_ec = 0;
    // Set on the copies of the built-in EC certificate that the store hands
    // out for DTLS.
    uint8_t is_builtin_ec = 0;
    // 8. DER of the private key (the inner key of a PKCS #8 wrapper).
    shared_string key_der;
    // 9. The private scalar of an EC key (32 bytes for P-256).
    shared_string ec_private;
    // 10. RSA private key parts, big-endian without leading zero bytes.
    shared_string rsa_n, rsa_e, rsa_d, rsa_p, rsa_q;

    certificate_record() = default;
    // The one certificate der, set up for the kind "default".
    explicit certificate_record(const shared_string& der);
    // A received or configured chain, set up for kind ("client" and
    // "server" verify the chain; a chain that fails keeps no leaf fields).
    certificate_record(const shared_string& kind, const std::vector<shared_string>& chain);

    certificate_record(const certificate_record&) = default;
    certificate_record& operator=(const certificate_record&) = default;
    certificate_record(certificate_record&&) noexcept = default;
    certificate_record& operator=(certificate_record&&) noexcept = default;

    // Takes over the source's chain and names (this record's lists are
    // cleared and handed to the source, which ends with empty lists) and
    // copies every other field and both flags. Assigning a record to itself
    // changes nothing.
    certificate_record& move_assign(certificate_record& source);

    // Fills the leaf fields from the first certificate of the chain. For
    // "client" and "server" the chain is verified first against the store's
    // authorities of that kind; when it fails the leaf fields stay empty.
    void setup(const shared_string& kind);
    // Reads the chain from the "CERTIFICATE" blocks of certificate_text and
    // the private key from key_text (PKCS #1, PKCS #8, SEC 1 or a JSON Web
    // Key). True when the key text is empty, or when the key was read and
    // fits the certificate (same RSA modulus).
    bool read_pem(const shared_string& kind, const shared_string& certificate_text, const shared_string& key_text);
    // Parses key_der into the key parts (nothing when it is empty).
    void read_rsa_key();

    // A copy of the leaf's DER (empty without chain).
    shared_string first_certificate() const;
};

// Takes one DER certificate apart. Missing or malformed parts stay empty.
void read_public_key(x509_certificate& out, const shared_string& der);

// The names of a certificate: the commonNames of the subject in order (else
// its last organizationalUnitName), then every subjectAltName entry's
// content whatever its kind (dNSName text, iPAddress bytes, URI...).
void asn1_parse(std::vector<shared_string>& out, const shared_string& subject, const shared_string& extensions);

// Takes the next Extension off the front of list (the content of an
// Extensions SEQUENCE): its extnID and the content of its extnValue, the
// critical flag passed over. False when no Extension is left.
bool take_extension(shared_string& list, shared_string& id, shared_string& value);

// Appends the decoded bytes of every block between the marker lines
// "-----<begin_label>-----" and "-----<end_label>-----".
void pem_blocks(std::vector<shared_string>& out, const shared_string& text, const char* begin_label,
                const char* end_label);

} // namespace pbx
