// Ring tones: the file's tones and default names, the list for the web
// interface, and the wired users: the INVITE writer's header and the
// melody of internal calls.
#include "prov/delivery/ring_tones.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/neighbours.h"
#include "call/neighbours.h"
#include "callport/dialog.h"
#include "callport/neighbours.h"
#include "core/logging.h"
#include "prov/wire.h"
#include "prov_seams.h"
#include "sip/sip_message.h"
#include "support/log_capture.h"

namespace ring_tones_test_cpp {

using namespace pbx;

namespace {

// Copies by data and length, so that gtest can compare and print the text as a std::string.
std::string s(const shared_string& t) { return std::string(t.data(), size_t(t.length())); }

// The cases: "ring1" comes twice, "Intercom" and "call-info" vary the letter case, "alert" is no
// known header name, one tone has no name, and one element is no tone at all.
const char* const tones_file =
    "<?xml version=\"1.0\"?>\n<ringtones>\n"
    "<tone name=\"ring1\" type=\"internal\">"
    "<vendor ua=\"Yealink\" type=\"Alert-Info\">&lt;http://{http-adr}/r1.wav&gt;</vendor>"
    "<vendor type=\"call-info\">&lt;{to-uri}&gt;;answer-after=0</vendor></tone>\n"
    "<tone name=\"page\" type=\"intercom\"><vendor type=\"Answer-Mode\">Auto</vendor></tone>\n"
    "<tone name=\"page2\" type=\"Intercom\"><vendor type=\"alert\">x</vendor></tone>\n"
    "<tone name=\"ring2\" type=\"internal\"><vendor></vendor></tone>\n"
    "<tone type=\"external\"><vendor>nameless</vendor></tone>\n"
    "<other name=\"ring9\"/>\n"
    "<tone name=\"ring1\" type=\"external\">"
    "<vendor ua=\"Yealink\">&lt;http://{http-adr}/r1.wav&gt;;d={domain}</vendor>"
    "<vendor type=\"call-info\">&lt;{to-uri}&gt;;answer-after=0</vendor></tone>\n"
    "</ringtones>\n";

// The tones and the hooks are global. The members save the hooks before SetUp() wires anything and
// restore them after TearDown(). The last two cover records that saved_prov_seams does not hold.
class ring_tones_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ring_tones_clear();
        wire_prov();
        // Set after wire_prov(), which also fills call_neighbours and could otherwise replace this
        // stub. Only "ring1" in German has a text, so the other tones show what the list does
        // without one.
        call_neighbours.dict_get = [](const shared_string& file, const shared_string& entry, const shared_string& lang) {
            return file.equals("ringtones.xml") && entry.equals("ring1") && lang.equals("de") ? shared_string("Klingel 1")
                                                                                             : shared_string();
        };
        // Gives the file name that the dict_get stub compares with; any other index reads as
        // empty.
        ctrl_read_registry = [](int index) { return index == 197 ? shared_string("ringtones.xml") : shared_string(); };
    }
    void TearDown() override { ring_tones_clear(); }

    prov_test::saved_prov_seams saved_;
    test_support::seam_override<app_neighbours> apps_{apps_neighbours};
    test_support::seam_override<settings_reader> reader_{ctrl_read_registry};
};

