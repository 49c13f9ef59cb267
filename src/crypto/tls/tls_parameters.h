#pragma once
// The system's TLS settings applied to a connection before its handshake.
#include "core/shared_string.h"

namespace pbx {

class tls_connection;

// Indexes of the TLS settings (read with ctrl_read_registry).
constexpr int setting_key_log_file = 31;    // "" : no key log file
constexpr int setting_tls_rc4 = 91;         // "false"; exactly "true" allows RC4
constexpr int setting_tls_min_version = 92; // "tls10": server minimum
constexpr int setting_tls_max_version = 93; // "max": server maximum
constexpr int setting_tlsc_min_version = 94; // "tls10": client minimum
constexpr int setting_tlsc_max_version = 95; // "max": client maximum
constexpr int setting_dtls_min_version = 96; // "tls10"
constexpr int setting_dtls_max_version = 97; // "max"

// The limits a version name stands for (compared exactly): "tls10",
// "tls11", "tls12", "tls13"; anything else means "max" (TLS 1.0 to 1.2,
// DTLS 1.0 to 1.2).
struct tls_version_limits {
    int tls_min;
    int tls_max;
    int dtls_min;
    int dtls_max;
};
tls_version_limits tls_version_limits_of(const shared_string& name);

// Reads settings 31 and 91 to 97 into the connection (set_versions). The
// caller holds the control half's mutex.
void set_tls_parameters(tls_connection& connection);

} // namespace pbx
