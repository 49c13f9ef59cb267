#pragma once
// Certificate and address functions of the script object system: requests
// for certificates (generateCsr), the parts of an RSA key (parseKey), the
// import of a certificate with its key into the certificates table and the
// running store (importCertificate), the remaining lifetime of a domain's
// certificate (certificateValidity) and the local address toward a
// destination (getIP).
//
// Bad texts never raise a script error; only a subject that is no object
// (generateCsr) raises the engine's type error.
struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_generate_csr(duk_context* ctx);
int js_parse_key(duk_context* ctx);
int js_import_certificate(duk_context* ctx);
int js_certificate_validity(duk_context* ctx);
int js_get_ip(duk_context* ctx);
// generateKey(bits) -> a new RSA key of that many bits (2048 when bits is
// no number) as PEM "RSA PRIVATE KEY"; the empty text for a size outside
// 2048..4096 or an odd one. Making a 2048-bit key takes a moment of the
// control half: scripts make one per certificate order.
int js_generate_key(duk_context* ctx);

// Names of one request at most: a script's huge array cannot make the
// request take all memory.
inline constexpr int csr_name_limit = 1000;

} // namespace pbx
