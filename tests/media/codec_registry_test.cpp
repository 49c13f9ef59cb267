#include "media/codec_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/logging.h"
#include "core/text_of.h"
#include "db/prompt_languages.h"
#include "db/settings_catalogue.h"
#include "media/wire_media.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace codec_registry_test_cpp {

using namespace pbx;

namespace {

// A registry holding only the twelve well-known names, and an empty
// settings copy; both are left so for the next test.
class codec_registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_codec_registry();
        init_codec_ids();
        reset_server_settings();
    }
    void TearDown() override
    {
        reset_codec_registry();
        init_codec_ids();
        reset_server_settings();
    }
};

std::string name_of(int32_t id) { return text_of(codec_name(id)); }

// The server half's copy of "codec_preference" set to value, before the
// transfer is finished (so no reaction runs).
void set_preference(const std::string& value)
{
    tlv_builder b;
    b.add(85, "codec_preference");
    b.add(159, shared_string(value.data(), int(value.size())));
    soap_setting(b.body());
}

TEST_F(codec_registry, well_known_names_have_the_ids_of_the_table)
{
    const char* const names[] = {"telephone-event/8000", "PCMU/8000", "PCMA/8000", "GSM/8000",
                                 "G726-32/8000",         "G722/8000", "G729/8000", "opus/48000",
                                 "CN/8000",              "L16/8000",  "L16L/8000", "L16B/8000"};
    for (int32_t id = 1; id <= codec_well_known_count; ++id) {
        EXPECT_EQ(codec_id(names[id - 1]), id) << names[id - 1];
        EXPECT_EQ(name_of(id), names[id - 1]);
    }
    struct case_ {
        const char* name;
        int32_t id;
    };
    // Letter case and a channel count do not matter; G729A is G729.
    const case_ cases[] = {{"pcmu/8000", 2},    {"Pcmu/8000/1", 2},  {"OPUS/48000/2", 8},
                           {"G729A/8000", 7},   {"g729a/8000/1", 7}, {"cn/8000", 9}};
    for (const case_& c : cases)
        EXPECT_EQ(codec_id(c.name), c.id) << c.name;
    EXPECT_EQ(codec_registry_size(), codec_well_known_count);
    EXPECT_EQ(codec_pcmu, 2);
    EXPECT_EQ(codec_l16b, 12);
    for (int32_t id : {0, 13, -1, codec_unregistered})
        EXPECT_EQ(name_of(id), "") << id;
}

TEST_F(codec_registry, later_names_take_the_next_ids_under_their_first_text)
{
    EXPECT_EQ(codec_id("SPEEX/16000/1"), 13);
    EXPECT_EQ(codec_id("speex/16000"), 13);
    EXPECT_EQ(name_of(13), "SPEEX/16000/1");
    EXPECT_EQ(codec_id("speex/8000"), 14);
    EXPECT_EQ(codec_id("iLBC/8000"), 15);
    EXPECT_EQ(name_of(15), "iLBC/8000");
    EXPECT_EQ(codec_registry_size(), 15);
}

TEST_F(codec_registry, default_payload_map_holds_the_nine_pairs)
{
    const std::map<int32_t, int32_t> by_payload_type = {{0, 2}, {8, 3}, {3, 4}, {96, 5}, {97, 8},
                                                        {9, 6}, {101, 1}, {18, 7}, {13, 9}};
    std::map<int32_t, int32_t> by_codec;
    for (const auto& [pt, codec] : by_payload_type)
        by_codec[codec] = pt;
    EXPECT_EQ(default_payload_map.by_payload_type, by_payload_type);
    EXPECT_EQ(default_payload_map.by_codec, by_codec);
    EXPECT_TRUE(default_payload_map.codec_list.empty());
}

TEST_F(codec_registry, a_later_set_overwrites_one_direction_only)
{
    payload_map m;
    m.set(96, codec_g726_32);
    m.set(96, codec_opus);
    EXPECT_EQ(m.by_payload_type, (std::map<int32_t, int32_t>{{96, codec_opus}}));
    EXPECT_EQ(m.by_codec, (std::map<int32_t, int32_t>{{codec_g726_32, 96}, {codec_opus, 96}}));
}

