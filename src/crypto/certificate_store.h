#pragma once
// The certificate store: the process-wide lookup from (kind, name) to a
// certificate_record. Kinds: "domain" (the system's own certificates, keyed
// by domain name), "server" and "client" (authorities trusted for servers
// the system connects to and for client certificates, keyed by their first
// name) and "default" (the built-in certificate presented when a domain has
// none). Names are matched without regard to case.
//
// Also here: the chain check of received chains, the self-signature check
// of one certificate and the walk from a chain to its root.
//
// The store has no lock of its own: it is filled at start before the
// threads run and changed and read by the control half under its mutex.
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "core/time_ms.h"
#include "crypto/certificate_record.h"

namespace pbx {

struct shared_string_less {
    bool operator()(const shared_string& a, const shared_string& b) const { return a.less(b); }
};

using certificate_map = std::map<shared_string, certificate_record, shared_string_less>;

// The one store of the process.
extern certificate_map certificate_store;
// The built-in default certificates (RSA for TLS, P-256 for DTLS), read by
// load_builtin_certificates.
extern certificate_record builtin_rsa_record;
extern certificate_record builtin_ec_record;

// "default" for the kind "default"; else "<kind> <lower-cased name>".
shared_string certificate_store_key(const shared_string& kind, const shared_string& name);

// Reads the built-in RSA and EC records from this installation's built-in
// material (made at the first start, see builtin_certificates.h) and makes
// the store's "default" entry a copy of the RSA record.
void load_builtin_certificates();

// Reads the pair (no chain check) and, when it reads, stores a copy under
// the kind and name, replacing an earlier entry; out is the record read, or
// empty when it did not read (nothing stored then).
void certificate_store_add(certificate_record& out, const shared_string& kind, const shared_string& name,
                           const shared_string& certificate_pem, const shared_string& key_pem);
// Erases the entry. Erasing "default" puts the built-in RSA certificate
// back at once, so there is always a default.
void certificate_store_remove(const shared_string& kind, const shared_string& name);

// The entry for the name, else for the wildcard of each parent domain in
// turn (a.b.c.d tries itself, *.b.c.d, *.c.d and *.d); the store's end when
// none.
certificate_map::iterator wildcard_name_match(const shared_string& kind, const shared_string& name);
bool certificate_store_has(const shared_string& kind, const shared_string& name);
// out becomes a copy of the entry wildcard_name_match finds; when none and
// the kind is "domain", of the "default" entry; else it stays empty. With
// ec_flag (DTLS) it is the built-in EC certificate whatever kind and name.
void certificate_store_find(certificate_record& out, const shared_string& kind, const shared_string& name,
                            bool ec_flag);

// 0 when the chain (DER certificates, leaf at index 0) leads from the
// certificate at index to an authority held in the store under kind, every
// signature on the way checked, every certificate current at now and every
// issuer taken from the chain a CA allowed to sign certificates; -1
// otherwise. Callers start with index 0 and depth 0.
int verify_certificate_chain(const shared_string& kind, time_ms now, const std::vector<shared_string>& chain,
                             int index, int depth);
// True when the certificate's signature verifies with its own public key.
bool verify_signature(const shared_string& der);
// The top issuer of a chain: the name of the first "server" authority of
// the store met while following the issuers through the chain (der: that
// authority's certificate), else the last issuer found in the chain (der:
// the certificate it issued). Both empty when the leaf names no issuer.
void find_chain_root(shared_string& name, const std::vector<shared_string>& chain, shared_string& der);

} // namespace pbx
