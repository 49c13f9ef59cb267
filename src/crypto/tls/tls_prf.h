#pragma once
// The pseudo-random functions of TLS: the one of TLS 1.0 and 1.1 (RFC 2246,
// P_MD5 XOR P_SHA1 over the two halves of the secret) and the one of
// TLS 1.2 (RFC 5246, P_SHA256). Every secret of the engine comes from them.
#include "core/shared_string.h"

namespace pbx {

// PRF(secret, label, seed) cut to length bytes (empty for length <= 0). The
// halves of an odd-length secret share its middle byte, as RFC 2246 says.
shared_string prf_tls10(const shared_string& secret, const shared_string& label, const shared_string& seed,
                        int length);
shared_string prf_tls12(const shared_string& secret, const shared_string& label, const shared_string& seed,
                        int length);

} // namespace pbx
