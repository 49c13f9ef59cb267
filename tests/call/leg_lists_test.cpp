/*
 * Checks the text forms of two lists: recordings, written as one line per entry with tabs between
 * the fields, and the history of a diverted call, whose entries carry a dotted index. The
 * recording tests write and read the same entries in both directions. The history tests first
 * extend a received list by the called URI and then build diversion lists from rows of a call and
 * its main leg.
 */
#include "call/leg_lists.h"

#include <gtest/gtest.h>

#include "call_rows.h"
#include "sip/sip_uri.h"

namespace leg_lists_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

using leg_lists = call_rows;

// Fills the fields in the order in which they stand in a line, so a table row can be compared with
// its text from left to right.
recording_entry entry(const char* kind, const char* file, const char* format, bool active, int32_t agent,
                      int32_t account, const char* start, const char* duration)
{
    recording_entry e;
    e.kind = kind;
    e.file = file;
    e.format = format;
    e.active = active;
    e.agent = agent;
    e.account = account;
    e.start = start;
    e.duration = duration;
    return e;
}

// Turns the list into standard strings, which can be compared with the expected vectors directly.
std::vector<std::string> texts(const string_vector& list)
{
    std::vector<std::string> out;
    for (const shared_string& s : list)
        out.push_back(text_of(s));
    return out;
}

} // namespace

// Trailing fields go only while they are empty or 0, from the end.
TEST_F(leg_lists, recording_lines_leave_out_empty_trailing_fields)
{
    // A field is dropped only if nothing filled follows it. With duration 12 the two zeros and the
    // empty start have to stay, since the reader finds fields by position; without it the same
    // entry ends after "true".
    struct case_ {
        recording_entry entry;
        const char* line;
    } cases[] = {
        {entry("tape", "r/a.wav", "gsm", true, 0, 0, "", ""), "tape\tr/a.wav\tgsm\ttrue"},
        {entry("tape", "r/a.wav", "gsm", true, 0, 0, "", "12"), "tape\tr/a.wav\tgsm\ttrue\t0\t0\t\t12"},
        {entry("tape", "r/a.wav", "gsm", false, 0, 0, "0100000000000000", ""),
         "tape\tr/a.wav\tgsm\tfalse\t0\t0\t0100000000000000"},
        {entry("tape", "r/a.wav", "linear", true, 0, 7, "", ""), "tape\tr/a.wav\tlinear\ttrue\t0\t7"},
        {entry("4711", "c.wav", "", true, 3, 0, "", ""), "4711\tc.wav\t\ttrue\t3"},
        {entry("", "", "", true, 0, 0, "", ""), "\t\t\ttrue"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(text_of(reci_list_format({c.entry})), c.line);
        // Reading the line back has to restore the fields that were left out, so the defaults of
        // the reader must match what the writer drops.
        recording_list back;
        reci_list_parse(shared_string(c.line), back);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], c.entry);
    }
    EXPECT_EQ(text_of(reci_list_format({})), "");
}

