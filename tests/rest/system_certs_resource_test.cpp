// The certificates over REST (/rest/system/certs) with certificates and
// keys that openssl makes and reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/clock_source.h"
#include "crypto/certificate_store.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/domain/domain_json.h"
#include "support/log_capture.h"

namespace system_certs_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

// The output of a shell command; its exit status in status.
std::string certs_run(const std::string& command, int& status)
{
    // Collects standard output alone. The status is 0 on success and -1 if the shell could not be
    // started; any other value is the raw one from pclose, so callers compare it with 0 and
    // nothing else.
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    // pclose waits for the command to end, so files it writes are complete when this function
    // returns.
    status = pclose(p);
    return out;
}

std::string certs_file(const std::string& name)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A JSON string of the text.
std::string quoted(const std::string& text)
{
    // PEM text has line breaks, which must be escaped before it can stand in a JSON body.
    std::string out;
    put_json_string(out, std::string_view(text));
    return out;
}

class system_certs_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
            // openssl makes the certificate valid from now on.
        wall_now_ms = platform_wall_clock();
        int status = 0;
        // Makes a self-signed certificate with its key, so issuer and subject are both pbx.test,
        // and a second key that belongs to no certificate. The 30 days matter to the test that
        // moves the clock 40 days ahead.
        certs_run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=pbx.test -days 30 -keyout key.pem "
                  "-out cert.pem && openssl genrsa -out other.pem 2048",
                  status);
        // A fatal failure in SetUp keeps the test body from running with empty certificates.
        ASSERT_EQ(status, 0) << "openssl could not make the test certificate";
        cert = certs_file("cert.pem");
        key = certs_file("key.pem");
        other_key = certs_file("other.pem");
    }
    void TearDown() override
    {
        // The store is not part of the fixture, so entries would stay for the next test. Tests
        // that add the type "server" remove it themselves.
        certificate_store_remove(shared_string("domain"), shared_string("pbx.test"));
        certificate_store_remove(shared_string("custom"), shared_string("pbx.test"));
        domain_admin_fixture::TearDown();
    }
    std::string body(const char* type, const std::string& pub, const std::string& priv) const
    {
        // The type goes in unescaped and must be a plain word; an authority is posted with an
        // empty private part.
        return std::string("{\"type\":\"") + type + "\",\"public\":" + quoted(pub) + ",\"private\":" + quoted(priv) +
               "}";
    }
    std::string cert, key, other_key;
};

TEST_F(system_certs_resource, a_stored_certificate_lists_downloads_and_agrees_with_openssl)
{
    const answer stored = call(system_admin(), "POST", "/rest/system/certs", body("domain", cert, key));
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, "{}");
    EXPECT_TRUE(certificate_store_has(shared_string("domain"), shared_string("pbx.test")));
    // The same certificate again replaces the row; another type is a row
    // of its own.
    call(system_admin(), "POST", "/rest/system/certs", body("domain", cert, key));
    call(system_admin(), "POST", "/rest/system/certs", body("custom", cert, key));
    // Three posts leave two rows, because subject and type together identify a certificate:
    // "domain" was replaced, "custom" was added.
    ASSERT_EQ(tables::certificates.size(), 2);
    const int32_t row = tables::certificates.find2(shared_string("subject"), shared_string("pbx.test"),
                                                   shared_string("type"), shared_string("domain"));
    ASSERT_GT(row, 0);
    const std::string id = std::to_string(row);

    const answer list = call(system_admin(), "GET", "/rest/system/certs");
    // The list names a file in "cert" and does not carry the certificate itself; that takes a
    // request with the id.
    EXPECT_NE(list.body.find("{\"id\":" + id + ",\"subject\":\"pbx.test\",\"type\":\"domain\","
                             "\"cert\":\"certificate.cert\"}"),
              std::string::npos)
        << list.body;

    const answer file = call(system_admin(), "GET", "/rest/system/certs?id=" + id);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), "application/x-x509-ca-cert");
    EXPECT_EQ(file.body, cert);
    {
        // The unnamed stream is destroyed at the end of the statement, so the file is written out
        // before openssl opens it.
        std::ofstream("download.pem") << file.body;
    }
    int status = 0;
    const std::string read = certs_run("openssl x509 -in download.pem -noout -subject -enddate", status);
    ASSERT_EQ(status, 0) << read;
    EXPECT_NE(read.find("CN = pbx.test"), std::string::npos) << read;
    // The end of validity as openssl sees it, turned into seconds since 1970 to match the "until"
    // of the list by type. The trailing line break of the output is cut off where the number is
    // used.
    const std::string seconds = certs_run("date -u -d \"$(openssl x509 -in download.pem -noout -enddate | "
                                          "cut -d= -f2)\" +%s",
                                          status);
    ASSERT_EQ(status, 0);

    // By type, with issuer and expiry; the "id" is ignored then.
    const answer typed = call(system_admin(), "GET", "/rest/system/certs?type=domain&id=999");
    EXPECT_EQ(typed.body, "[{\"id\":" + id + ",\"subject\":\"pbx.test\",\"issuer\":\"pbx.test\",\"until\":" +
                              seconds.substr(0, seconds.find('\n')) + "}]");
    // A type without certificates gives an empty list, not a 404.
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/certs?type=nothing").body, "[]");

    // No answer ever carries the private key.
    for (const answer& a : {stored, list, file, typed})
        EXPECT_EQ(a.body.find("PRIVATE KEY"), std::string::npos);
}

