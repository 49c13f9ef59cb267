/*
 * Checks the default RSA and EC certificates that are made at run time: openssl must accept them,
 * the file that keeps them must not show the keys, and the store must fall back on them. Each test
 * first makes a builtin_fixture, which points the shared file name at a folder of its own and
 * clears what is held in memory. After that the first call of builtin_certificates makes the
 * material, and a call after forget_builtin_certificates reads it back from the file.
 */
#include "crypto/builtin_certificates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/settings_reader.h"
#include "crypto/certificate_store.h"
#include "test_pki.h"
#include "support/seam_override.h"

namespace builtin_certificates_test_cpp {

using namespace pbx;

namespace {

std::string text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// Settings other than 116 read as empty.
shared_string fixed_settings(int index)
{
    // A fixed installation key for the table cipher.
    return index == 116 ? shared_string("MDEyMzQ1Njc4OWFiY2RlZg==") : shared_string();
}

// Material made for one test in a folder of its own (tests run in parallel
// processes).
struct builtin_fixture {
    std::string dir = std::string(PBX_BINARY_DIR) + "/crypto_test_builtin." + std::to_string(getpid());
    // Takes hold of the settings reader before the constructor body replaces it, since members are
    // initialised first; the destructor body does not set the reader itself.
    test_support::seam_override<settings_reader> saved{ctrl_read_registry};

    builtin_fixture()
    {
        ctrl_read_registry = fixed_settings;
        std::filesystem::create_directories(dir);
        builtin_certificates_file = shared_string((dir + "/builtin-certificates.json").c_str());
        // Last, so that nothing made under another file name is still in memory when the test asks
        // for material.
        forget_builtin_certificates();
    }
    // The path, the store and the two records are globals, so they are reset here for the next
    // test in this process.
    ~builtin_fixture()
    {
        forget_builtin_certificates();
        builtin_certificates_file = "builtin-certificates.json";
        certificate_store.clear();
        builtin_rsa_record = certificate_record();
        builtin_ec_record = certificate_record();
        std::filesystem::remove_all(dir);
    }
    std::string write(const std::string& name, const shared_string& content) const
    {
        std::string path = dir + "/" + name;
        save_file(content, shared_string(path.c_str()));
        return path;
    }
};

} // namespace

TEST(builtin_certificates, openssl_accepts_the_made_material)
{
    builtin_fixture f;
    const builtin_material& m = builtin_certificates();
    ASSERT_FALSE(m.rsa_certificate.empty());

    certificate_record rsa, ec, root;
    ASSERT_TRUE(rsa.read_pem("default", m.rsa_certificate, m.rsa_key));
    ASSERT_TRUE(ec.read_pem("default", m.ec_certificate, m.ec_key));
    ASSERT_TRUE(root.read_pem("default", m.root_certificate, shared_string()));
    // The server certificate comes first and the root follows in the same PEM.
    ASSERT_EQ(rsa.chain.size(), 2u);
    EXPECT_TRUE(rsa.chain[1].equals(root.chain.at(0)));
    EXPECT_EQ(text(root.names.at(0)), "Zantro Root CA");
    // 256 bytes is a 2048-bit modulus.
    EXPECT_EQ(rsa.n.length(), 256);
    EXPECT_EQ(ec.is_ec, 1);
    EXPECT_EQ(ec.ec_private.length(), 32);
    EXPECT_TRUE(verify_signature(root.chain[0]));
    EXPECT_TRUE(verify_signature(ec.chain[0]));
    // verify_signature gets one certificate, so it can check it just against the key inside: true
    // for the self-signed root and EC ones, false for the RSA one, which the root signed.
    EXPECT_FALSE(verify_signature(rsa.chain[0]));

    std::string root_pem = f.write("root.pem", m.root_certificate);
    std::string server_pem = f.write("server.pem", m.rsa_certificate);
    std::string rsa_key = f.write("rsa.key", m.rsa_key);
    std::string ec_pem = f.write("ec.pem", m.ec_certificate);
    std::string ec_key = f.write("ec.key", m.ec_key);
    EXPECT_TRUE(peer::run("openssl verify -CAfile '" + root_pem + "' '" + server_pem + "'", "").ok);
    // The EC certificate signs itself, so it serves as its own CA file.
    EXPECT_TRUE(peer::run("openssl verify -CAfile '" + ec_pem + "' '" + ec_pem + "'", "").ok);
    peer::result checked = peer::run("openssl rsa -check -noout -in '" + rsa_key + "' 2>&1", "");
    EXPECT_TRUE(checked.ok && checked.out.find("RSA key ok") != std::string::npos) << checked.out;
    EXPECT_TRUE(peer::run("openssl ec -check -noout -in '" + ec_key + "' 2>/dev/null", "").ok);
    peer::result shown = peer::run("openssl x509 -noout -text -in '" + server_pem + "'", "");
    EXPECT_NE(shown.out.find("X509v3 Basic Constraints: critical"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Digital Signature, Key Encipherment"), std::string::npos);
    EXPECT_NE(shown.out.find("DNS:localhost"), std::string::npos);
    EXPECT_NE(shown.out.find("sha256WithRSAEncryption"), std::string::npos);
    shown = peer::run("openssl x509 -noout -text -in '" + ec_pem + "'", "");
    EXPECT_NE(shown.out.find("CA:TRUE"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("ecdsa-with-SHA256"), std::string::npos);
}

TEST(builtin_certificates, kept_private_and_read_back)
{
    builtin_fixture f;
    shared_string made = builtin_certificates().rsa_certificate;
    ASSERT_FALSE(made.empty());
    std::string file = text(builtin_certificates_file);
    std::string stored = text(load_file(builtin_certificates_file));
    EXPECT_EQ(stored.find("PRIVATE KEY"), std::string::npos) << "keys must not be kept in the clear";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Drops the copy in memory. Equality below then shows that the file was read, as newly made
    // keys would give a different certificate.
    forget_builtin_certificates();
    EXPECT_TRUE(builtin_certificates().rsa_certificate.equals(made));
    EXPECT_FALSE(builtin_certificates().rsa_key.empty());
}

TEST(builtin_certificates, store_default_comes_back_after_removal)
{
    builtin_fixture f;
    certificate_store.clear();
    load_builtin_certificates();
    ASSERT_EQ(certificate_store.count(shared_string("default")), 1u);
    shared_string leaf = certificate_store[shared_string("default")].first_certificate();
    EXPECT_TRUE(leaf.equals(builtin_rsa_record.first_certificate()));
    EXPECT_FALSE(builtin_rsa_record.rsa_d.empty());
    EXPECT_FALSE(builtin_ec_record.ec_private.empty());

    certificate_record replaced;
    // Puts the EC certificate under the name default, so the entry no longer matches leaf and its
    // return after the removal must come from the built-in records.
    certificate_store_add(replaced, "default", "", builtin_certificates().ec_certificate,
                          builtin_certificates().ec_key);
    EXPECT_FALSE(certificate_store[shared_string("default")].first_certificate().equals(leaf));
    certificate_store_remove("default", "");
    certificate_record found;
    // No entry was added for this domain, so the default is used. The last argument picks the
    // type: false gives RSA; true, further down, gives EC.
    certificate_store_find(found, "domain", "nowhere.test", false);
    EXPECT_TRUE(found.first_certificate().equals(leaf));
    EXPECT_FALSE(found.rsa_d.empty());

    certificate_store_find(found, "domain", "nowhere.test", true);
    EXPECT_TRUE(found.first_certificate().equals(builtin_ec_record.first_certificate()));
}

} // namespace builtin_certificates_test_cpp
