#include "call/recording.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "bus_message.h"
#include "call/hangup.h"
#include "call/leg_lists.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/settings_catalogue.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "view_fakes.h"

namespace recording_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

using text_ref = const shared_string&;

std::map<int, std::string> settings;
int32_t next_message = 0;

shared_string fake_settings(int index)
{
    const auto it = settings.find(index);
    if (it != settings.end())
        return call_test::text(it->second);
    return shared_string(setting_catalogue[index].default_value);
}

void install_recording_fakes()
{
    using namespace fake;
    call_control_services& c = call_control;
    c.message_create = [](int32_t call, int32_t account, text_ref type, text_ref extension) {
        line({"message_create", n(call), n(account), s(type), s(extension)});
        return next_message;
    };
    c.send_websocket_to_account = [](int32_t account, text_ref payload) {
        line({"websocket", n(account), s(payload)});
    };
    presence_watch::watch_acd_state([](int32_t domain) { line({"acd_user_state", n(domain)}); });
    accounts_neighbours.format_local_time_numeric = [](uint32_t, text_ref zone) {
        return shared_string(s(zone) == "Europe/Berlin" ? "2026 01 05 10:07:03 2" : "2026 01 05 09:07:03 2");
    };
    accounts_neighbours.get_account_timezone = [](int32_t) { return shared_string("Europe/Berlin"); };
    db_neighbours.get_domain_timezone = [](int32_t) { return shared_string(); };
}

// The recording commands posted to the server half since the queue was last
// drained, as "set_recording <port> <mode> <compress> file=<file> <append>
// prompts=<prompts>", "record_filename <port> <file>" and "mute_recording
// <port> <mute>" lines; drains the queue.
std::vector<std::string> recording_posts()
{
    using namespace media_cmd_fields;
    const auto flag = [](const bus_message& m, int tag) { return std::string(m.get(tag) == "true" ? "1" : "0"); };
    std::vector<std::string> out;
    for (const bus_message& m : test_support::drain_server_queue<bus_message>()) {
        const std::string port = m.get(tag_reference);
        if (m.type == to_server::set_recording)
            out.push_back("set_recording " + port + " " + m.get(tag_name) + " " + flag(m, tag_compress) +
                          " file=" + m.get(tag_file) + " " + flag(m, tag_append) + " prompts=" + m.get(tag_prompts));
        else if (m.type == to_server::change_record_filename)
            out.push_back("record_filename " + port + " " + m.get(tag_file));
        else if (m.type == to_server::set_mute_recording)
            out.push_back("mute_recording " + port + " " + flag(m, tag_mute));
    }
    return out;
}

// A domain "example.org" with an extension "40" (whose calls are recorded
// in the zone of Berlin) on the main leg (port 10) of a call, and an agent
// group "700" on the other leg (port 11).
class recording : public call_event_rows {
protected:
    void SetUp() override
    {
        call_event_rows::SetUp();
        settings.clear();
        next_message = 0;
        ctrl_read_registry = fake_settings;
        recording_clock_ms = [] { return uint64_t(1'767'604'023'000); }; // 2026-01-05 09:07:03 UTC
        install_recording_fakes();
        domain_ = add_domain("49", "30");
        tables::domains.set(domain_, "name", "example.org", false, false);
        ext_ = account("extensions", "40");
        group_ = account("acds", "700");
        call_ = row(tables::cobjs, {{"domain", num(domain_)}, {"from", "<sip:+4930123@example.net>"}});
        main_ = row(tables::legs, {{"ref", num(call_)}, {"id", "10"}, {"ext", num(ext_)}, {"cid", "a1@host"},
                                   {"to", "<sip:40@example.org>"}});
        other_ = row(tables::legs, {{"ref", num(call_)}, {"id", "11"}, {"cid", "b2@host"}});
        seen.clear();
        recording_posts();
    }

    void TearDown() override
    {
        recording_clock_ms = [] { return time_ms::now().value; };
        recording_posts();
        call_event_rows::TearDown();
    }