TEST_F(codec_registry, remembered_lookups_follow_every_change)
{
    // Each step changes the map after both directions were asked, then asks
    // again: the remembered answers never outlive the entries.
    payload_map m;
    EXPECT_EQ(m.codec_of(0), -1);
    EXPECT_EQ(m.payload_type_of(codec_pcmu), -1);
    m.set(0, codec_pcmu);
    EXPECT_EQ(m.codec_of(0), codec_pcmu);
    EXPECT_EQ(m.payload_type_of(codec_pcmu), 0);
    m.set(0, codec_pcma);
    EXPECT_EQ(m.codec_of(0), codec_pcma);
    EXPECT_EQ(m.codec_of(8), -1);
    m.set(8, codec_pcma);
    EXPECT_EQ(m.codec_of(8), codec_pcma);
    EXPECT_EQ(m.payload_type_of(codec_pcma), 8);
    const payload_map copy = m;
    m.clear();
    EXPECT_EQ(m.codec_of(8), -1);
    EXPECT_EQ(m.payload_type_of(codec_pcma), -1);
    EXPECT_EQ(copy.codec_of(8), codec_pcma);
    EXPECT_EQ(copy.codec_of(0), codec_pcma);
}

TEST_F(codec_registry, setting_words_name_codecs)
{
    struct case_ {
        const char* word;
        int32_t id;
    };
    const case_ cases[] = {
        {"18", 7},  {" 9 ", 6},     {"0", 2},     {"97", 8},       {"101", 1},   {"96", 5},
        {"7", -1},  {"2", -1},      {"-1", -1},   {"ULAW", 2},     {"alaw", 3},  {"G729A", 7},
        {"g729", 7}, {"OPUS", 8},   {"gsm", 4},   {"G726-32", 5},  {"cn", 9},    {"l16b", 12},
        {"telephone-event", 1},     {"speex", 0}, {"ilbc", 0},     {"", 0},      {"g726", 0},
    };
    for (const case_& c : cases)
        EXPECT_EQ(codec_from_setting_name(c.word), c.id) << "'" << c.word << "'";

    // A name an offer registers can be named from then on, at the rate
    // whose key sorts first.
    const int32_t wide = codec_id("speex/8000");
    const int32_t narrow = codec_id("SPEEX/16000");
    EXPECT_EQ(codec_from_setting_name("speex"), narrow);
    EXPECT_NE(wide, narrow);
}

// A peer may register an empty encoding name; the empty words that blanks
// make in a setting still name nothing.
TEST_F(codec_registry, empty_words_never_name_a_registered_empty_name)
{
    const int32_t empty = codec_id("");
    EXPECT_EQ(empty, 13);
    set_preference("  9  0 ");
    load_codec_setting();
    EXPECT_EQ(default_payload_map.codec_list, (std::vector<int32_t>{codec_g722, codec_pcmu, codec_telephone_event}));
}

TEST_F(codec_registry, the_preference_setting_builds_the_enabled_list)
{
    const int32_t te = codec_telephone_event;
    struct case_ {
        const char* value;
        std::vector<int32_t> list;
    };
    const case_ cases[] = {
        {"  9  0 ", {codec_g722, codec_pcmu, te}},
        {"", {te}},
        {"0 0", {codec_pcmu, codec_pcmu, te}},
        {"opus 13", {codec_opus, codec_cn, te}},
        {"opus 0 8 9 18", {codec_opus, codec_pcmu, codec_pcma, codec_g722, codec_g729, te}},
        {"\t 101 7 2 \r\n", {te, te}},
        {"96 ilbc 10", {codec_g726_32, te}},
    };
    for (const case_& c : cases) {
        default_payload_map.codec_list = {99};
        set_preference(c.value);
        load_codec_setting();
        EXPECT_EQ(default_payload_map.codec_list, c.list) << "'" << c.value << "'";
    }
}

// What the control half keeps in "codec_preference" reaches the server
// half rewritten to payload numbers (only "opus" and "ilbc" stay words);
// the enabled list follows from that text. "g726" becomes 2, which names
// nothing: G.726 is enabled by its payload type 96.
TEST_F(codec_registry, the_control_halfs_preference_enables_its_codecs)
{
    const int32_t te = codec_telephone_event;
    struct case_ {
        const char* control_value;  // nullptr: the setting's default
        std::vector<int32_t> list;
    };
    const case_ cases[] = {
        {nullptr, {codec_opus, codec_pcmu, codec_pcma, codec_g722, codec_g729, te}},
        {"ULAW alaw GSM g729", {codec_pcmu, codec_pcma, codec_gsm, codec_g729, te}},
        {"g726 96 g722", {codec_g726_32, codec_g722, te}},
        {"L16 ilbc speex 13", {codec_cn, te}},
    };
    for (const case_& c : cases) {
        reset_settings_to_defaults();
        if (c.control_value)
            global_settings.values[setting_codec_preference] = c.control_value;
        set_preference(text_of(ctrl_codec_list()));
        load_codec_setting();
        EXPECT_EQ(default_payload_map.codec_list, c.list) << (c.control_value ? c.control_value : "default");
    }
    reset_settings_to_defaults();
}

