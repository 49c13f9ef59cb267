// The provisioning content that the installation ships in its page store
// (src/web/assets/), read by the loaders that read it at start:
// - "pnp.xml": every maker that model.js knows has a rule that a phone of
//   that maker meets with its User-Agent and the file name it asks for; the
//   rule names a shipped template whose placeholders the template language
//   all reads (a misspelt one would be written into the phone's file as it
//   stands) and which writes the maker's keys;
// - "ringtones.xml": the three default tones, a header for every maker's
//   phones, none for any other phone, and no error line;
// - "timezones.xml": the zone list of the pages, whose rules give the
//   local times that the platform's own conversion gives for the zone's
//   POSIX rule, hour by hour through a year.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "accounts/account_settings.h"
#include "db/schema.h"
#include "core/logging.h"
#include "core/regex.h"
#include "prov/delivery/pnp_delivery.h"
#include "prov/delivery/ring_tones.h"
#include "prov/rules/pnp_rules.h"
#include "prov/template/template_engine.h"
#include "prov/timezone/timezone_entry.h"
#include "prov/timezone/timezone_values.h"
#include "prov/wire.h"
#include "support/log_capture.h"
#include "prov_seams.h"
#include "timezone_zones.h"

namespace shipped_content_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

std::string asset(const std::string& name)
{
    std::ifstream in(std::string(PBX_SOURCE_DIR) + "/src/web/assets/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The makers model.js names: each "vendors.push({ name: ..." and the list
// of the makers whose phones name themselves plainly.
std::set<std::string> model_script_vendors()
{
    const std::string script = asset("model.js");
    std::set<std::string> out;
    const std::regex pushed("vendors\\.push\\(\\{\\s*name: '([^']+)'");
    for (std::sregex_iterator it(script.begin(), script.end(), pushed), end; it != end; ++it)
        out.insert((*it)[1]);
    const std::regex plain("\\[((?:'[^']+',?\\s*)+)\\]\\.forEach\\(function \\(name\\)");
    const std::regex quoted("'([^']+)'");
    for (std::sregex_iterator it(script.begin(), script.end(), plain), end; it != end; ++it) {
        const std::string list = (*it)[1];
        for (std::sregex_iterator q(list.begin(), list.end(), quoted); q != end; ++q)
            out.insert((*q)[1]);
    }
    return out;
}

// A phone of each maker as it asks for its files over HTTP, and the key
// word of its writer ("" for a file without the phone's accounts: a Polycom
// phone's main file and directory).
struct phone_case {
    const char* vendor;
    const char* agent;
    const char* file;
    const char* keys;
    const char* mac; // as the delivery reads it from the name
};
constexpr phone_case phones[] = {
    {"Yealink", "Yealink SIP-T46S 66.85.0.5 00:15:65:12:34:56", "001565123456.cfg", "yealink-buttons", "001565123456"},
    {"Fanvil", "Fanvil X4U 2.12.1 0c383e123456", "0c383e123456.cfg", "fanvil1-buttons", "0C383E123456"},
    {"Grandstream", "Grandstream Model HW GXP2170 SW 1.0.9.135 DevId 000b82123456", "cfg000b82123456.xml",
     "grandstream2-buttons", "000B82123456"},
    {"Panasonic", "Panasonic_KX-HDV230/02.000 (0080f0123456)", "Config0080F0123456.cfg", "panasonic-buttons",
     "0080F0123456"},
    {"Polycom", "FileTransport PolycomVVX-VVX_410-UA/5.9.5.0614 Type/Application", "0004f2123456-phone.cfg",
     "polycom-buttons", "0004F2123456"},
    {"Polycom", "FileTransport PolycomVVX-VVX_410-UA/5.9.5.0614 Type/Application", "0004f2123456.cfg", "",
     "0004F2123456"},
    {"Polycom", "FileTransport PolycomVVX-VVX_410-UA/5.9.5.0614 Type/Application", "0004f2123456-directory.xml", "",
     "0004F2123456"},
    {"Cisco", "Cisco/SPA504G-7.5.5 (000E08123456)(CCQ16090JJ5)", "spa000e08123456.xml", "spa-buttons", "000E08123456"},
    {"ALE", "ALE M7 1.50.30.2021 (3c28a6123456)", "3c28a6123456.cfg", "ale-buttons", "3C28A6123456"},
    {"Aastra", "Aastra6757i MAC:00-08-5D-23-73-01 V:3.3.1.4322-SIP", "00085D237301.cfg", "aastra-buttons",
     "00085D237301"},
    {"Aastra", "Mitel6867i MAC:00-08-5D-48-6A-7E V:5.1.0.2045-SIP", "00085D486A7E.cfg", "aastra-buttons",
     "00085D486A7E"},
    {"Htek", "Htek UC926 2.0.4.4.49 00:1f:c1:12:34:56", "001fc1123456.cfg", "htek-buttons", "001FC1123456"},
    {"VTech", "VTech VSP736 1.1.4.0-0 0011a0123456", "0011a0123456.cfg", "vtech-buttons", "0011A0123456"},
    {"drux", "drux D745 2.1.0", "0a1b2c3d4e5f.cfg", "drux-buttons", "0A1B2C3D4E5F"},
    {"Maxwell", "Maxwell 4 3.10.2", "0a1b2c3d4e5f.xml", "maxwell-buttons", "0A1B2C3D4E5F"},
    {"shandong", "shandong SD-100/1.0.7", "0a1b2c3d4e5f.cfg", "shandong-buttons", "0A1B2C3D4E5F"},
};

// The words of the template's placeholders, in order.
std::vector<std::string> placeholder_words(const std::string& text)
{
    std::vector<std::string> out;
    shared_string rest = ss(text), before, placeholder, after;
    while (next_placeholder(rest, before, placeholder, after)) {
        string_vector args;
        pnp_split_arguments(placeholder.trim_set(" \t\r\n"), args);
        out.push_back(str(pnp_argument(args, 0)));
        rest = after;
    }
    return out;
}

class shipped_content : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        wire_prov();
        pnp_rules_clear();
        ring_tones_clear();
    }
    void TearDown() override
    {
        pnp_rules_clear();
        ring_tones_clear();
        account_fixture::TearDown();
    }
    prov_test::saved_prov_seams seams_;
};

} // namespace

TEST_F(shipped_content, every_maker_of_the_model_script_has_a_rule_and_a_template_of_known_words)
{
    test_support::log_capture log(log_category_general, 9);
    std::set<int32_t> rows;
    load_pnp_xml(0, ss(asset("pnp.xml")), true, rows);
    ASSERT_EQ(pnp_rule_sets.count(0), 1u);
    const pnp_rule_set& rules = pnp_rule_sets[0];
    ASSERT_FALSE(rules.empty());
    // A parameter without a vendor would be logged; the file declares none.
    EXPECT_EQ(log.lines(), std::vector<std::string>{}) << log.all();

    std::set<std::string> covered;
    for (const phone_case& c : phones) {
        SCOPED_TRACE(std::string(c.vendor) + " " + c.file);
        shared_string matched;
        ASSERT_TRUE(match_pnp_rules(0, ss(std::string("prov/") + c.file), ss(c.agent), matched));
        EXPECT_EQ(str(matched), c.file);
        shared_string template_name, mac, captured;
        bool auth = false, digest = false;
        std::map<shared_string, shared_string> attributes;
        ASSERT_TRUE(pnp_extract_mac(0, ss(c.file), ss("https"), ss(c.agent), template_name, auth, mac, captured,
                                    digest, attributes));
        const pnp_file_definition& rule = rules.at(template_name);
        EXPECT_EQ(str(rule.vendor), c.vendor) << str(template_name);
        EXPECT_TRUE(auth) << "the file holds passwords: no phone gets it unproven";
        EXPECT_EQ(str(mac), c.mac);

        const std::string text = asset(str(template_name));
        ASSERT_FALSE(text.empty()) << "no template " << str(template_name);
        const std::vector<std::string> words = placeholder_words(text);
        for (const std::string& word : words)
            EXPECT_TRUE(pnp_placeholder_known(ss(word))) << str(template_name) << ": {" << word << "}";
        const bool has_keys = std::find(words.begin(), words.end(), c.keys) != words.end();
        EXPECT_TRUE(*c.keys == '\0' || has_keys) << str(template_name) << " writes no " << c.keys;
        if (*c.keys != '\0') {
            // The phone's own file: its accounts' credentials, and only
            // after the phone proved itself (over TFTP, where the delivery
            // does not ask).
            EXPECT_NE(std::find(words.begin(), words.end(), "password"), words.end()) << str(template_name);
            EXPECT_NE(std::find(words.begin(), words.end(), "require-credentials"), words.end())
                << str(template_name);
        }
        covered.insert(c.vendor);
    }
    EXPECT_EQ(covered, model_script_vendors());

    // TFTP has no User-Agent: a "<mac>.cfg" goes to the one rule that wants
    // none and allows TFTP.
    shared_string template_name, mac, captured;
    bool auth = false, digest = false;
    std::map<shared_string, shared_string> attributes;
    ASSERT_TRUE(
        pnp_extract_mac(0, ss("001565123456.cfg"), ss("tftp"), ss(""), template_name, auth, mac, captured, digest,
                        attributes));
    EXPECT_EQ(str(rules.at(template_name).vendor), "Yealink");
    EXPECT_EQ(str(mac), "001565123456");
}

// Each maker's template rendered for a phone that serves two extensions:
// both accounts with their own password, and the copy the exchange keeps
// (the secret spans masked) holds neither password.
TEST_F(shipped_content, a_template_renders_every_account_of_the_phone_and_masks_the_passwords)
{
    std::set<int32_t> rows;
    load_pnp_xml(0, ss(asset("pnp.xml")), true, rows);
    const int32_t domain = add_domain("pbx.example");
    const int32_t first = add_account(domain, "extensions", "201");
    const int32_t second = add_account(domain, "extensions", "202");
    ASSERT_TRUE(set_account_setting(first, ss("password"), ss("Pw201secret")));
    ASSERT_TRUE(set_account_setting(second, ss("password"), ss("Pw202secret")));
    for (const phone_case& c : phones) {
        SCOPED_TRACE(std::string(c.vendor) + " " + c.file);
        if (*c.keys == '\0')
            continue;
        shared_string template_name, mac, captured;
        bool auth = false, digest = false;
        std::map<shared_string, shared_string> attributes;
        ASSERT_TRUE(pnp_extract_mac(0, ss(c.file), ss("https"), ss(c.agent), template_name, auth, mac, captured,
                                    digest, attributes));
        const pnp_file_definition& rule = pnp_rule_sets[0].at(template_name);
        attributes[ss("mac")] = mac;
        std::vector<int32_t> accounts = {first, second};
        pnp_secret_spans spans;
        const std::string out = str(get_pnp_parameter(domain, ss(asset(str(template_name))), template_name,
                                                      rule.encoding, accounts, attributes, 1, spans));
        for (const char* password : {"Pw201secret", "Pw202secret"})
            EXPECT_NE(out.find(password), std::string::npos) << out;
        EXPECT_NE(out.find("201"), std::string::npos) << out;
        EXPECT_NE(out.find("202"), std::string::npos) << out;
        EXPECT_NE(out.find("pbx.example"), std::string::npos) << out;
        const std::string kept = str(pnp_mask_secret_spans(ss(out), spans));
        EXPECT_EQ(kept.find("secret"), std::string::npos) << kept;
        EXPECT_EQ(kept.size(), out.size());
    }
}

TEST_F(shipped_content, ring_tones_name_the_three_defaults_and_a_header_per_maker)
{
    test_support::log_capture log(log_category_general, 9);
    load_ringtones_xml(ss(asset("ringtones.xml")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{}) << log.all();
    EXPECT_EQ(str(ring_tone_internal), "internal");
    EXPECT_EQ(str(ring_tone_external), "external");
    EXPECT_EQ(str(ring_tone_intercom), "intercom");

    // The entry that decides for a phone: the first whose expression is
    // empty or found in the User-Agent.
    const auto deciding = [](const ring_tone& tone, const std::string& agent) -> const ring_tone_entry* {
        for (const ring_tone_entry& e : tone.entries)
            if (e.ua.empty() || !regex_search(ss(agent), e.ua).empty())
                return &e;
        return nullptr;
    };
    for (const char* name : {"internal", "external", "intercom"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ring_tones.count(ss(name)), 1u);
        const ring_tone& tone = ring_tones.at(ss(name));
        EXPECT_EQ(tone.intercom, std::string(name) == "intercom");
        for (const phone_case& c : phones) {
            const ring_tone_entry* e = deciding(tone, c.agent);
            ASSERT_NE(e, nullptr) << c.agent;
            EXPECT_FALSE(e->content.empty()) << c.agent;
        }
        // A phone of no maker we know (a soft phone) gets no header, and no
        // "Could not find" line: the last entry takes every phone.
        const ring_tone_entry* other = deciding(tone, "baresip v2.0.0 (x86_64/linux)");
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(other->content.empty()) << str(other->content);
    }
    // Internal and external callers ring differently on every phone.
    for (const phone_case& c : phones) {
        const ring_tone_entry* a = deciding(ring_tones.at(ss("internal")), c.agent);
        const ring_tone_entry* b = deciding(ring_tones.at(ss("external")), c.agent);
        EXPECT_NE(str(a->content), str(b->content)) << c.agent;
    }
    EXPECT_NE(str(get_ringtone_list_json(ss("en"))).find("\"value\":\"internal\""), std::string::npos);
}

// The zones as the pages list them, and a table of zones whose shipped
// rules must give the local time the platform gives for their POSIX rule:
// northern and southern, a half-hour and a 45-minute offset, a half-hour
// DST, a change at midnight and one a day after its rule.
TEST_F(shipped_content, the_zone_list_is_listed_and_converts_as_the_zones_rules_say)
{
    test_support::log_capture log(log_category_general, 2);
    fill_timezones(ss(asset("timezones.xml")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{}) << log.all();
    const std::string list = str(get_timezone_list(shared_string()));
    for (const char* zone : {"\"UTC\"", "\"Europe/Berlin\"", "\"America/New_York\"", "\"Asia/Kolkata\"",
                             "\"Australia/Sydney\""})
        EXPECT_NE(list.find(zone), std::string::npos) << zone;
    EXPECT_GT(timezones().size(), 300u);

    struct zone_case {
        const char* zone;
        const char* posix;
    } cases[] = {
        {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"Europe/London", "GMT0BST,M3.5.0/1,M10.5.0"},
        {"America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
        {"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
        {"America/Santiago", "<-04>4<-03>,M9.1.6/24,M4.1.6/24"},
        {"Asia/Jerusalem", "IST-2IDT,M3.4.4/26,M10.5.0"},
        {"Asia/Kolkata", "IST-5:30"},
        {"Asia/Kathmandu", "<+0545>-5:45"},
        {"Australia/Lord_Howe", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"},
        {"Pacific/Chatham", "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45"},
        {"UTC", "UTC0"},
    };
    const uint32_t from = 1767225600; // 2026-01-01 00:00 UTC
    for (const zone_case& c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_EQ(timezones().count(c.zone), 1u);
        timezone_test::host_zone host(c.posix);
        int differences = 0;
        for (uint32_t t = from; t < from + 366u * 86400u && differences < 3; t += 1800) {
            local_time ours;
            timezone_entry::get_localtime3(ours, t, c.zone);
            const time_t when = time_t(t);
            struct tm theirs {};
            localtime_r(&when, &theirs);
            const bool same = ours.offset == theirs.tm_gmtoff && ours.hour == theirs.tm_hour &&
                              ours.minute == theirs.tm_min && ours.day == theirs.tm_mday &&
                              ours.month == theirs.tm_mon + 1;
            if (!same) {
                ++differences;
                ADD_FAILURE() << "at " << t << ": " << ours.month << "/" << ours.day << " " << ours.hour << ":"
                              << ours.minute << " offset " << ours.offset << ", the platform gives "
                              << theirs.tm_mon + 1 << "/" << theirs.tm_mday << " " << theirs.tm_hour << ":"
                              << theirs.tm_min << " offset " << theirs.tm_gmtoff;
            }
        }
    }
    fill_timezones(shared_string());
}

} // namespace shipped_content_test_cpp
