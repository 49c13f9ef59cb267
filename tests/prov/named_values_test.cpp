#include "prov/template/named_values.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "core/time_ms.h"
#include "crypto/certificate_record.h"
#include "crypto/certificate_store.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "prov/rules/pnp_rules.h"
#include "support/run_peer.h"

namespace named_values_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

using attribute_map = std::map<shared_string, shared_string>;

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One domain with an extension 201 whose phone is "macs" row phone_.
class named_values : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        pnp_rules_clear();
        certificate_store.clear();
        domain_ = add_domain("pbx.example");
        account_ = add_account(domain_, "extensions", "201");
        phone_ = tables::macs.create(false);
        tables::macs.set(phone_, "adr", "001565ABCDEF", false, false);
        tables::macs.set(phone_, "user", ss(std::to_string(account_)), true, false);
    }
    void TearDown() override
    {
        pnp_rules_clear();
        certificate_store.clear();
        account_fixture::TearDown();
    }

    std::string value(const std::string& name, const attribute_map& attributes = {}, int32_t account = -1)
    {
        return str(provision_certificate(domain_, account < 0 ? account_ : account, attributes, ss(name)));
    }

    static attribute_map with_mac(const char* mac) { return attribute_map{{"mac", mac}}; }

    int32_t domain_ = 0;
    int32_t account_ = 0;
    int32_t phone_ = 0;
};