    int32_t account(const std::string& type, const std::string& name)
    {
        pbx::table& t = type == "extensions" ? tables::extensions : type == "acds" ? tables::acds : tables::hunts;
        const int32_t type_row = row(t, {});
        const int32_t user = row(tables::users, {{"type", type}, {"id", num(type_row)}, {"domain", num(domain_)}});
        const int32_t alias = row(tables::user_alias, {{"name", name}, {"domain", num(domain_)}, {"user", num(user)}});
        tables::users.set(user, "alias", shared_string(alias), false, false);
        return user;
    }

    static void set_type_column(int32_t user, pbx::table& t, const char* column, const std::string& value)
    {
        t.set(tables::users.get(user, "id").to_int(), column, call_test::text(value), false, false);
    }

    std::string name(const std::string& name_template, const std::string& from = "+4930123",
                     const std::string& call_id = "a1@host", const std::string& other = "",
                     const std::string& cmc = "", bool short_name = false)
    {
        return text_of(recording_file_name(call_test::text(name_template), domain_, ext_, "i", call_test::text(from),
                                           "40", "", call_test::text(cmc), call_test::text(call_id),
                                           call_test::text(other), short_name));
    }

    static recording_list entries(int32_t leg)
    {
        recording_list list;
        reci_list_parse(tables::legs.get(leg, "reci"), list);
        return list;
    }

    // The lines of the neighbours' fakes and of the recording commands
    // posted to the server half that start with the prefix.
    static std::vector<std::string> lines_of(const std::string& prefix)
    {
        for (const std::string& posted : recording_posts())
            seen.push_back(posted);
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (l.rfind(prefix + " ", 0) == 0)
                out.push_back(l);
        return out;
    }

    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
    test_support::seam_override<settings_reader> saved_reader_{ctrl_read_registry};
    int32_t domain_ = 0, ext_ = 0, group_ = 0, call_ = 0, main_ = 0, other_ = 0;
};

} // namespace

// ---- flags ----

TEST_F(recording, account_columns_override_the_domain_and_the_domain_may_defer_to_the_system)
{
    struct case_ {
        const char* rec_enabled;     // domain
        const char* system_default;  // "rec_default_enabled"
        const char* account_value;   // extension's rec_internal
        const char* domain_value;    // domain's rec_internal
        bool expected;
    };
    const case_ cases[] = {
        {"true", "true", "false", "true", false}, {"true", "true", "", "true", true},
        {"true", "true", "true", "", true},       {"true", "true", "", "", false},
        {"", "true", "", "true", true},           {"", "false", "true", "true", false},
        {"false", "true", "true", "true", false},
    };
    for (const case_& c : cases) {
        tables::domains.set(domain_, "rec_enabled", c.rec_enabled, false, false);
        settings[setting_rec_default_enabled] = c.system_default;
        set_type_column(ext_, tables::extensions, "rec_internal", c.account_value);
        tables::domains.set(domain_, "rec_internal", c.domain_value, false, false);
        EXPECT_EQ(get_account_or_domain_flag(ext_, "rec_internal", domain_, "rec_internal"), c.expected)
            << c.rec_enabled << "/" << c.system_default << "/" << c.account_value << "/" << c.domain_value;
    }
    // Agent groups read their own column; a domain without a row counts as
    // enabled but has no column that asks for recording.
    tables::domains.set(domain_, "rec_enabled", "true", false, false);
    set_type_column(group_, tables::acds, "rec", "true");
    EXPECT_TRUE(get_account_or_domain_flag(group_, "rec", domain_, "rec_acd"));
    EXPECT_FALSE(get_account_or_domain_flag(0, "rec", 999, "rec_acd"));
    EXPECT_TRUE(recording_enabled_in_domain(999));
}

TEST_F(recording, the_system_default_enables_recording)
{
    EXPECT_EQ(text_of(fake_settings(setting_rec_default_enabled)), "true");
    EXPECT_STREQ(setting_catalogue[setting_rec_default_enabled].name, "rec_default_enabled");
    EXPECT_TRUE(recording_enabled_in_domain(domain_));
}

// ---- file names ----