// A new authority, stored as trusted for servers without a key, is
// trusted from then on: a chain that ends in it verifies.
TEST_F(system_certs_resource, a_new_authority_is_stored_and_trusted)
{
    // The clock after openssl made the certificate: valid from its second.
    wall_now_ms = platform_wall_clock() + 1000;
    certificate_record before;
    before.read_pem(shared_string("server"), shared_string(cert.data(), int(cert.size())), shared_string());
    // An untrusted certificate leaves the names empty. Checking this first shows that the later
    // success is due to the POST.
    ASSERT_TRUE(before.names.empty()) << "not trusted before";
    const answer stored = call(system_admin(), "POST", "/rest/system/certs", body("server", cert, ""));
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, "{}");
    EXPECT_GT(tables::certificates.find2(shared_string("subject"), shared_string("pbx.test"), shared_string("type"),
                                         shared_string("server")),
              0);
    certificate_record after;
    // The same reading as before in a new record, so nothing but the stored authority can account
    // for the difference.
    after.read_pem(shared_string("server"), shared_string(cert.data(), int(cert.size())), shared_string());
    ASSERT_FALSE(after.names.empty());
    EXPECT_EQ(str(after.names.front()), "pbx.test");
    // TearDown does not cover this type, and an authority left behind would be trusted in later
    // tests.
    certificate_store_remove(shared_string("server"), shared_string("pbx.test"));
}

// The list of the authorities for servers shows each one's issuer and end
// of validity, also for a root whose key no signature can be checked with
// (P-384) and for one that has expired, and looking at it logs nothing.
TEST_F(system_certs_resource, the_list_of_authorities_shows_every_root_and_logs_nothing)
{
    int status = 0;
    certs_run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384 -nodes -subj /CN=p384.test "
              "-days 30 -keyout p384.key -out p384.pem",
              status);
    ASSERT_EQ(status, 0) << "openssl could not make the P-384 root";
    // The P-384 root and the RSA root from SetUp have different subjects, so they become two rows
    // of the same type.
    const std::string p384 = certs_file("p384.pem");
    ASSERT_EQ(call(system_admin(), "POST", "/rest/system/certs", body("server", p384, "")).status, 200);
    ASSERT_EQ(call(system_admin(), "POST", "/rest/system/certs", body("server", cert, "")).status, 200);
    // The RSA root has expired by the time the list is read.
    wall_now_ms = platform_wall_clock() + 40LL * 86400 * 1000;

    // Capturing starts after the two posts, so the check covers the GET alone.
    test_support::log_capture log(log_category_tls, 9);
    const answer typed = call(system_admin(), "GET", "/rest/system/certs?type=server");
    EXPECT_EQ(log.lines(log_category_tls), std::vector<std::string>{}) << log.all();
    // Sorting makes the result independent of the order of the rows. The expiry is just tested for
    // being above 0, which must hold for the expired root too.
    const std::string issuers = python_json(typed.body, "print(sorted((c[\"subject\"], c[\"issuer\"], "
                                                        "c[\"until\"] > 0) for c in d))");
    EXPECT_EQ(issuers, "[('p384.test', 'p384.test', True), ('pbx.test', 'pbx.test', True)]\n") << typed.body;
    certificate_store_remove(shared_string("server"), shared_string("pbx.test"));
    certificate_store_remove(shared_string("server"), shared_string("p384.test"));
}

