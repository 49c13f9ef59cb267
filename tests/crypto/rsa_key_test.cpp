#include "crypto/rsa_key.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/logging.h"
#include "peer_tools.h"

namespace rsa_key_test_cpp {

using namespace pbx;
using namespace pk_test;

namespace {

const std::string sha256_prefix = from_hex("3031300d060960864801650304020105000420");

// An RSA key made by openssl, kept in the build tree so that the tests
// generate each size once.
struct openssl_rsa {
    std::string pem_path;
    std::string n, e, d, p, q;
};

std::string key_block(const std::string& text, const std::string& label)
{
    size_t at = text.find("\n" + label);
    if (at == std::string::npos)
        return {};
    std::istringstream in(text.substr(at + 1 + label.size()));
    std::string line, hex;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty() && line[0] == ' ')
        for (char c : line)
            if (isxdigit(static_cast<unsigned char>(c)))
                hex += c;
    std::string bytes = from_hex(hex);
    while (!bytes.empty() && bytes[0] == 0)
        bytes.erase(0, 1);
    return bytes;
}

openssl_rsa rsa_key_of_size(int bits)
{
    std::string dir = std::string(PBX_BINARY_DIR) + "/crypto_test_keys";
    mkdir(dir.c_str(), 0700);
    openssl_rsa k;
    k.pem_path = dir + "/rsa" + std::to_string(bits) + ".pem";
    if (access(k.pem_path.c_str(), R_OK) != 0) {
        // Parallel tests may race here: each writes its own file, and only
        // the first one takes the name (a later rename would swap the key
        // under a test that already read the first).
        std::string tmp = k.pem_path + "." + std::to_string(getpid());
        run("openssl genrsa -out '" + tmp + "' " + std::to_string(bits) + " 2>/dev/null && ln '" + tmp + "' '" +
            k.pem_path + "' 2>/dev/null; rm -f '" + tmp + "'");
    }
    std::string text = run("openssl rsa -in '" + k.pem_path + "' -noout -text 2>/dev/null");
    k.n = key_block(text, "modulus:");
    k.d = key_block(text, "privateExponent:");
    k.p = key_block(text, "prime1:");
    k.q = key_block(text, "prime2:");
    k.e = from_hex("010001");
    return k;
}

rsa_key load(const openssl_rsa& k)
{
    rsa_key key;
    key.set_private(ss(k.d), ss(k.e), ss(k.n), ss(k.p), ss(k.q));
    return key;
}

// The PKCS #1 block inside a signature, through the public operation.
std::string open_signature(const openssl_rsa& k, const shared_string& sig)
{
    shared_string block;
    rsa_public_decrypt(block, ss(k.e), ss(k.n), sig);
    return str(block);
}

int count_ff(const std::string& block)
{
    // block without its leading zero: 01 FF... 00 data
    size_t i = 1;
    while (i < block.size() && uint8_t(block[i]) == 0xff)
        i++;
    return int(i - 1);
}

std::string sha256_file(const std::string& path)
{
    return run("openssl dgst -sha256 -binary '" + path + "'");
}

} // namespace

TEST(rsa_key, signature_lengths_follow_the_key)
{
    struct case_ {
        int bits, bytes;
    } cases[] = {{1024, 128}, {2048, 256}, {3072, 384}};
    std::string hash(32, '\x5a');
    for (const auto& c : cases) {
        openssl_rsa k = rsa_key_of_size(c.bits);
        ASSERT_EQ(int(k.n.size()), c.bytes) << "openssl made no key";
        rsa_key key = load(k);
        shared_string sig;
        key.sign(sig, ss(hash), ss(sha256_prefix));
        EXPECT_EQ(sig.length(), c.bytes);
        // Blinding changes nothing in the result: PKCS #1 v1.5 is deterministic.
        shared_string again;
        key.sign(again, ss(hash), ss(sha256_prefix));
        EXPECT_TRUE(sig.equals(again));
        EXPECT_EQ(open_signature(k, sig), "\x01" + std::string(size_t(c.bytes - 3 - 51), '\xff') + '\0' +
                                              sha256_prefix + hash);
    }
}

TEST(rsa_key, padding_lengths)
{
    openssl_rsa k = rsa_key_of_size(2048);
    rsa_key key = load(k);
    shared_string sig;

    key.sign(sig, ss(std::string(32, '\x11')), ss(sha256_prefix));
    EXPECT_EQ(count_ff(open_signature(k, sig)), 202);

    key.sign_raw(sig, ss(std::string(36, '\x22'))); // an MD5 and SHA-1 pair
    EXPECT_EQ(count_ff(open_signature(k, sig)), 217);

    key.sign_raw(sig, ss(std::string(253, '\x33')));
    ASSERT_EQ(sig.length(), 256);
    EXPECT_EQ(open_signature(k, sig), std::string("\x01\x00", 2) + std::string(253, '\x33'));

    key.sign_raw(sig, ss(std::string(254, '\x33')));
    EXPECT_TRUE(sig.empty());
    key.sign(sig, ss(std::string(235, '\x44')), ss(sha256_prefix)); // 19 + 235 + 3 > 256
    EXPECT_TRUE(sig.empty());
    EXPECT_TRUE(key.sign_pkcs1(ss(std::string(234, '\x44')), ss(sha256_prefix)).length() == 256);
}

