/*
 * Checks how the certificates table is seeded and then read into certificate_store and
 * client_ca_names, with the table held in a std::map. The fixture points
 * crypto_services.certificates and ctrl_read_registry at the fakes below, so init_certificates and
 * add_root_ca work on rows, and a test can compare rows with the global stores. Those globals
 * outlive a test, so the fixture must be built before the first call into the code under test. The
 * last two tests work with real files in a directory named after the process.
 */
#include "crypto/trusted_authorities.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/files.h"
#include "core/settings_reader.h"
#include "crypto/builtin_certificates.h"
#include "crypto/neighbours.h"
#include "support/log_capture.h"
#include "test_pki.h"
#include "support/seam_override.h"

namespace trusted_authorities_test_cpp {

using namespace pbx;

namespace {

std::string text(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

// The certificates table in memory.
std::map<int, std::map<std::string, shared_string>> rows;
// Ids start at 1 because 0 means no row: fake_next returns it at the end of the table.
int next_row = 1;

shared_string fake_get(int row, const char* column)
{
    auto r = rows.find(row);
    if (r == rows.end())
        return shared_string();
    auto c = r->second.find(column);
    return c == r->second.end() ? shared_string() : c->second;
}
void fake_set(int row, const char* column, const shared_string& value, bool)
{
    // A write to an id that was never created is dropped; without this check operator[] would add
    // the row.
    if (rows.count(row))
        rows[row][column] = value;
}
int fake_create(bool)
{
    rows[next_row] = {{"private", {}}, {"public", {}}, {"subject", {}}, {"type", {}}};
    return next_row++;
}
void fake_remove(int row) { rows.erase(row); }
int fake_count(const char* column, const shared_string& value)
{
    int n = 0;
    for (auto& [id, columns] : rows)
        n += columns[column].equals(value) ? 1 : 0;
    return n;
}
// Walks the ids upwards: upper_bound finds the first id above row, so 0 starts the walk and a
// result of 0 ends it. With rows 1 and 3 the results are 1, 3, 0. The given row need not exist any
// more, so a caller may delete a row and go on from its id.
int fake_next(int row)
{
    auto it = rows.upper_bound(row);
    return it == rows.end() ? 0 : it->first;
}

std::string key_log_path;

// key_log_path is read at each call, so a test sets it after building the fixture and before
// init_certificates.
shared_string fake_settings(int index)
{
    if (index == 116)
        return shared_string("MDEyMzQ1Njc4OWFiY2RlZg==");
    if (index == setting_key_log_file)
        return shared_string(key_log_path.c_str());
    return shared_string();
}

int count_of(const char* type)
{
    int n = 0;
    for (auto& [id, columns] : rows)
        n += columns["type"].equals(type) ? 1 : 0;
    return n;
}

// The names the compiled-in public roots give (rows: one per name).
std::set<std::string> public_root_names()
{
    std::set<std::string> names;
    for (const char* pem : public_root_authorities) {
        certificate_record r;
        r.read_pem("default", shared_string(pem), shared_string());
        // A certificate that yields no name is not counted, and front() on an empty list would be
        // undefined.
        if (!r.names.empty())
            names.insert(text(r.names.front()));
    }
    return names;
}

// Gives a test an empty table, empty stores and its own directory; the process id in the name
// keeps test processes that run side by side apart.
struct authorities_fixture {
    test_support::seam_override<certificate_table_service> saved_table{crypto_services.certificates};
    test_support::seam_override<settings_reader> saved_settings{ctrl_read_registry};
    std::string dir = std::string(PBX_BINARY_DIR) + "/crypto_test_authorities." + std::to_string(getpid());

    authorities_fixture()
    {
        rows.clear();
        next_row = 1;
        crypto_services.certificates = {fake_get, fake_set, fake_create, fake_remove, fake_count, fake_next};
        ctrl_read_registry = fake_settings;
        key_log_path.clear();
        std::filesystem::create_directories(dir);
        builtin_certificates_file = shared_string((dir + "/builtin-certificates.json").c_str());
        forget_builtin_certificates();
        certificate_store.clear();
        client_ca_names.clear();
    }
    ~authorities_fixture()
    {
        // This body runs before the two seam_override members are destroyed, so the stores are
        // cleared while the fakes are still installed.
        builtin_certificates_file = "builtin-certificates.json";
        forget_builtin_certificates();
        certificate_store.clear();
        client_ca_names.clear();
        // The constructor leaves these two lists alone, so a test that fills them relies on this
        // step to keep its authorities out of the next test.
        client_authorities.clear();
        intermediate_authorities.clear();
        std::filesystem::remove_all(dir);
    }
};

} // namespace

TEST(trusted_authorities, empty_table_is_seeded_and_loaded)
{
    authorities_fixture f;
    const test_pki::pki& p = test_pki::get();
    ASSERT_TRUE(p.ok);
    // Stand-ins for the authorities that are not compiled in.
    std::string client = p.text("root.pem"), intermediate = p.text("inter.pem");
    // The pointers come from c_str(), so client and intermediate are named locals that outlive
    // both calls of init_certificates.
    client_authorities = {client.c_str()};
    intermediate_authorities = {intermediate.c_str()};

    init_certificates(false);
    size_t roots = public_root_names().size();
    EXPECT_GT(roots, 100u);
    EXPECT_EQ(count_of("client"), 1);
    // With N distinct root names there are N + 2 server rows; the one client row makes N + 3,
    // which certificate_store must match below.
    EXPECT_EQ(count_of("server"), int(roots) + 2); // the roots, the intermediate, the own root CA
    EXPECT_EQ(fake_count("subject", shared_string("Zantro Root CA")), 1);
    EXPECT_EQ(fake_count("subject", shared_string("ISRG Root X1")), 1);
    EXPECT_EQ(certificate_store.size(), rows.size());
    EXPECT_TRUE(certificate_store_has("server", "isrg root x1"));
    EXPECT_TRUE(certificate_store_has("server", "Zantro Root CA"));
    EXPECT_TRUE(certificate_store_has("client", "Test RSA Root"));
    ASSERT_EQ(client_ca_names.size(), 1u);
    certificate_record ca;
    certificate_store_find(ca, "client", "Test RSA Root", false);
    // The list carries the encoded issuer of the record, which for a self-signed root equals its
    // subject.
    EXPECT_TRUE(client_ca_names[0].equals(ca.issuer));

    // A forced reload adds nothing twice.
    size_t before = rows.size();
    init_certificates(true);
    EXPECT_EQ(rows.size(), before);
    EXPECT_EQ(count_of("client"), 1);
}

TEST(trusted_authorities, a_table_that_keeps_no_row_is_seeded_once_and_stays_empty)
{
    authorities_fixture f;
    // Returning 0 says that no row was made. Later writes then have no row to go to, and both
    // calls must return instead of trying until a row appears.
    crypto_services.certificates.create = [](bool) { return 0; };
    init_certificates(false);
    init_certificates(true);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(certificate_store.empty());
    EXPECT_TRUE(client_ca_names.empty());
}

TEST(trusted_authorities, populated_table_is_not_seeded_and_blank_rows_go)
{
    authorities_fixture f;
    const test_pki::pki& p = test_pki::get();
    int own = fake_create(true);
    fake_set(own, "public", p.pem("leaf.pem"), false);
    fake_set(own, "private", p.pem("leaf.key"), false);
    fake_set(own, "type", "domain", false);
    // The blanks and the line end around the name must not count: the lookup below finds this
    // record as LEAF.test, so the name is trimmed and compared without case.
    fake_set(own, "subject", " leaf.test\r\n", true);
    int blank = fake_create(true);
    fake_set(blank, "public", p.pem("inter.pem"), false);
    // A subject made of blanks counts as none. The row goes from the table itself, not just from
    // the store, although it holds a certificate.
    fake_set(blank, "subject", " \t", true);

    init_certificates(false);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.count(blank), 0u);
    EXPECT_EQ(certificate_store.size(), 1u);
    certificate_record found;
    certificate_store_find(found, "domain", "LEAF.test", false);
    // A filled rsa_d shows that the private column was read along with the certificate.
    EXPECT_FALSE(found.rsa_d.empty());

