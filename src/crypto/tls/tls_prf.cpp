#include "crypto/tls/tls_prf.h"

#include "crypto/hmac.h"

namespace pbx {

shared_string prf_tls10(const shared_string& secret, const shared_string& label, const shared_string& seed,
                        int length)
{
    if (length <= 0)
        return shared_string();
    int half = (secret.length() + 1) / 2;
    shared_string label_seed = shared_string::concat(label, seed);
    shared_string md5_part = p_md5(secret.left(half), label_seed, length).left(length);
    shared_string sha1_part = p_sha1(secret.right(half), label_seed, length).left(length);
    return md5_part.bitwise_xor(sha1_part);
}

shared_string prf_tls12(const shared_string& secret, const shared_string& label, const shared_string& seed,
                        int length)
{
    if (length <= 0)
        return shared_string();
    return p_sha256(secret, shared_string::concat(label, seed), length).left(length);
}

} // namespace pbx