// Offers can name any number of codecs: the registry stops at its bound,
// and everything beyond shares one id that no setting or payload type names.
TEST_F(codec_registry, offers_cannot_grow_the_registry_past_its_bound)
{
    test_support::log_capture log(log_category_media, 9);
    for (int i = 0; i < codec_extra_names; ++i)
        ASSERT_EQ(codec_id(shared_string(("x-" + std::to_string(i) + "/8000").c_str())), 13 + i);
    EXPECT_EQ(codec_registry_size(), codec_well_known_count + codec_extra_names);

    for (int i = 0; i < 3000; ++i)
        EXPECT_EQ(codec_id(shared_string(("y-" + std::to_string(i) + "/8000").c_str())), codec_unregistered);
    EXPECT_EQ(codec_registry_size(), codec_well_known_count + codec_extra_names);

    // The names that got in keep their ids; the well-known ones are as before.
    EXPECT_EQ(codec_id("X-999/8000"), 13 + 999);
    EXPECT_EQ(codec_id("PCMU/8000"), codec_pcmu);
    EXPECT_EQ(codec_id("g729a/8000/1"), codec_g729);
    EXPECT_EQ(name_of(codec_unregistered), "");
    EXPECT_EQ(codec_from_setting_name("y-5"), 0);
    EXPECT_EQ(default_payload_map.by_codec.count(codec_unregistered), 0u);
    EXPECT_EQ(log.stored().size(), 1u);
}

TEST_F(codec_registry, overlong_names_are_not_registered)
{
    const std::string longest = std::string(codec_name_max_bytes - 5, 'a') + "/8000";
    const std::string too_long = std::string(codec_name_max_bytes - 4, 'b') + "/8000";
    EXPECT_EQ(codec_id(shared_string(longest.c_str())), 13);
    EXPECT_EQ(codec_id(shared_string(too_long.c_str())), codec_unregistered);
    EXPECT_EQ(codec_registry_size(), 13);
}

// Once wired, the settings copy rebuilds the list when the transfer at
// start is finished and when the setting changes afterwards.
TEST_F(codec_registry, wired_settings_copy_rebuilds_the_list)
{
    test_support::seam_override<message_bus_neighbours> saved(bus_neighbours);
    wire_media();
    EXPECT_EQ(bus_neighbours.load_codec_setting, &load_codec_setting);

    const auto post = [](const char* name, const char* value) {
        tlv_builder b;
        b.add(85, name);
        b.add(159, value);
        pbxsrv_dispatch(b.message(to_server::setting));
    };
    post("codec_preference", "9 0");
    EXPECT_TRUE(default_payload_map.codec_list.empty());
    post("finished", "true");
    EXPECT_EQ(default_payload_map.codec_list, (std::vector<int32_t>{codec_g722, codec_pcmu, codec_telephone_event}));
    post("codec_preference", "8");
    EXPECT_EQ(default_payload_map.codec_list, (std::vector<int32_t>{codec_pcma, codec_telephone_event}));

}

TEST_F(codec_registry, payload_type_lookups_follow_every_change)
{
    payload_map m;
    EXPECT_EQ(m.payload_type_of(codec_pcmu), -1);
    m.set(0, codec_pcmu);
    EXPECT_EQ(m.payload_type_of(codec_pcmu), 0);
    m.set(96, codec_pcmu);  // the remembered answer goes with the change
    EXPECT_EQ(m.payload_type_of(codec_pcmu), 96);
    EXPECT_EQ(m.payload_type_of(codec_opus), -1);
    m.set(111, codec_opus);
    EXPECT_EQ(m.payload_type_of(codec_opus), 111);
    payload_map copy = m;
    m.clear();
    EXPECT_EQ(m.payload_type_of(codec_opus), -1);
    EXPECT_EQ(copy.payload_type_of(codec_opus), 111);
    EXPECT_EQ(copy.payload_type_of(codec_pcmu), 96);
    copy = payload_map();
    EXPECT_EQ(copy.payload_type_of(codec_pcmu), -1);
}

} // namespace

} // namespace codec_registry_test_cpp
