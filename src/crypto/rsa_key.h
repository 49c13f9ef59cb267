#pragma once
// RSA keys and the raw operations of PKCS #1: the private-key operation with
// the Chinese remainder theorem, PKCS #1 v1.5 signatures (block type 1), and
// the public-key operation that checks certificate signatures.
//
// The private-key operation is blinded (the input is multiplied by r^e and
// the result by r^-1 for a fresh random r), its exponentiations run in
// constant time for the key's size, and its result is checked against the
// public exponent before it leaves (a faulty CRT half would otherwise reveal
// a prime). A result that fails the check is never returned.
#include <memory>

#include "core/shared_string.h"
#include "crypto/big_number.h"

namespace pbx {

class montgomery_modulus;

class rsa_key {
public:
    big_number e;  // public exponent
    big_number d;  // private exponent
    big_number n;  // modulus
    big_number p, q;
    big_number dq; // d mod (q - 1)
    big_number dp; // d mod (p - 1)
    big_number cp; // (q^-1 mod p) q mod n: 1 mod p, 0 mod q
    big_number cq; // (p^-1 mod q) p mod n: 1 mod q, 0 mod p

    rsa_key();
    ~rsa_key();
    rsa_key(const rsa_key&);
    rsa_key& operator=(const rsa_key&);

    // Big-endian byte strings.
    void set_public(const shared_string& e, const shared_string& n);
    // With p present also derives dp, dq, cp and cq.
    void set_private(const shared_string& d, const shared_string& e, const shared_string& n,
                     const shared_string& p, const shared_string& q);
    void set_private_key(const shared_string& d, const shared_string& e, const shared_string& n,
                         const shared_string& p, const shared_string& q)
    {
        set_private(d, e, n, p, q);
    }

    // The raw private-key operation, written with as many bytes as the input
    // has (zero bytes in front); the caller removes any padding. Empty when
    // the result failed its check.
    void decrypt(shared_string& out, const shared_string& input) const;
    // PKCS #1 v1.5 signature of data as given (any DigestInfo included):
    // k bytes (k = the modulus' length), or empty when data is longer than
    // k - 3 bytes.
    void sign_raw(shared_string& out, const shared_string& data) const;
    // EMSA-PKCS1-v1_5 signature of prefix + hash (prefix: the DigestInfo
    // header of the hash algorithm); empty when k < both lengths + 3.
    void sign(shared_string& out, const shared_string& hash, const shared_string& prefix) const;
    shared_string sign_pkcs1(const shared_string& hash, const shared_string& prefix) const
    {
        shared_string out;
        sign(out, hash, prefix);
        return out;
    }

    // Length of the modulus in bytes.
    int block_length() const { return (n.bit_length() + 7) / 8; }

private:
    // x^d mod n, blinded and checked; false when the check failed.
    bool private_operation(big_number& out, const big_number& x) const;
    void prepare();

    // Montgomery contexts of p and q, built once per key.
    std::shared_ptr<const montgomery_modulus> mont_p_, mont_q_;
};

// signature^e mod n, big-endian without leading zero bytes: the check of a
// certificate's signature. Empty for an exponent longer than 3 bytes or a
// modulus longer than 512 bytes (logged), for an empty signature and for a
// signature not below the modulus; an empty exponent gives 1.
void rsa_public_decrypt(shared_string& out, const shared_string& e, const shared_string& n,
                        const shared_string& signature);

} // namespace pbx
