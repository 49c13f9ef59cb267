#pragma once
// The authorities the system trusts and the certificates it loads at start.
//
// All certificates live in the table "certificates" (see neighbours.h): the
// system's own certificates per domain with their keys, the authorities
// trusted for servers ("server") and for client certificates ("client").
// init_certificates loads the table into the certificate store and seeds it
// with the compiled-in authorities when it holds none yet.
#include <map>
#include <vector>

#include "core/shared_string.h"
#include "crypto/certificate_store.h"
// setting_key_log_file, the setting of the TLS key log file's name
#include "crypto/tls/tls_parameters.h"

namespace pbx {

// The issuer Names (DER contents) of all "client" rows: the distinguished
// names offered when a client certificate is requested.
extern std::vector<shared_string> client_ca_names;
// Common name -> DER Name of the authorities found in the "certs" folder.
extern std::map<shared_string, shared_string, shared_string_less> ca_name_table;

// The compiled-in authorities (PEM texts of one certificate each): the
// public roots (generated from the system's CA bundle at build time), the
// authorities of client certificates and intermediate server authorities.
// No client or intermediate authority is compiled in at present; the lists
// are where they go.
extern std::vector<const char*> public_root_authorities;
extern std::vector<const char*> client_authorities;
extern std::vector<const char*> intermediate_authorities;

// Loads every row of the certificates table into the store (rows without a
// subject are deleted), starts the TLS key log file when one is configured,
// and seeds the table with the compiled-in authorities when it held no
// certificate or when force is set. The caller holds the control mutex.
void init_certificates(bool force);
// Adds one "server" authority row for the PEM certificate unless a row of
// its name exists or it has no name.
void read_trusted_cas(const shared_string& pem);
// Adds the own root CA's row and store entry when no row has its name.
void add_root_ca();
// Reads the ".cer" files of the folder "certs" into ca_name_table.
void load_certificate_folder();
// Walks a certificate file's DER: the issuer Name (re-encoded as a
// SEQUENCE) and its PrintableString common name; a later certificate
// overwrites an earlier one's results.
void read_ca_name(shared_string& common_name, shared_string& name_der, const shared_string& der);

} // namespace pbx
