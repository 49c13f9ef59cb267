// Detected phones through the router: the listing with its assignments,
// provisional registrations and texts from the phones escaped; assignment
// of a phone to an account with the password kept, the plug-and-play
// window, the redirect service and the check-sync; MAC texts and domain
// names that change nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/time_ms.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "presence/mac_registrations.h"
#include "prov/delivery/phone_detection.h"
#include "rest/resources/prov_phones_resource.h"
#include "rest/wire.h"
#include "support/run_peer.h"

namespace prov_phones_resource_test_cpp {

using namespace pbx;
using namespace rest_test;

class prov_phones_resource : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        detected_phones_clear();
        clear_mac_registrations();
    }
    void TearDown() override
    {
        detected_phones_clear();
        clear_mac_registrations();
        domain_admin_fixture::TearDown();
    }
    static void detect(const std::string& mac_bytes, const char* vendor, const char* model = "M1",
                       const char* host = "phone")
    {
        detected_phone& p = detected_phones[mac_bytes];
        p.mac = text(mac_bytes);
        p.ip = text(std::string("\xc0\x00\x02\x21", 4));
        p.hostname = host;
        p.vci = "vci";
        p.vendor = vendor;
        p.model = model;
        p.version = "1.0";
    }
    answer assign(const std::string& mac, const char* extension = "40", const char* domain_name = "pbx.test")
    {
        return call(system_admin(), "POST", "/rest/system/prov_phones",
                    R"({"vendor":"V","model":"M","version":"2","mac":")" + mac + R"(","pin":"1234","domain":")" +
                        domain_name + R"(","extension":")" + extension + "\"}");
    }
    static bool noted(const std::string& prefix)
    {
        for (const std::string& line : accounts_test::calls)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    static int32_t row_of(const char* adr) { return tables::macs.find("adr", adr); }
    static std::string mac_column(const char* adr, const char* column)
    {
        return str(tables::macs.get(row_of(adr), column));
    }
};

const std::string mac_a("\x00\x04\xf2\xab\xcd\xef", 6);
const std::string mac_b("\x00\x04\xf2\x00\x00\x01", 6);

TEST_F(prov_phones_resource, the_listing_shows_phones_with_a_vendor_escaped)
{
    detect(mac_a, "Acme \"Pro\"", "X\\1", "host\"name");
    detect(mac_b, "");
    const int32_t row = add_phone(alice, "0004F2ABCDEF");
    tables::macs.set(row, "user", text(std::to_string(alice) + " " + std::to_string(carol)), true, false);
    mac_registrations[shared_string("0004F2ABCDEF")].call_id = "c1";

    const answer a = call(system_admin(), "GET", "/rest/system/prov_phones");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"([{"vendor":"Acme \"Pro\"","model":"X\\1","version":"1.0","mac":"0004F2ABCDEF",)"
                      R"("ip":"192.0.2.33","hostname":"host\"name","vci":"vci","assigned":["40@pbx.test","42@pbx.test"],)"
                      R"("provisional":true}])");
    // python3 reads the listing as JSON with the texts as they were.
    const peer::result parsed = peer::run(
        "python3 -c 'import json,sys; p=json.load(sys.stdin)[0]; print(p[\"vendor\"], p[\"model\"])'", a.body);
    EXPECT_TRUE(parsed.ok) << parsed.out;
    EXPECT_EQ(parsed.out, "Acme \"Pro\" X\\1\n");
}

TEST_F(prov_phones_resource, assignment_keeps_an_old_password_and_opens_the_account)
{
    web_test::settings[setting_pnp_duration] = "0";
    const int32_t old_row = add_phone(carol, "0004F2ABCDEF");
    tables::macs.set(old_row, "pass", "kept-pass", true, false);
    accounts_test::calls.clear();
    const answer a = assign("00:04:f2:ab:cd:ef");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "true");
    EXPECT_FALSE(tables::macs.exists(old_row));
    EXPECT_EQ(mac_column("0004F2ABCDEF", "pass"), "kept-pass");
    EXPECT_EQ(mac_column("0004F2ABCDEF", "user"), std::to_string(alice));
    EXPECT_EQ(mac_column("0004F2ABCDEF", "macpin"), "1234");
    EXPECT_EQ(mac_column("0004F2ABCDEF", "domain"), std::to_string(domain));
    EXPECT_EQ(mac_column("0004F2ABCDEF", "vendor"), "V");
    // pnp_duration below 1: ten minutes.
    EXPECT_EQ(counter_seconds_until(text(ext(alice, "pnp_open")), ticks_now()), 600);
    EXPECT_TRUE(noted("rps " + std::to_string(domain) + " 0004F2ABCDEF add"));
    // No provisional registration: nothing is sent to the phone.
    EXPECT_FALSE(noted("check_sync"));

    // A new MAC gets a fresh password; a waiting phone is told at once.
    web_test::settings[setting_pnp_duration] = "30";
    mac_registrations[shared_string("0004F2000001")].user_agent = "Acme/1";
    EXPECT_EQ(assign("0004f2-000001", "42").body, "true");
    const std::string pass = mac_column("0004F2000001", "pass");
    EXPECT_EQ(pass.size(), 16u);
    EXPECT_EQ(pass.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << pass;
    EXPECT_TRUE(noted("check_sync Acme/1 0"));
    EXPECT_EQ(counter_seconds_until(text(ext(carol, "pnp_open")), ticks_now()), 1800);
}

TEST_F(prov_phones_resource, unusable_assignments_change_nothing)
{
    const std::string long_mac(10000, 'a');
    struct case_ {
        std::string mac;
        const char* extension;
        const char* domain_name;
    } cases[] = {
        {"", "40", "pbx.test"},
        {"0004F2ABCDE", "40", "pbx.test"},
        {"0004F2ABCDEF0", "40", "pbx.test"},
        {"0004F2ABCDEG", "40", "pbx.test"},
        {long_mac, "40", "pbx.test"},
        {"0004F2ABCDEF", "77", "pbx.test"},
        {"0004F2ABCDEF", "80x", "pbx.test"},
        // A name that no domain has does not fall back to another tenant.
        {"0004F2ABCDEF", "40", "typo.test"},
        {"0004F2ABCDEF", "40", ""},
    };
    add_domain_alias(other_domain, "localhost");
    for (const case_& k : cases) {
        const answer a = assign(k.mac, k.extension, k.domain_name);
        EXPECT_EQ(a.status, 200) << k.mac.substr(0, 20) << " " << k.domain_name;
        EXPECT_EQ(a.body, "true");
    }
    EXPECT_EQ(tables::macs.size(), 0);
    EXPECT_FALSE(noted("rps"));
    for (const char* body : {"not json", "[]", R"({"mac":5})"})
        EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/prov_phones", body).body, "true");
    EXPECT_EQ(tables::macs.size(), 0);

    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/prov_phones").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/prov_phones").status, 403);
}

} // namespace prov_phones_resource_test_cpp