TEST_F(leg_lists, reading_recording_lines)
{
    struct case_ {
        const char* text;
        recording_list expected;
    } cases[] = {
        // Missing fields take their defaults: a 3-field line is active.
        {"tape\tf.wav\tgsm", {entry("tape", "f.wav", "gsm", true, 0, 0, "", "")}},
        {"tape", {entry("tape", "", "", true, 0, 0, "", "")}},
        // Only "true" itself is true once the field is there.
        {"tape\tf\tgsm\tTRUE", {entry("tape", "f", "gsm", false, 0, 0, "", "")}},
        {"tape\tf\tgsm\t", {entry("tape", "f", "gsm", false, 0, 0, "", "")}},
        // Empty lines are skipped; fields after the eighth are ignored.
        {"\n\na\tb\tc\ttrue\t5\t6\tab\t9\textra\tmore\n\nd\n",
         {entry("a", "b", "c", true, 5, 6, "ab", "9"), entry("d", "", "", true, 0, 0, "", "")}},
        {"", {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        recording_list list;
        reci_list_parse(shared_string(c.text), list);
        EXPECT_EQ(list, c.expected);
    }

    // Parsing appends; a written list of several entries reads back the same.
    recording_list list = {entry("x", "", "", false, 0, 0, "", "")};
    reci_list_parse(shared_string("tape\ta.wav\tgsm\ttrue\t0\t9\t0011223344556677"), list);
    ASSERT_EQ(list.size(), 2u);
    const shared_string written = reci_list_format(list);
    EXPECT_EQ(text_of(written), "x\t\t\tfalse\ntape\ta.wav\tgsm\ttrue\t0\t9\t0011223344556677");
    recording_list again;
    reci_list_parse(written, again);
    EXPECT_EQ(again, list);
}

// The new entry goes one level below the last one: after index 1.2 the called URI gets 1.2.1. An
// empty list starts with index 1, and nothing is added when the last entry already names the
// called URI.
TEST_F(leg_lists, history_info_of_an_incoming_call_ends_with_the_called_uri)
{
    struct case_ {
        std::vector<const char*> received;
        const char* called;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, "sip:200@pbx.example", {"<sip:200@pbx.example>;index=1"}},
        {{"<sip:300@a.example>;index=1", "<sip:200@b.example>;index=1.2"},
         "sip:201@pbx.example",
         {"<sip:300@a.example>;index=1", "<sip:200@b.example>;index=1.2", "<sip:201@pbx.example>;index=1.2.1"}},
        // The called URI is the last entry's (hosts compare without case).
        {{"<sip:300@a.example>;index=1", "<sip:200@B.Example>;index=1.2"},
         "sip:200@b.example",
         {"<sip:300@a.example>;index=1", "<sip:200@B.Example>;index=1.2"}},
        // A last entry without index starts the numbering again.
        {{"<sip:300@a.example>"}, "sip:200@b.example", {"<sip:300@a.example>", "<sip:200@b.example>;index=1"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.called);
        string_vector list;
        for (const char* e : c.received)
            list.push_back(shared_string(e));
        copy_history_info(list, sip_uri::from_text(shared_string(c.called)));
        EXPECT_EQ(texts(list), c.expected);
    }
}

// Each diversion starts again from the main leg's stored list and numbers
// its entry by the call's diversion count.
TEST_F(leg_lists, diversions_number_their_entries_after_the_main_leg)
{
    const int32_t call = row(tables::cobjs, {{"domain", "1"}});
    const std::string stored = "<sip:40@pbx.example>;index=1 <sip:41@pbx.example>;index=1.1";
    const int32_t main_leg = row(tables::legs, {{"ref", num(call)}, {"history", stored}});
    // Links the call to its main leg, from which the stored history is found; the calls below pass
    // just the number of the call.
    tables::cobjs.set(call, "leg", shared_string(main_leg), false, false);

    // An entry left over from elsewhere, which must be gone afterwards: the function replaces the
    // list and does not append to it.
    string_vector list = {shared_string("<sip:left@over>;index=9")};
    history_info_reason(call, sip_uri::from_text("sip:+4930555@trunk.example;user=phone"), shared_string(), list);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"<sip:40@pbx.example>;index=1", "<sip:41@pbx.example>;index=1.1",
                                                     "<sip:+4930555@trunk.example;user=phone>;index=1.1.1"}));
    history_info_reason(call, sip_uri::from_text("sip:50@pbx.example"), shared_string(), list);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"<sip:40@pbx.example>;index=1", "<sip:41@pbx.example>;index=1.1",
                                                     "<sip:50@pbx.example>;index=1.1.2"}));
    // The count is kept in the call's own history column, while the column of the same name in the
    // leg holds the list and stays unchanged. Changing the leg's text would shift the numbers of
    // later diversions.
    EXPECT_EQ(get(tables::cobjs, call, "history"), "2");
    EXPECT_EQ(get(tables::legs, main_leg, "history"), stored);

    // A reason travels as the URI header "Reason".
    history_info_reason(call, sip_uri::from_text("sip:51@pbx.example"), shared_string("SIP;cause=302"), list);
    // The entry is parsed again and not compared as text, so the check does not depend on how the
    // reason is escaped inside the URI. Its index 1.1.3 shows that a reason does not disturb the
    // counting.
    const name_addr last = name_addr::from_text(list.back());
    EXPECT_EQ(text_of(last.uri().get_header("Reason")), "SIP;cause=302");
    EXPECT_EQ(text_of(last.get_parameter("index")), "1.1.3");
}

} // namespace leg_lists_test_cpp