    // The populated table got no root CA of its own from init_certificates, so the first call adds
    // it and the second must leave the count at 1.
    add_root_ca();
    add_root_ca();
    EXPECT_EQ(fake_count("subject", shared_string("Zantro Root CA")), 1);
    EXPECT_TRUE(certificate_store_has("server", "zantro root ca"));
}

// A root whose key no signature can be checked with (P-384) is named once,
// at the level of information, each time the table is loaded; the roots
// that can be used are not named, and a table without such roots says
// nothing.
TEST(trusted_authorities, roots_with_a_key_that_cannot_be_checked_are_listed_once_per_load)
{
    authorities_fixture f;
    const test_pki::pki& p = test_pki::get();
    ASSERT_TRUE(p.ok);
    const auto add = [](const char* subject, const shared_string& pem) {
        const int row = fake_create(true);
        fake_set(row, "public", pem, false);
        fake_set(row, "type", "server", false);
        fake_set(row, "subject", subject, true);
    };
    add("Test RSA Root", p.pem("root.pem"));
    add("Test EC Root", p.pem("ecroot.pem"));
    test_support::log_capture log(log_category_tls, 9);
    init_certificates(false);
    EXPECT_EQ(log.lines(log_category_tls), std::vector<std::string>{}) << log.all();

    add("Test P-384 Root", p.pem("p384root.pem"));
    log.clear();
    // The table is read again although the argument is false, so the new row is seen. Comparing
    // with a list of exactly one line also fails if the root is named twice.
    init_certificates(false);
    EXPECT_EQ(log.lines(log_category_tls),
              std::vector<std::string>{"5 TLS: Not trusted, as this exchange cannot check signatures with an EC key "
                                       "on a curve other than P-256: the root certificates Test P-384 Root"})
        << log.all();
}

TEST(trusted_authorities, key_log_file_starts_private)
{
    authorities_fixture f;
    key_log_path = f.dir + "/keys.log";
    // Old content comes first, so that a file started anew can be told from one that is appended
    // to.
    save_file(shared_string("CLIENT_RANDOM old secrets\n"), shared_string(key_log_path.c_str()));
    int own = fake_create(true);
    // One row with a subject makes the table populated, which keeps the seeding with public roots
    // out of this test.
    fake_set(own, "subject", "x.test", true);
    test_support::log_capture log(log_category_tls);
    init_certificates(false);
    EXPECT_EQ(text(load_file(shared_string(key_log_path.c_str()))), "#Automatically generated SSL/TLS log file\n");
    struct stat st {};
    ASSERT_EQ(stat(key_log_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool warned = false;
    // Log lines begin with their level, so this looks for a line of level 2 without fixing its
    // words.
    for (const std::string& line : log.lines())
        warned = warned || line.rfind("2 ", 0) == 0;
    EXPECT_TRUE(warned);
}

TEST(trusted_authorities, certs_folder_reads_cer_files_only)
{
    authorities_fixture f;
    ca_name_table.clear();
    std::string certs = f.dir + "/certs";
    std::filesystem::create_directories(certs);
    // The upper-case extension must be accepted and the .pem copy ignored. The two files hold
    // different roots, so the name found in ca_name_table tells which one was read.
    std::filesystem::copy_file("/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt", certs + "/CA.CER");
    std::filesystem::copy_file("/usr/share/ca-certificates/mozilla/DigiCert_Global_Root_CA.crt", certs + "/ca.pem");
    std::filesystem::path was = std::filesystem::current_path();
    // load_certificate_folder takes no path and looks below the current directory. That directory
    // belongs to the whole process, so it is put back before an assertion can leave the test and
    // before the fixture deletes the folder.
    std::filesystem::current_path(f.dir);
    load_certificate_folder();
    std::filesystem::current_path(was);
    ASSERT_EQ(ca_name_table.size(), 1u);
    EXPECT_EQ(text(ca_name_table.begin()->first), "ISRG Root X1");
    // The Name re-encoded as a SEQUENCE: the issuer's DER as openssl sees it.
    peer::result r = peer::run("openssl asn1parse -inform DER", text(ca_name_table.begin()->second));
    EXPECT_NE(r.out.find("PRINTABLESTRING   :ISRG Root X1"), std::string::npos) << r.out;
    ca_name_table.clear();
}

} // namespace trusted_authorities_test_cpp
