/*
 * Checks the XML text that siprec_metadata writes for a recording session and the rule that ties a
 * stored record to one dialog. The tests fill a siprec_metadata in memory and, where element order
 * and left-out lines matter, compare the complete document. The last test goes through the global
 * port table and the records kept by slot number, so it creates the table first and empties what
 * it used at the end.
 */
#include "callport/siprec.h"

#include <gtest/gtest.h>

#include <string>

#include "callport/port_table.h"
#include "core/text_of.h"

namespace siprec_test_cpp {

using namespace pbx;

namespace {

std::string t(const shared_string& s) { return text_of(s); }

const char* const head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
                         "  <datamode>complete</datamode>\n";

// The session id is the Call-ID that record_belongs_to_its_dialog gives its port, so the two must
// be changed together. The name may be empty.
siprec_metadata one_participant(const char* name)
{
    siprec_metadata m;
    m.start_time = "2026-12-15T09:00:00Z";
    m.session.session_id = "rec-1@pbx";
    siprec_participant p;
    p.participant_id = "call-7@example.net";
    p.names.push_back(siprec_name{"sip:300@example.net", name});
    m.participants.push_back(p);
    return m;
}

} // namespace

// A start time, a session id and one participant without display name.
TEST(siprec, smallest_record_gives_the_exact_document)
{
    // An empty display name still yields an empty name element, while an unset stop time or reason
    // yields no line at all.
    EXPECT_EQ(t(one_participant("").write()),
              std::string(head) +
                  "  <start-time>2026-12-15T09:00:00Z</start-time>\n"
                  "  <session session_id=\"rec-1@pbx\">\n"
                  "  </session>\n"
                  "  <participant participant_id=\"call-7@example.net\">\n"
                  "    <nameID aor=\"sip:300@example.net\"><name></name></nameID>\n"
                  "  </participant>\n"
                  "</recording>");
}

TEST(siprec, names_are_escaped)
{
    // Each special character is to be escaped once: replacing the ampersand after the angle
    // brackets would escape the ampersands of their own entities again.
    const std::string doc = t(one_participant("Bob <&> \"Ann\"").write());
    EXPECT_NE(doc.find("<name>Bob &lt;&amp;&gt; &quot;Ann&quot;</name>"), std::string::npos) << doc;
}

// Every member in its place, optional lines left out when empty.
TEST(siprec, every_element_in_order)
{
    siprec_metadata m;
    m.end_time = "E";
    // The third member is the disassociate time, empty here, so only the associate-time line
    // appears; the session recording association below has the reverse.
    m.groups.push_back({"g1", "A1", ""});
    m.session.session_id = "s";
    m.session.sip_session_ids = {"x", "y"};
    m.session.reasons = {"r"};
    m.session.stop_time = "T";
    m.streams.push_back({"st", "s", ""});
    m.streams.push_back({"st2", "s", "L"});
    m.session_recording_assocs.push_back({"s", "", "D"});
    m.participant_session_assocs.push_back({"p", "s", "A", ""});
    m.participant_stream_assocs.push_back({"p", {"st"}, {"st2", "st3"}});
    EXPECT_EQ(t(m.write()), std::string(head) +
                                "  <end-time>E</end-time>\n"
                                "  <group group_id=\"g1\">\n"
                                "    <associate-time>A1</associate-time>\n"
                                "  </group>\n"
                                "  <session session_id=\"s\">\n"
                                "    <sipSessionID>x</sipSessionID>\n"
                                "    <sipSessionID>y</sipSessionID>\n"
                                "    <reason>r</reason>\n"
                                "    <stop-time>T</stop-time>\n"
                                "  </session>\n"
                                "  <stream stream_id=\"st\" session_id=\"s\">\n"
                                "  </stream>\n"
                                "  <stream stream_id=\"st2\" session_id=\"s\">\n"
                                "    <label>L</label>\n"
                                "  </stream>\n"
                                "  <sessionrecordingassoc session_id=\"s\">\n"
                                "    <disassociate-time>D</disassociate-time>\n"
                                "  </sessionrecordingassoc>\n"
                                "  <participantsessionassoc participant_id=\"p\" session_id=\"s\">\n"
                                "    <associate-time>A</associate-time>\n"
                                "  </participantsessionassoc>\n"
                                "  <participantstreamassoc participant_id=\"p\">\n"
                                "    <send>st</send>\n"
                                "    <recv>st2</recv>\n"
                                "    <recv>st3</recv>\n"
                                "  </participantstreamassoc>\n"
                                "</recording>");
}

TEST(siprec, times_are_utc)
{
    EXPECT_EQ(t(siprec_time(0)), "1970-01-01T00:00:00Z");
    // Day 11016 after the epoch is the leap day of 2000, a century year that keeps it because it
    // divides by 400.
    EXPECT_EQ(t(siprec_time(951782400)), "2000-02-29T00:00:00Z");
    // This value is above 2147483647, so it holds only if the seconds are not squeezed into a
    // signed 32-bit number.
    EXPECT_EQ(t(siprec_time(4102444799)), "2099-12-31T23:59:59Z");
}

// The document goes only with the dialog whose Call-ID is its session id:
// an empty session id, or a record left from the slot's earlier call,
// gives no body part.
TEST(siprec, record_belongs_to_its_dialog)
{
    create_port_table();
    call_port& port = port_table[3];
    port.port_index = 3;
    port.call_id = "rec-1@pbx";
    siprec_metadata* record = siprec_record(3);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(siprec_record(port_table_size), nullptr);

    *record = one_participant("");
    EXPECT_EQ(t(recording_metadata(port)), t(one_participant("").write()));
    // The target slot comes first: slot 4 receives the record of slot 3.
    siprec_copy(4, 3);
    EXPECT_EQ(t(siprec_record(4)->write()), t(one_participant("").write()));

    record->session.session_id.clear();
    EXPECT_TRUE(recording_metadata(port).empty());

    *record = one_participant("");
    // The slot now carries another call while the record still names rec-1@pbx, so the mismatch
    // gives no text and also empties the record behind the pointer taken above.
    port.call_id = "next-call@pbx";
    EXPECT_TRUE(recording_metadata(port).empty());
    EXPECT_TRUE(record->participants.empty()) << "the stale record is emptied";
    // The records and the table outlive the test, so both are emptied for the tests that run after
    // it.
    siprec_record(4)->clear();
    port_table.clear();
}

} // namespace siprec_test_cpp
