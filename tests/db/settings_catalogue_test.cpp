/*
 * Pins the settings table by number: the name and default value held at the listed indices, how
 * many names there are, and what a lookup by name returns. The tests read the shared
 * global_settings, whose names and values are parallel arrays, and none of them changes it. An
 * index is therefore a fixed identity: a setting inserted in the middle would shift the later ones
 * and fail the cases here.
 */
#include "db/settings_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "data_root.h"

namespace settings_catalogue_test_cpp {

using namespace pbx;

namespace {

class settings_catalogue : public db_test::data_root {};

TEST_F(settings_catalogue, defaults_after_load_without_file)
{
    struct case_ {
        int index;
        const char* name;
        const char* value;
    };
    const case_ cases[] = {
        {1, "log_length", "100"},
        {9, "log_event_general", "5"},
        {30, "log_event_crm", "5"},
        {36, "time_before_dtmf", "330"},
        {42, "email_cpu_limit", "true"},
        {64, "blacklist_user_agent",
         "sipcli sipvicious sip-scan sipsak sundayddr friendly-scanner iWar CSipSimple SIVuS Gulp sipv smap "
         "friendly-request VaxIPUserAgent VaxSIPUserAgent siparmyknife PortSIP pplsip"},
        {69, "code_version", "*#5190273#"},
        {77, "ip_sip_udp_port", "5060"},
        {78, "ip_sip_tcp_port", "5060"},
        {79, "ip_sip_tls_port", "5061"},
        {82, "ip_tftp_port", ""},
        {103, "port_begin", "49152"},
        {104, "port_end", "64512"},
        {107, "ip_manual_ip1", ""},
        {116, "random", ""},
        {172, "codec_preference", "opus 0 8 9 18"},
        {177, "max_tar", "2097152"},
        {185, "allowed_origins", ""},
        {209, "multiple_hot_destking", "false"},
        {212, "cdr_file_name", "$c/$m/$d.csv"},
        {213, "cdr_field_seperator", ","},
        {216, "record_location", "$r/$o/$a/$d-$t-$i-$n.wav"},
        {218, "record_annoucement", "true"},
        {219, "cdr_format", "$w$5g$10c$5d"},
        {221, "line_private_format", "{user} {name}"},
        {231, "app_product", "Zantro PBX"},
        {295, "max_tcp_length", "16777216"},
        {370, "fill_chars", ". -()/"},
        {388, "t38_newport", "false"},
        {392, "dns_server", ""},
        {396, "tunnel_peers", ""},
        {400, "reg_grace", "15"},
        {402, "dict_service_url", ""},
        {403, "dict_install_code", ""},
    };
    for (const case_& c : cases) {
        // The two checks print only texts on failure, so the trace supplies the index of the row.
        SCOPED_TRACE(c.index);
        EXPECT_EQ(text_of(global_settings.names[c.index]), c.name);
        EXPECT_EQ(value(c.index), c.value);
    }
    // The cases above name just the two ends of this run; the loop covers all 22 defaults from 9
    // to 30.
    for (int i = 9; i <= 30; ++i)
        EXPECT_EQ(value(i), "5") << i;
}

// Counts that a slip in the table would change.
TEST_F(settings_catalogue, names_unique_and_switch_defaults_counted)
{
    std::set<std::string> names;
    int named = 0, on = 0, off = 0;
    for (int i = 0; i < setting_count; ++i) {
        std::string n = text_of(global_settings.names[i]);
        // A nameless slot must be skipped, or the empty text would enter the set and be counted as
        // one more name.
        if (n.empty())
            continue;
        ++named;
        names.insert(n);
        for (char c : n)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << n;
        on += value(i) == "true";
        off += value(i) == "false";
    }
    // The 404 indices from 0 to 403, less the empty 44 and 401, give 402. The set drops
    // duplicates, so an equal size shows that no name occurs twice.
    EXPECT_EQ(named, 402);
    EXPECT_EQ(names.size(), 402u);
    EXPECT_EQ(on, 58);
    EXPECT_EQ(off, 38);
}

TEST_F(settings_catalogue, unused_indices_are_empty)
{
    for (int i : {44, setting_not_found}) {
        EXPECT_TRUE(global_settings.names[i].empty()) << i;
        EXPECT_TRUE(global_settings.values[i].empty()) << i;
    }
}

TEST_F(settings_catalogue, find_by_name)
{
    struct case_ {
        const char* name;
        int index;
    };
    // Letter case is ignored, but spelling and spaces count: the catalogue says "seperator", so
    // "separator" gives 401, the index for not found. An empty name must also give 401 and not 44,
    // although slot 44 has an empty name.
    const case_ cases[] = {
        {"cdr_field_seperator", 213}, {"CDR_Field_Seperator", 213}, {"cdr_field_separator", 401},
        {"", 401},                    {"log_filename", 0},          {"reg_grace", 400},
        {"REG_GRACE", 400},           {"reg_grace ", 401},          {"record_start", 401},
        {"dict_install_code", 403},
    };
    for (const case_& c : cases)
        EXPECT_EQ(ctrl_find_setting(shared_string(c.name)), c.index) << c.name;
}

} // namespace

} // namespace settings_catalogue_test_cpp