TEST(rsa_key, public_operation_limits)
{
    openssl_rsa k4096 = rsa_key_of_size(4096);
    rsa_key key = load(k4096);
    shared_string sig, block;
    key.sign(sig, ss(std::string(32, 'h')), ss(sha256_prefix));
    rsa_public_decrypt(block, ss(k4096.e), ss(k4096.n), sig);
    EXPECT_EQ(block.length(), 511);

    std::string n8192 = "\xc5" + std::string(1023, '\x01');
    logging_on = true;
    log_set_level(log_category_tls, shared_string("5"));
    log_set_length(-1);
    clear_log();
    rsa_public_decrypt(block, ss(k4096.e), ss(n8192), sig);
    EXPECT_TRUE(block.empty());
    ASSERT_FALSE(global_log.messages.empty());
    EXPECT_EQ(str(global_log.messages.back().text), "Rejecting certificate with 8192 bits");
    EXPECT_EQ(global_log.messages.back().category, log_category_tls);
    EXPECT_EQ(global_log.messages.back().level, 5);
    clear_log();
    log_set_length(100);
    logging_on = false;
    rsa_public_decrypt(block, ss(from_hex("01000001")), ss(k4096.n), sig); // 4-byte exponent
    EXPECT_TRUE(block.empty());
    rsa_public_decrypt(block, ss(k4096.e), ss(k4096.n), shared_string());
    EXPECT_TRUE(block.empty());
    rsa_public_decrypt(block, shared_string(), ss(k4096.n), sig); // exponent 0
    EXPECT_EQ(str(block), "\x01");
    // A signature not below the modulus is refused rather than reduced.
    shared_string unreduced = (big_number(sig) + big_number(ss(k4096.n))).to_bytes(0);
    rsa_public_decrypt(block, ss(k4096.e), ss(k4096.n), unreduced);
    EXPECT_TRUE(block.empty());
}

TEST(rsa_key, decrypt_keeps_the_input_length)
{
    openssl_rsa k = rsa_key_of_size(1024);
    rsa_key key = load(k);
    // A value whose result has leading zero bytes: encrypt 00 00 ... 07
    // with the public key, then decrypt it.
    rsa_key pub;
    pub.set_public(ss(k.e), ss(k.n));
    std::string plain = std::string(127, '\0') + "\x07";
    shared_string cipher;
    rsa_public_decrypt(cipher, ss(k.e), ss(k.n), ss(plain));
    std::string padded = std::string(size_t(128 - cipher.length()), '\0') + str(cipher);
    shared_string out;
    key.decrypt(out, ss(padded));
    EXPECT_EQ(out.length(), 128);
    EXPECT_EQ(str(out), plain);
    // A key without the primes uses d directly.
    rsa_key plain_key;
    plain_key.set_private(ss(k.d), ss(k.e), ss(k.n), shared_string(), shared_string());
    plain_key.decrypt(out, ss(padded));
    EXPECT_EQ(str(out), plain);
}

TEST(rsa_key, a_faulty_crt_half_is_never_returned)
{
    openssl_rsa k = rsa_key_of_size(1024);
    rsa_key key = load(k);
    shared_string good;
    key.sign(good, ss(std::string(32, 'x')), ss(sha256_prefix));
    ASSERT_EQ(good.length(), 128);
    // A fault in one half (here: a wrong dp) would make the result reveal
    // the prime q through gcd(s^e - m, n); the check withholds it.
    key.dp = key.dp + big_number::one();
    shared_string bad;
    key.sign(bad, ss(std::string(32, 'x')), ss(sha256_prefix));
    EXPECT_TRUE(bad.empty());
    key.decrypt(bad, ss(std::string(128, '\x01')));
    EXPECT_TRUE(bad.empty());
}

TEST(rsa_key, openssl_verifies_ours_and_we_verify_openssl)
{
    openssl_rsa k = rsa_key_of_size(2048);
    scratch_dir dir;
    std::string message = "REGISTER sip:example.com SIP/2.0";
    write_file(dir.file("msg"), message);
    std::string hash = sha256_file(dir.file("msg"));
    write_file(dir.file("hash"), hash);
    run("openssl rsa -in '" + k.pem_path + "' -pubout -out '" + dir.file("pub.pem") + "' 2>/dev/null");

    shared_string sig = load(k).sign_pkcs1(ss(hash), ss(sha256_prefix));
    write_file(dir.file("ours.sig"), str(sig));
    int status = 0;
    run("openssl pkeyutl -verify -pubin -inkey '" + dir.file("pub.pem") + "' -pkeyopt digest:sha256 -in '" +
            dir.file("hash") + "' -sigfile '" + dir.file("ours.sig") + "' >/dev/null 2>&1",
        &status);
    EXPECT_EQ(status, 0) << "openssl rejected our signature";

    run("openssl dgst -sha256 -sign '" + k.pem_path + "' -out '" + dir.file("theirs.sig") + "' '" +
        dir.file("msg") + "'");
    std::string theirs = read_file(dir.file("theirs.sig"));
    ASSERT_EQ(theirs.size(), 256u);
    EXPECT_EQ(open_signature(k, ss(theirs)),
              "\x01" + std::string(202, '\xff') + '\0' + sha256_prefix + hash);
}