TEST_F(ring_tones_fixture, the_file_gives_tones_kinds_and_default_names)
{
    load_ringtones_xml(tones_file);
    // Six tone elements make four tones: the nameless one is skipped and "ring1" counts once.
    ASSERT_EQ(ring_tones.size(), 4u);
    // The second "ring1" replaced the first; its type made it the external default.
    const ring_tone& one = ring_tones["ring1"];
    // Two entries and not four: the later "ring1" replaces the earlier entries instead of adding
    // to them.
    ASSERT_EQ(one.entries.size(), 2u);
    // The XML entities are decoded at load, but the placeholders stay until a header is written.
    EXPECT_EQ(s(one.entries[0].content), "<http://{http-adr}/r1.wav>;d={domain}");
    EXPECT_EQ(one.entries[0].kind, 0);
    EXPECT_EQ(one.entries[1].kind, 1);
    EXPECT_EQ(ring_tones["page"].entries[0].kind, 2);
    // The unknown type "alert" gives kind 0, the same as a vendor without a type.
    EXPECT_EQ(ring_tones["page2"].entries[0].kind, 0);
    EXPECT_TRUE(ring_tones["page"].intercom);
    // The type is compared with its letter case, so "Intercom" neither marks the tone nor takes
    // the default from "page" below.
    EXPECT_FALSE(ring_tones["page2"].intercom);
    // Both "ring1" and "ring2" were read as internal; the later one holds the default.
    EXPECT_EQ(s(ring_tone_internal), "ring2");
    EXPECT_EQ(s(ring_tone_external), "ring1");
    EXPECT_EQ(s(ring_tone_intercom), "page");

    // Another root changes nothing; a reload never removes a tone.
    load_ringtones_xml("<tones><tone name=\"x\"/></tones>");
    // Adds "ring3" as the fifth tone; its empty type leaves the defaults alone.
    load_ringtones_xml("<ringtones><tone name=\"ring3\" type=\"\"/></ringtones>");
    EXPECT_EQ(ring_tones.size(), 5u);
    EXPECT_EQ(s(ring_tone_internal), "ring2");

    // The list is in order of name, not of loading, and a tone without a dictionary text shows its
    // own name.
    EXPECT_EQ(s(get_ringtone_list_json("de")),
              "[{\"value\":\"page\",\"text\":\"page\",\"intercom\":true},"
              "{\"value\":\"page2\",\"text\":\"page2\",\"intercom\":false},"
              "{\"value\":\"ring1\",\"text\":\"Klingel 1\",\"intercom\":false},"
              "{\"value\":\"ring2\",\"text\":\"ring2\",\"intercom\":false},"
              "{\"value\":\"ring3\",\"text\":\"ring3\",\"intercom\":false}]");
}

TEST_F(ring_tones_fixture, the_invite_writer_and_internal_calls_use_the_loaded_tones)
{
    // Starts before the load, so the empty log checked below covers the loading too.
    test_support::log_capture log(log_category_sip, 9);
    load_ringtones_xml(tones_file);
    auto header_for = [](const char* tone, const char* user_agent, const char* name) {
        sip_message invite = sip_message::from_text(
            "INVITE sip:202@pbx.example SIP/2.0\r\nFrom: <sip:201@pbx.example>;tag=a\r\nTo: <sip:202@PBX.example>\r\n"
            "Call-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
        add_ringtone_header(invite, tone, user_agent, "10.0.0.5:8080 10.0.0.5:8443");
        return s(invite.get_header(name, ""));
    };
    EXPECT_EQ(header_for("ring1", "Yealink SIP-T46G", "Alert-Info"), "<http://10.0.0.5:8080/r1.wav>;d=pbx.example");
    // "Other/1" does not match the "Yealink" entry, so the second entry, which names no user
    // agent, decides. The capitals show that {to-uri} comes from the To header and not from the
    // request line.
    EXPECT_EQ(header_for("ring1", "Other/1", "Call-Info"), "<sip:202@PBX.example>;answer-after=0");
    EXPECT_EQ(header_for("page", "Other/1", "Answer-Mode"), "Auto");
    // An empty first entry: no header and no complaint.
    EXPECT_EQ(header_for("ring2", "Yealink", "Alert-Info"), "");
    EXPECT_TRUE(log.lines(log_category_sip).empty());
    EXPECT_EQ(header_for("missing", "Yealink", "Alert-Info"), "");
    // The whole log is compared: the unknown tone adds exactly one line.
    EXPECT_EQ(log.lines(log_category_sip),
              std::vector<std::string>{"3 Could not find ringtone in ringtones.xml missing"});

    // Both hooks were set by wire_prov() and answer with the defaults of the file loaded above.
    EXPECT_EQ(s(call_control.internal_ringtone()), "ring2");
    EXPECT_EQ(s(apps_neighbours.ring_tone_of_type("intercom")), "page");
}

} // namespace

} // namespace ring_tones_test_cpp
