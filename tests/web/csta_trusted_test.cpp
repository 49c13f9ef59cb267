// CSTA clients trusted by their address through the setting
// "csta_trusted_ip".
#include "web/forms/csta_trusted.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings_reader.h"
#include "support/seam_override.h"

namespace csta_trusted_test_cpp {

using namespace pbx;

namespace {

std::string trusted_setting;

// Takes the place of the settings reader. It reads trusted_setting at each call, so a case only
// has to assign the text, and any other setting reads as empty.
shared_string read_trusted(int index)
{
    return index == setting_csta_trusted_ip ? shared_string(trusted_setting.c_str()) : shared_string();
}

std::string str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }

} // namespace

// Entries are tried in the order written and the first network that covers the address decides,
// even if a later entry names the address exactly. The text before the first @ is the user and the
// rest is the domain; without an @ it is all user.
TEST(csta_trusted, the_first_covering_entry_names_the_account)
{
    test_support::seam_override<settings_reader> saved{ctrl_read_registry};
    ctrl_read_registry = read_trusted;
    const shared_string v4("\xc0\x00\x02\x07", 4); // 192.0.2.7
    const shared_string v6("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    struct case_ {
        const char* setting;
        const shared_string* address;
        bool trusted;
        const char* domain;
        const char* user;
    };
    const case_ cases[] = {
        {"", &v4, false, "", ""},
        {" \t\r\n", &v4, false, "", ""},
        {"40@pbx.test:192.0.2.7", &v4, true, "pbx.test", "40"},
        {"40@pbx.test:192.0.2.8", &v4, false, "", ""},
        {"  40@a.test:192.0.2.0/24   41@b.test:192.0.2.7 ", &v4, true, "a.test", "40"},
        {"41@b.test:192.0.3.0/24 40@a.test:192.0.0.0/16", &v4, true, "a.test", "40"},
        {"40@a.test:192.0.2.8/30", &v4, false, "", ""},
        {"40@a.test:192.0.2.4/30", &v4, true, "a.test", "40"},
        {"noat:192.0.2.7", &v4, true, "", "noat"},
        {"40@a.test@b:192.0.2.7", &v4, true, "a.test@b", "40"},
        {"40@a.test::192.0.2.7:junk", &v4, true, "a.test", "40"},
        {"40@a.test", &v4, false, "", ""},
        {"40@a.test:", &v4, false, "", ""},
        {":192.0.2.7", &v4, true, "", ""},
        // The entry is cut at colons: no IPv6 network can be written.
        {"40@a.test:2001:db8::1", &v6, false, "", ""},
    };
    for (const case_& k : cases) {
        trusted_setting = k.setting;
        // The preset texts show that a refusal leaves both outputs as they were.
        shared_string domain("untouched-d"), user("untouched-u");
        EXPECT_EQ(csta_trusted_address(*k.address, domain, user), k.trusted) << k.setting;
        EXPECT_EQ(str(domain), k.trusted ? k.domain : "untouched-d") << k.setting;
        EXPECT_EQ(str(user), k.trusted ? k.user : "untouched-u") << k.setting;
        // The second entry point must reach the same verdict for each case.
        shared_string d2, u2;
        EXPECT_EQ(csta_trusted_peer(*k.address, d2, u2), k.trusted) << k.setting;
    }
}

} // namespace csta_trusted_test_cpp