TEST(rsa_key, we_decrypt_openssl_encryption)
{
    openssl_rsa k = rsa_key_of_size(2048);
    scratch_dir dir;
    std::string secret = "\x03\x03" + std::string(46, '\x42'); // a pre-master secret
    write_file(dir.file("secret"), secret);
    run("openssl rsa -in '" + k.pem_path + "' -pubout -out '" + dir.file("pub.pem") + "' 2>/dev/null");
    run("openssl pkeyutl -encrypt -pubin -inkey '" + dir.file("pub.pem") + "' -pkeyopt rsa_padding_mode:pkcs1 -in '" +
        dir.file("secret") + "' -out '" + dir.file("cipher") + "'");
    std::string cipher = read_file(dir.file("cipher"));
    ASSERT_EQ(cipher.size(), 256u);
    shared_string block;
    load(k).decrypt(block, ss(cipher));
    std::string b = str(block);
    ASSERT_EQ(b.size(), 256u);
    // 00 02, at least eight non-zero padding bytes, 00, the secret.
    EXPECT_EQ(b.substr(0, 2), std::string("\x00\x02", 2));
    size_t zero = b.find('\0', 2);
    ASSERT_NE(zero, std::string::npos);
    EXPECT_GE(zero, 10u);
    EXPECT_EQ(b.substr(zero + 1), secret);
}

TEST(rsa_key, wycheproof_signature_vectors)
{
    std::string path = testdata_file("wycheproof/rsa_signature_2048_sha256_test.json");
    if (path.empty())
        GTEST_SKIP() << "Wycheproof vectors not present";
    const char* script = R"PY(
import sys, json, hashlib
d = json.load(open(sys.argv[1]))
for g in d['testGroups']:
    n = g['publicKey']['modulus']; e = g['publicKey']['publicExponent']
    for t in g['tests']:
        h = hashlib.sha256(bytes.fromhex(t['msg'])).hexdigest()
        print(t['tcId'], n, e, h, t['sig'] or '-', t['result'])
)PY";
    auto rows = python_rows(script, "'" + path + "'");
    ASSERT_GT(rows.size(), 200u);
    for (const auto& row : rows) {
        if (row[5] == "acceptable")
            continue;
        // A full check of the block as a TLS peer would make it.
        std::string n = from_hex(row[1]);
        while (!n.empty() && n[0] == 0)
            n.erase(0, 1);
        shared_string block;
        rsa_public_decrypt(block, hex_ss(row[2]), ss(n), hex_ss(row[4]));
        std::string expected = "\x01" + std::string(n.size() - 3 - 51, '\xff') + '\0' + sha256_prefix + from_hex(row[3]);
        bool ok = row[4].size() == 2 * n.size() && str(block) == expected;
        EXPECT_EQ(ok, row[5] == "valid") << "tcId " << row[0];
    }
}

TEST(rsa_key, wycheproof_decryption_vectors)
{
    std::string path = testdata_file("wycheproof/rsa_pkcs1_2048_test.json");
    if (path.empty())
        GTEST_SKIP() << "Wycheproof vectors not present";
    const char* script = R"PY(
import sys, json
d = json.load(open(sys.argv[1]))
for g in d['testGroups']:
    k = g['privateKey']
    for t in g['tests']:
        print(t['tcId'], k['privateExponent'], k['publicExponent'], k['modulus'], k['prime1'], k['prime2'],
              t['ct'] or '-', t['msg'] or '-', t['result'])
)PY";
    auto rows = python_rows(script, "'" + path + "'");
    ASSERT_GT(rows.size(), 50u);
    for (const auto& row : rows) {
        rsa_key key;
        key.set_private(hex_ss(row[1]), hex_ss(row[2]), hex_ss(row[3]), hex_ss(row[4]), hex_ss(row[5]));
        shared_string block;
        key.decrypt(block, hex_ss(row[6]));
        std::string b = str(block);
        // The caller's padding check: 00 02, eight or more non-zero bytes, 00.
        size_t zero = b.size() > 2 ? b.find('\0', 2) : std::string::npos;
        bool ok = b.size() == 256 && b[0] == 0 && b[1] == 2 && zero != std::string::npos && zero >= 10;
        if (row[8] == "valid") {
            EXPECT_TRUE(ok) << "tcId " << row[0];
            EXPECT_EQ(to_hex(b.substr(zero + 1)), row[7]) << "tcId " << row[0];
        } else if (row[8] == "invalid") {
            EXPECT_FALSE(ok && row[6].size() == 512) << "tcId " << row[0];
        }
    }
}

} // namespace rsa_key_test_cpp