TEST_F(system_certs_resource, keys_that_do_not_match_and_garbage_change_nothing)
{
    // No body, cut-off JSON, the wrong JSON type, a missing certificate, and a PEM frame whose
    // content is no certificate.
    const char* const garbage[] = {"", "{", "[]", "{\"type\":\"server\"}",
                                   "{\"type\":\"server\",\"public\":\"-----BEGIN CERTIFICATE-----\\nAAAA\\n"
                                   "-----END CERTIFICATE-----\\n\"}"};
    for (const char* b : garbage) {
        const answer got = call(system_admin(), "POST", "/rest/system/certs", b);
        EXPECT_EQ(got.status, 404) << b;
    }
    // Certificate and key are each valid here; the refusal comes from the two not belonging
    // together.
    const answer wrong = call(system_admin(), "POST", "/rest/system/certs", body("domain", cert, other_key));
    EXPECT_EQ(wrong.status, 404);
    EXPECT_EQ(wrong.header("Content-Type"), "application/json");
    // Checked after all the posts, so it also shows that none of the bodies in the loop left a
    // row.
    EXPECT_EQ(tables::certificates.size(), 0);
    EXPECT_FALSE(certificate_store_has(shared_string("domain"), shared_string("pbx.test")));
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/certs").body, "[]");
    // An id without a row is a 404, whereas the whole list is simply empty.
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/certs?id=1").status, 404);
}

TEST_F(system_certs_resource, delete_removes_row_and_store_entry_once)
{
    call(system_admin(), "POST", "/rest/system/certs", body("domain", cert, key));
    // The table was empty before the post, so its first row is the new one.
    const int32_t row = tables::certificates.first();
    const std::string path = "/rest/system/certs?id=" + std::to_string(row);
    const answer first = call(system_admin(), "DELETE", path);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "\"ok\"");
    EXPECT_FALSE(tables::certificates.exists(row));
    // The row and the store entry are separate; if the entry stayed, the certificate would remain
    // in use without being listed.
    EXPECT_FALSE(certificate_store_has(shared_string("domain"), shared_string("pbx.test")));
    // The id no longer names a row, so repeating the request is an error and not another "ok".
    EXPECT_EQ(call(system_admin(), "DELETE", path).status, 404);
}

TEST_F(system_certs_resource, reload_rebuilds_and_others_are_refused)
{
    // This type is a command and needs no certificate in the body, while "server" without one is
    // refused with 404.
    const answer reload = call(system_admin(), "POST", "/rest/system/certs", "{\"type\":\"reload\"}");
    EXPECT_EQ(reload.status, 200);
    EXPECT_EQ(reload.body, "{}");
    // The reload seeds the table with the built-in authorities.
    EXPECT_GT(tables::certificates.size(), 0);

    // The caller's rank decides for each of these methods, before an id or a body could matter.
    for (const char* method : {"GET", "POST", "DELETE"})
        EXPECT_EQ(call(domain_admin(), method, "/rest/system/certs").status, 403) << method;
    // With sufficient rank it is the method that fails, hence 404.
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/certs").status, 404);
}

} // namespace system_certs_resource_test_cpp