TEST_F(named_values, names_resolve_in_order)
{
    ctrl_write_setting(ctrl_find_setting("provision_https"), shared_string("true"));
    set_account_setting(account_, "position", "desk");
    struct case_ {
        const char* name;
        attribute_map attributes;
        const char* expected;
    };
    const case_ cases[] = {
        {"\"a\\\"b\\\\c\"", {}, "a\"b\\c"},
        {"\"\"", {}, ""},
        {"\"", {}, ""},
        {"version", {}, "66.0"},
        {"version", {{"version", "1.2"}}, "1.2"},
        {"ip", {{"ip", ip_text_to_bytes("2001:db8::1")}}, "[2001:db8::1]"},
        {"ip", {{"ip", ip_text_to_bytes("10.0.0.9")}}, "10.0.0.9"},
        {"active", {}, "true"},
        {"Provision_HTTPS", {}, "true"},
        {"ip_http_port", {}, ""},
        {"ip_http_port", {{"ip_http_port", "x"}}, "x"},
        {"position", {}, "desk"},
        {"type", {}, "extensions"},
        {"no_such_name", {}, ""},
        {"provisional", {}, "true"},
        {"provisional", with_mac("000000000000"), "true"},
        {"provisional", with_mac("001565ABCDEF"), "false"},
        {"provisional", with_mac("001565FFFFFF"), "true"},
        {"pairing", with_mac("001565ABCDEF"), "false"},
        {"provision_has_cert", {}, "false"},
        {"valid_certificate", {}, "false"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(value(c.name, c.attributes), c.expected) << c.name;
    EXPECT_EQ(value("active", {}, 0), "false");
    EXPECT_EQ(value("type", {}, 0), "") << "no account, no column";
}

TEST_F(named_values, parameters_take_the_nearest_row)
{
    pnp_parameter_definitions[shared_string("volume")] = pnp_parameter_definition{"5", false, "Volume", "acme"};
    table& parms = tables::pnp_parms;
    auto row = [&](const std::string& domain, const std::string& user, const char* v) {
        const int32_t r = parms.create(false);
        parms.set(r, "domain", ss(domain), false, false);
        parms.set(r, "user", ss(user), false, false);
        parms.set(r, "name", "volume", false, false);
        parms.set(r, "value", v, true, false);
        return r;
    };
    EXPECT_EQ(value("volume"), "5") << "the declared default";
    const int32_t system = row("", "", "1");
    EXPECT_EQ(value("volume"), "1");
    const int32_t of_domain = row(std::to_string(domain_), "", "2");
    EXPECT_EQ(value("volume"), "2");
    row(std::to_string(domain_), std::to_string(account_), "3");
    EXPECT_EQ(value("volume"), "3");
    EXPECT_EQ(value("volume", {}, 0), "2");
    EXPECT_EQ(find_pnp_parm(0, 0, "volume"), system);
    EXPECT_EQ(find_pnp_parm(domain_, 0, "volume"), of_domain);
    EXPECT_EQ(find_pnp_parm(domain_, 0, "other"), 0);
    EXPECT_EQ(value("volume", {{"volume", "9"}}), "9") << "attributes come first";
}

TEST_F(named_values, pairing_holds_a_second_past_the_deadline)
{
    const int64_t f = counter_frequency;
    struct case_ {
        int64_t ticks_from_now;
        const char* pairing;
    };
    const case_ cases[] = {
        {60 * f, "true"}, {-1 * f, "true"}, {-2 * f, "false"}, {-3600 * f, "false"},
    };
    for (const case_& c : cases) {
        set_account_setting(account_, "pnp_open", hex_of_8_bytes(uint64_t(ticks_now() + c.ticks_from_now)));
        EXPECT_EQ(value("pairing", with_mac("001565ABCDEF")), c.pairing) << c.ticks_from_now / f;
    }
    for (const char* malformed : {"", "00", "zz00000000000000", "0000000000000000ff"}) {
        set_account_setting(account_, "pnp_open", shared_string(malformed));
        EXPECT_FALSE(pnp_pairing_open(phone_)) << malformed;
    }
    // Only extensions count.
    const int32_t attendant = add_account(domain_, "attendants", "800");
    tables::macs.set(phone_, "user", ss(std::to_string(attendant)), true, false);
    tables::attendants.set(type_row(attendant), "pnp_open", hex_of_8_bytes(uint64_t(ticks_now() + 60 * f)), true,
                           false);
    EXPECT_FALSE(pnp_pairing_open(phone_));
}

// Certificates made by openssl: one issued by the system's own root, one
// by an outside authority.
TEST_F(named_values, openssl_chains_give_certificate_flags)
{
    char name[] = "/tmp/pbx_named_values_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string script = "set -e; cd " + dir + R"(
issue() {
  openssl req -x509 -newkey rsa:1024 -nodes -subj "/CN=$2" -keyout $1-ca.key -out $1-ca.pem -days 30 2>/dev/null
  openssl req -newkey rsa:1024 -nodes -subj "/CN=$3" -addext "subjectAltName=DNS:$3" -keyout $1.key \
    -out $1.csr 2>/dev/null
  openssl x509 -req -in $1.csr -CA $1-ca.pem -CAkey $1-ca.key -set_serial 7 -days 30 -copy_extensions copy \
    -out $1.pem 2>/dev/null
}
issue own "Zantro Root CA" pbx.example
issue outside "Outside Authority" other.example
)";
    const peer::result made = peer::run("sh -c '" + script + "'", "");
    ASSERT_TRUE(made.ok) << made.out;
    certificate_record r;
    certificate_store_add(r, "domain", "pbx.example", ss(file_text(dir + "/own.pem")),
                          ss(file_text(dir + "/own.key")));
    ASSERT_FALSE(r.chain.empty());
    EXPECT_EQ(value("valid_certificate"), "false");
    EXPECT_EQ(value("provision_has_cert", {{"host", "PBX.example"}}), "true");
    EXPECT_EQ(value("provision_has_cert", {{"host", "other.example"}}), "false");

    certificate_store_add(r, "domain", "pbx.example", ss(file_text(dir + "/outside.pem")),
                          ss(file_text(dir + "/outside.key")));
    ASSERT_FALSE(r.chain.empty());
    EXPECT_EQ(value("valid_certificate"), "true");
    EXPECT_EQ(value("provision_has_cert", {{"host", "pbx.example"}}), "false") << "the certificate names another";
    peer::remove_dir(dir);
}

TEST_F(named_values, background_images_by_account_domain_and_system)
{
    table& images = tables::images;
    auto image = [&](const std::string& domain, const std::string& user, const char* version) {
        const int32_t r = images.create(false);
        images.set(r, "domain", ss(domain), false, false);
        images.set(r, "user", ss(user), false, false);
        images.set(r, "category", "cat", false, false);
        images.set(r, "resolution", "320x240", false, false);
        images.set(r, "version", version, true, false);
        return r;
    };
    EXPECT_EQ(value("bgimage:cat:320x240"), "");
    image("", "", "");
    EXPECT_EQ(value("bgimage:cat:320x240"), "0");
    image(std::to_string(domain_), "", "4");
    EXPECT_EQ(value("bgimage:cat:320x240"), "4");
    image(std::to_string(domain_), std::to_string(account_), "7");
    EXPECT_EQ(value("bgimage:cat:320x240"), "7");
    EXPECT_EQ(value("bgimage:cat:320x240", {}, 0), "4");
    EXPECT_EQ(value("bgimage:cat"), "");
    EXPECT_EQ(value("bgimage:cat:640x480"), "");
}

TEST_F(named_values, syslog_and_encrypted_columns)
{
    const attribute_map phone{{"ip", ip_text_to_bytes("10.0.0.9")}};
    set_account_setting(account_, "syslog", "true");
    accounts_test::calls.clear();
    EXPECT_EQ(value("syslog", phone), "true");
    set_account_setting(account_, "syslog", "false");
    EXPECT_EQ(value("syslog", phone), "false");
    EXPECT_EQ(value("syslog"), "false") << "no address, nothing registered";
    std::vector<std::string> syslog_calls;
    for (const std::string& line : accounts_test::calls)
        if (line.starts_with("syslog"))
            syslog_calls.push_back(line);
    const std::string id = std::to_string(account_);
    EXPECT_EQ(syslog_calls, (std::vector<std::string>{"syslog_add " + id + " 0a000009",
                                                      "syslog_remove " + id + " 0a000009"}));

    set_account_setting(account_, "password", "s3cret");
    struct case_ {
        const char* name;
        bool encrypted;
    };
    const case_ cases[] = {
        {"password", true}, {"web_pass", true}, {"position", false}, {"provision_https", false},
        {"version", false}, {"\"password\"", false},
    };
    for (const case_& c : cases) {
        bool encrypted = !c.encrypted;
        provision_certificate(domain_, account_, {}, c.name, encrypted);
        EXPECT_EQ(encrypted, c.encrypted) << c.name;
    }
    bool encrypted = false;
    EXPECT_EQ(str(provision_certificate(domain_, account_, {}, "password", encrypted)), "s3cret");
}

} // namespace

} // namespace named_values_test_cpp