TEST_F(recording, templates_give_these_names)
{
    struct case_ {
        const char* name_template;
        std::string other;
        std::string cmc;
        bool short_name;
        const char* expected;
    };
    tables::domains.set(domain_, "rec_custid", "C7", false, false);
    tables::domains.set(domain_, "rec_siteid", "S9", false, false);
    const case_ cases[] = {
        {"$r/$c.wav", "", "", false, "recordings/%cmc%.wav"},
        {"$r/$c.wav", "", "M-12", false, "recordings/M-12.wav"},
        {"pre-$x.wav", "", "", false, ".wav"},
        {"$n-pre-$x.wav", "", "", false, "+4930123.wav"},
        {"pre-$X.wav", "700", "", false, "pre-700.wav"},
        {"a$", "", "", false, "a"},
        {"a$qb$$", "", "", false, "ab$"},
        {"$R/$Y$m$W-$H$b$e", "", "", false, "recordings/20260105-090707"},
        {"$r/$k$s$o/$a-$l.wav", "", "", false, "recordings/C7S9example.org/40-a1@host.wav"},
        {"$r/$k$s$o/$a-$l.wav", "", "", true, "recordings/example.org/40-a1@host.wav"},
        {"$g", "", "", false, "2026-01-05T09:07:03"},
        {"$i$p$u", "", "", false, "i+493012340"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(name(c.name_template, "+4930123", "a1@host", c.other, c.cmc, c.short_name), c.expected)
            << c.name_template << (c.short_name ? " short" : "");
}

TEST_F(recording, caller_values_never_leave_the_recordings_tree)
{
    test_support::log_capture log(log_category_app, 2);
    struct case_ {
        std::string from, call_id, other, cmc;
    };
    const case_ cases[] = {
        {"../../etc", "a1@host", "", ""},     {"+49", "../../x/y", "", ""},   {"+49", "a\\..\\..\\b", "", ""},
        {"+49", "a1@host", "../../root", ""}, {"+49", "a1@host", "", "../../z"}, {"/etc/passwd", "..", "..", "/"},
        {"...", "a\nb", "x\x01y", "...."},
    };
    for (const case_& c : cases) {
        for (const char* t : {"$r/$o/$a/$d-$t-$i-$n.wav", "$r/$l/$x/$c.wav", "$r/$n/$l-$x-$c"}) {
            const std::string got = name(t, c.from, c.call_id, c.other, c.cmc);
            ASSERT_EQ(got.rfind("recordings/", 0), 0u) << t << " " << c.from << " -> " << got;
            EXPECT_EQ(got.find(".."), std::string::npos) << got;
            EXPECT_EQ(got.find('\\'), std::string::npos) << got;
            for (char ch : got)
                EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << got;
            // Only the template's own separators remain (an empty $x may
            // take one with it).
            size_t template_slashes = 0, slashes = 0;
            for (const char* p = t; *p; ++p)
                template_slashes += *p == '/';
            for (char ch : got)
                slashes += ch == '/';
            EXPECT_LE(slashes, template_slashes) << got;
        }
    }
    // Empty values and neighbouring codes that would make the name absolute
    // or a parent step are refused.
    EXPECT_EQ(name("$x/etc/passwd"), "");
    EXPECT_EQ(name("$r/$n$l/x", ".", "."), "");
    EXPECT_EQ(log.count("2 Recording file name /etc/passwd would leave the recordings tree, not recorded"), 1)
        << log.all();
    EXPECT_EQ(name("/var/rec/$n.wav", "../x"), "/var/rec/__x.wav");
}

// ---- automatic recording ----

TEST_F(recording, a_recording_starts_under_the_short_name_and_moves_to_the_full_one)
{
    test_support::log_capture log(log_category_app, 8);
    tables::domains.set(domain_, "rec_custid", "C7", false, false);
    tables::domains.set(domain_, "rec_message", "true", false, false);
    settings[setting_record_location] = "$r/$k$o/$a/$d-$t-$i-$n.wav";
    start_leg_recording(call_, main_, ext_, "i", group_, true);

    const std::string from = text_of(caller_address_text(domain_, "<sip:+4930123@example.net>"));
    // The extension's zone (Berlin) gives the time.
    const std::string full = "recordings/C7example.org/40/20260105-100703-i-" + from + ".wav";
    const std::string short_name = "recordings/example.org/40/20260105-100703-i-" + from + ".wav";
    EXPECT_EQ(lines_of("set_recording"),
              std::vector<std::string>{"set_recording a1@host tape 0 file=" + short_name +
                                       " 0 prompts=audio_en/bi_recording.wav"});
    EXPECT_EQ(lines_of("record_filename"), std::vector<std::string>{"record_filename a1@host " + full});
    EXPECT_EQ(lines_of("websocket"),
              std::vector<std::string>{"websocket " + num(ext_) + " {\"action\":\"rec-start\"}"});
    EXPECT_TRUE(log.has("8 The call " + num(call_) + ", leg " + num(main_) + " is being recorded at " + full))
        << log.all();

    const recording_list list = entries(main_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(text_of(list[0].kind), "tape");
    EXPECT_EQ(text_of(list[0].file), full);
    EXPECT_EQ(text_of(list[0].format), "linear");
    EXPECT_EQ(list[0].agent, group_);
    EXPECT_EQ(list[0].account, ext_);
    EXPECT_EQ(list[0].start.length(), 16);

    // The same file again records nothing more.
    seen.clear();
    start_leg_recording(call_, main_, ext_, "i", group_, true);
    EXPECT_TRUE(lines_of("set_recording").empty());
    EXPECT_EQ(entries(main_).size(), 1u);
}

TEST_F(recording, what_records_nothing)
{
    struct case_ {
        const char* name;
        const char* euse;
        const char* roomrec;
        const char* rec_enabled;
        const char* location;
        bool websocket;
    };
    const case_ cases[] = {
        {"hotel room without roomrec", "hotel", "", "true", "$r/$n.wav", false},
        {"disabled domain", "", "", "false", "$r/$n.wav", false},
        {"empty location", "", "", "true", "", true},
        {"refused name", "", "", "true", "$x/$n.wav", false},
    };
    for (const case_& c : cases) {
        set_type_column(ext_, tables::extensions, "euse", c.euse);
        tables::domains.set(domain_, "roomrec", c.roomrec, false, false);
        tables::domains.set(domain_, "rec_enabled", c.rec_enabled, false, false);
        settings[setting_record_location] = c.location;
        seen.clear();
        start_leg_recording(call_, main_, ext_, "o", 0, false);
        EXPECT_TRUE(lines_of("set_recording").empty()) << c.name;
        EXPECT_TRUE(entries(main_).empty()) << c.name;
        EXPECT_EQ(lines_of("websocket").size(), c.websocket ? 1u : 0u) << c.name;
    }
    // With roomrec the hotel room is recorded, compressed when asked.
    set_type_column(ext_, tables::extensions, "euse", "hotel");
    tables::domains.set(domain_, "roomrec", "true", false, false);
    tables::domains.set(domain_, "rec_enabled", "", false, false);
    settings[setting_record_location] = "$r/$n.wav";
    settings[setting_record_compress] = "yes";
    seen.clear();
    start_leg_recording(call_, main_, ext_, "o", 0, false);
    ASSERT_EQ(entries(main_).size(), 1u);
    EXPECT_EQ(text_of(entries(main_)[0].format), "gsm");
    ASSERT_EQ(lines_of("set_recording").size(), 1u);
    EXPECT_NE(lines_of("set_recording")[0].find(" tape 1 "), std::string::npos);
}

TEST_F(recording, a_client_matter_code_renames_running_recordings)
{
    settings[setting_record_location] = "$r/$c.wav";
    start_leg_recording(call_, main_, ext_, "i", 0, false);
    ASSERT_EQ(text_of(entries(main_)[0].file), "recordings/%cmc%.wav");
    seen.clear();
    set_client_matter_code(call_, "A/../7");
    EXPECT_EQ(get(tables::cobjs, call_, "cmc"), "A/../7");
    EXPECT_EQ(text_of(entries(main_)[0].file), "recordings/A___7.wav");
    EXPECT_EQ(lines_of("record_filename"), std::vector<std::string>{"record_filename 10 recordings/A___7.wav"});
    // The placeholder is gone: a second code changes no name.
    seen.clear();
    set_client_matter_code(call_, "B");
    EXPECT_TRUE(lines_of("record_filename").empty());
    EXPECT_EQ(text_of(entries(main_)[0].file), "recordings/A___7.wav");
}

// ---- ad-hoc recording ----

TEST_F(recording, on_and_off_start_and_stop_an_adhoc_recording)
{
    test_support::log_capture log(log_category_app, 8);
    tables::domains.set(domain_, "rec_message", "true", false, false);
    next_message = row(tables::messages, {{"filename", "messages/40/17.wav"}});
    change_leg_recording("10", "on");
    EXPECT_EQ(lines_of("message_create"),
              std::vector<std::string>{"message_create " + num(call_) + " " + num(ext_) + " rec wav"});
    EXPECT_EQ(lines_of("set_recording"), std::vector<std::string>{"set_recording 10 record 1 file=messages/40/17.wav "
                                                                  "0 prompts=audio_en/bi_recording.wav"});
    EXPECT_EQ(get(tables::legs, main_, "rm"), "adhoc");
    EXPECT_EQ(lines_of("acd_user_state"), std::vector<std::string>{"acd_user_state " + num(domain_)});

    // The message handling keeps the entry; its duration is filled at "off".
    recording_entry e;
    e.kind = "record";
    e.file = "messages/40/17.wav";
    e.start = hex_of_8_bytes(uint64_t(ticks_now() - ticks_from_seconds(3) - counter_frequency / 3));
    recording_entry done = e;
    done.file = "messages/40/16.wav";
    done.duration = "42";
    tables::legs.set(main_, "reci", reci_list_format({done, e}), false, false);
    seen.clear();
    change_leg_recording("a1@host", "off");  // by Call-ID
    EXPECT_EQ(lines_of("set_recording"), std::vector<std::string>{"set_recording 10 record 1 file= 0 prompts="});
    EXPECT_EQ(get(tables::legs, main_, "rm"), "");
    const recording_list list = entries(main_);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(text_of(list[0].duration), "42");
    EXPECT_EQ(text_of(list[1].duration), "3");
    EXPECT_TRUE(log.has("8 The call " + num(call_) + ", leg " + num(main_) + " recording off")) << log.all();
}

TEST_F(recording, off_mutes_automatic_recordings_and_on_unmutes_them)
{
    recording_entry tape;
    tape.kind = "tape";
    tape.file = "recordings/x.wav";
    tables::legs.set(other_, "reci", reci_list_format({tape}), false, false);
    change_leg_recording("10", "off");
    EXPECT_EQ(lines_of("mute_recording"), (std::vector<std::string>{"mute_recording 10 1", "mute_recording 11 1"}));
    EXPECT_TRUE(lines_of("set_recording").empty());
    EXPECT_EQ(get(tables::legs, main_, "rm"), "mute");

    seen.clear();
    change_leg_recording("10", "on");
    EXPECT_EQ(lines_of("mute_recording"), (std::vector<std::string>{"mute_recording 10 0", "mute_recording 11 0"}));
    EXPECT_TRUE(lines_of("message_create").empty());
    EXPECT_EQ(get(tables::legs, main_, "rm"), "");

    // Another word only stores the modes again.
    tables::legs.set(main_, "rm", "  mute   adhoc ", false, false);
    seen.clear();
    change_leg_recording("10", "toggle");
    EXPECT_EQ(get(tables::legs, main_, "rm"), "mute adhoc");
    EXPECT_EQ(seen, std::vector<std::string>{"acd_user_state " + num(domain_)});
}

TEST_F(recording, only_extension_legs_change)
{
    test_support::log_capture log(log_category_sip, 1);
    change_leg_recording("11", "on");
    change_leg_recording("99", "on");
    change_leg_recording("", "on");
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(recording_posts().empty());
    EXPECT_EQ(get(tables::legs, other_, "rm"), "");
    EXPECT_TRUE(log.has("1 Record: Call 99 not found")) << log.all();
    // Without a message to record into nothing starts.
    change_leg_recording("10", "on");
    EXPECT_TRUE(lines_of("set_recording").empty());
    EXPECT_EQ(get(tables::legs, main_, "rm"), "");
}

} // namespace recording_test_cpp
