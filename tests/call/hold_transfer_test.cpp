/*
 * Runs handle_hold, handle_set_codec and handle_refer on a two-leg call built from table rows.
 * Results are read back from the changed rows, from the lines that the fakes append to seen, and
 * from the messages waiting in the server queue. The hold tests follow the music, the cleared
 * media targets and the summed hold time; the REFER tests follow the answer, the fate of the
 * referring leg and the number dialled. Reading the queue empties it, whereas seen and the dial
 * log keep growing, so a test that loops over cases clears what it compares before it acts.
 */
#include "call/hold_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "bus/catalogue.h"
#include "bus/incall_msgs.h"
#include "bus/media_conn_msgs.h"
#include "bus/tlv.h"
#include "call/call_object.h"
#include "call/routing/emergency.h"
#include "core/logging.h"
#include "presence/dialog_state.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "support/server_queue.h"
#include "bus_message.h"
#include "dial_log.h"
#include "view_fakes.h"

namespace hold_transfer_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

using text_ref = const shared_string&;

// What the fakes of the routing, park and permission services answer.
struct control_answers_t {
    // The defaults let a transfer through: permission is granted and parking succeeds. A parked
    // value of 0 stands for a failed park.
    bool permitted = true;
    int32_t parked = 1;
};
control_answers_t control_answers;

// Counts milliseconds and moves only when a test adds to it, so hold times come out exact and do
// not depend on how fast the test runs.
uint64_t clock_now = 1'000'000;
time_ms fake_clock() { return time_ms(clock_now); }

void install_control_fakes()
{
    using namespace fake;
    // The answers are global because the fakes capture nothing. Without this reset, a refusal set
    // by one test would carry over into the next.
    control_answers = control_answers_t();
    call_control_services& c = call_control;
    // The answer is looked up when the fake is called, not when it is installed, so a test can
    // change it between two cases.
    c.check_permission = [](int32_t account, int32_t other, text_ref word, int32_t) {
        line({"check_permission", n(account), n(other), s(word)});
        return control_answers.permitted;
    };
    c.send_domain_notification = [](int32_t domain, text_ref, text_ref) {
        line({"send_domain_notification", n(domain)});
    };
    c.park_call = [](int32_t domain, int32_t account, int32_t, text_ref orbit) {
        line({"park_call", n(domain), n(account), s(orbit)});
        return control_answers.parked;
    };
    call_applications.attendant_set_transfer_back = [](int32_t call, text_ref name) {
        line({"transfer_back", n(call), s(name)});
    };
    // The transfer targets have no phones here: they are dialled, never
    // rung (an unreachable extension would end the new call at once).
    call_applications.attendant_start = [](int32_t, int32_t, int32_t, int32_t) {};
}

// A call of the domain between an extension on the main leg (port 10) and
// a second extension on the other leg (port 11), the main leg's only peer.
class hold_transfer : public call_event_rows {
protected:
    void SetUp() override
    {
        call_event_rows::SetUp();
        install_control_fakes();
        // hold_clock is a global function pointer; TearDown has to point it back at time_ms::now
        // so that later tests do not run on the frozen clock.
        hold_clock = fake_clock;
        clock_now = 1'000'000;
        domain_ = add_domain("49", "30");
        tables::domains.set(domain_, "name", "example.org", false, false);
        ext_a_ = account("extensions", "40");
        ext_b_ = account("extensions", "41");
        call_ = row(tables::cobjs, {{"domain", num(domain_)}, {"type", "starcode"}});
        main_ = row(tables::legs, {{"ref", num(call_)}, {"id", "10"}, {"state", "connected"}, {"ext", num(ext_a_)},
                                   {"cid", "call-a@host"}});
        other_ = row(tables::legs, {{"ref", num(call_)}, {"id", "11"}, {"state", "connected"}, {"ext", num(ext_b_)}});
        // Makes port 10 the main leg. A transfer later moves this column to the peer, so tests
        // that loop over several transfers may have to set it again.
        tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
        seen.clear();
        // Called for its side effect: it drains the server queue, so that messages posted while
        // the rows were built do not show up in a test.
        refer_answers();
    }

    void TearDown() override
    {
        hold_clock = time_ms::now;
        call_event_rows::TearDown();
    }

    // An account of the type with its alias in the domain.
    int32_t account(const std::string& type, const std::string& name, int32_t domain = 0)
    {
        // Domain 0 means the fixture's own domain, which is why SetUp has to set domain_ before it
        // creates the extensions.
        domain = domain ? domain : domain_;
        // A type other than extensions, hoots and orbits gets its row in hunts, so a further type
        // needs its own branch here.
        pbx::table* type_table = type == "extensions" ? &tables::extensions
                                 : type == "hoots"    ? &tables::hoots
                                 : type == "orbits"   ? &tables::orbits
                                                      : &tables::hunts;
        const int32_t type_row = row(*type_table, {});
        const int32_t user = row(tables::users, {{"type", type}, {"id", num(type_row)}, {"domain", num(domain)}});
        const int32_t alias = row(tables::user_alias, {{"name", name}, {"domain", num(domain)}, {"user", num(user)}});
        // The user and its alias refer to each other, so this link can be made only after both
        // rows exist.
        tables::users.set(user, "alias", shared_string(alias), false, false);
        return user;
    }

    // The music of the extension on the main leg (the one that holds): a
    // "mohs" row at 50 %; returns the row.
    int32_t give_holder_music()
    {
        const int32_t music =
            row(tables::mohs, {{"type", "file"}, {"file", "music.wav"}, {"seek", "more"}, {"volume", "50"}});
        // The choice of music belongs to the extensions row, not to the users row, so it goes
        // through set_type_column.
        set_type_column(ext_a_, tables::extensions, "moh", num(music));
        return music;
    }

    static void set_type_column(int32_t user, pbx::table& t, const char* column, const std::string& value)
    {
        // The "id" column of users holds the row number in the type's table. The caller has to
        // pass the table that fits the account's type, since it is not checked here.
        t.set(tables::users.get(user, "id").to_int(), column, call_test::text(value), false, false);
    }

    static void refer(const std::string& port, const std::string& refer_to, const std::string& referred_by = "")
    {
        refer_request r;
        r.port = call_test::text(port);
        r.refer_to = call_test::text(refer_to);
        r.referred_by = call_test::text(referred_by);
        // The handle comes back as the CSeq field of the answer, which is why the expected lines
        // read "refer_response 10 5 ...".
        r.handle = 5;
        handle_refer(r);
    }

    static int dialog_refreshes(int32_t account)
    {
        int count = 0;
        for (const std::string& l : seen)
            count += l == "dialog_state " + num(account);
        return count;
    }

    // The answers to REFERs (message 39) posted to the call ports since the
    // last look: "refer_response <port> <CSeq> <code> <reason>".
    static std::vector<std::string> refer_answers()
    {
        // Draining takes messages of other types too and drops them. A test that also wants those
        // must read the queue itself, and a second call returns only newer answers.
        std::vector<std::string> out;
        for (const bus_message& m : test_support::drain_server_queue<bus_message>())
            if (m.type == to_server::refer_response)
                out.push_back("refer_response " + m.get(tag_reference) + " " + m.get(incall_fields::tag_cseq) +
                              " " + m.get(incall_fields::tag_status) + " " + m.get(incall_fields::tag_reason));
        return out;
    }

    // Picks the lines that start with the name followed by a space, so a longer name with the same
    // beginning does not match. The order of seen is kept.
    static std::vector<std::string> lines_of(const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (l.rfind(name + " ", 0) == 0)
                out.push_back(l);
        return out;
    }

    // Built before SetUp runs, so call_control is taken over before install_control_fakes writes
    // to it.
    test_support::seam_override<call_control_services> saved_control_{call_control};
    // The numbers the transfers dialled.
    const dial_log dials_;
    int32_t domain_ = 0, ext_a_ = 0, ext_b_ = 0, call_ = 0, main_ = 0, other_ = 0;
};

} // namespace

// ---- hold ----

TEST_F(hold_transfer, directions_hold_or_resume)
{
    struct case_ {
        const char* direction;
        const char* state;
    };
    const case_ cases[] = {
        {"inactive", "holding"}, {"sendonly", "holding"}, {"recvonly", "holding"},
        {"", "connected"},       {"sendrecv", "connected"},
    };
    for (const case_& c : cases) {
        // The main leg starts in "onhold", which is neither of the two expected results, so a call
        // that did nothing would fail in every case.
        tables::legs.set(main_, "state", "onhold", false, false);
        handle_hold("10", c.direction);
        EXPECT_EQ(get(tables::legs, main_, "state"), c.state) << c.direction;
        // The two sides get different words: the leg that asked for the hold is "holding", and its
        // peer is "onhold".
        EXPECT_EQ(get(tables::legs, other_, "state"), std::string(c.state) == "holding" ? "onhold" : "connected")
            << c.direction;
    }
}

TEST_F(hold_transfer, hold_times_add_up_in_milliseconds)
{
    // Starting from 300 shows that the time is added and not overwritten: 300 + 12500 gives 12800.
    tables::cobjs.set(call_, "dh", "300", false, false);
    handle_hold("10", "inactive");
    // hs is filled while a hold is running. The resume uses it to work out the time and then
    // empties it, so a second resume finds no start and leaves dh alone.
    EXPECT_FALSE(get(tables::cobjs, call_, "hs").empty());
    clock_now += 12'500;
    handle_hold("10", "");
    EXPECT_EQ(get(tables::cobjs, call_, "dh"), "12800");
    EXPECT_EQ(get(tables::cobjs, call_, "hs"), "");
    // A resume without a running hold adds nothing.
    clock_now += 4'000;
    handle_hold("10", "sendrecv");
    EXPECT_EQ(get(tables::cobjs, call_, "dh"), "12800");
}

TEST_F(hold_transfer, a_trunk_leg_only_logs)
{
    test_support::log_capture log(log_category_app, 6);
    const int32_t trunk = add_trunk("49", "30", domain_);
    // The leg keeps its extension as well; the trunk column by itself is enough to have the hold
    // ignored.
    tables::legs.set(main_, "trunk", shared_string(trunk), false, false);
    handle_hold("10", "inactive");
    EXPECT_TRUE(log.has("6 Call hold from trunk")) << log.all();
    EXPECT_EQ(get(tables::legs, main_, "state"), "connected");
    EXPECT_EQ(get(tables::cobjs, call_, "hs"), "");
    EXPECT_TRUE(seen.empty());
}

TEST_F(hold_transfer, unknown_legs_are_logged)
{
    test_support::log_capture log(log_category_sip, 1);
    handle_hold("99", "inactive");
    handle_set_codec("99", "PCMA");
    refer("99", "sip:40@example.org");
    EXPECT_TRUE(log.has("1 Hold: Call 99 not found")) << log.all();
    EXPECT_TRUE(log.has("1 Set codec: Call 99 not found")) << log.all();
    EXPECT_TRUE(log.has("1 Refer: Call 99 not found")) << log.all();
    EXPECT_TRUE(refer_answers().empty());
}

TEST_F(hold_transfer, the_held_peer_gets_music_and_both_ports_lose_their_targets)
{
    struct case_ {
        const char* type;
        const char* state_word;
        const char* moh_line;  // empty: the peer is not touched
        const char* moh;  // "M": the domain's music; "E": the holding extension's
    };
    // An untouched peer is expected where moh_line is empty. The starcode call gets music with an
    // empty state word, the extcall only once it is connected, and the caller type not even then.
    // At 50 % the volume is 50 * 65536 / 100 = 32768.
    const case_ cases[] = {
        // The domain's own music at 33 %: 33 * 65536 / 100 = 21626.88.
        {"starcode", "", "moh 11 source=wav:hold.wav seek=12 21626 4", "M"},
        // A trunk call plays the music of the holding extension, at 50 %.
        {"extcall", "connected", "moh 11 source=audio_moh/music.wav seek=more 32768 4", "E"},
        {"extcall", "ringing", "", ""},
        {"hunt", "ringing", "", ""},
        {"caller", "connected", "", ""},
    };
    const int32_t moh = row(tables::mohs, {{"type", "wav"}, {"file", "hold.wav"}, {"seek", "12"}, {"volume", "33"}});
    tables::domains.set(domain_, "moh", shared_string(moh), false, false);
    const int32_t own_moh = give_holder_music();
    for (const case_& c : cases) {
        tables::cobjs.set(call_, "type", c.type, false, false);
        tables::cobjs.set(call_, "is", c.state_word, false, false);
        tables::legs.set(main_, "state", "connected", false, false);
        tables::legs.set(other_, "state", "connected", false, false);
        // Clears the music left by the case before, so the value read after the hold was written
        // by this hold.
        tables::legs.set(other_, "moh", "", false, false);
        // Each case starts from busy lamps the presence has not shown yet.
        clear_dialog_states();
        seen.clear();
        test_support::drain_server_queue<bus_message>();
        handle_hold("10", "inactive");
        // The holder's state and the start of the hold time are set in all five cases, also where
        // the peer hears no music and keeps its state.
        EXPECT_EQ(get(tables::legs, main_, "state"), "holding") << c.type;
        EXPECT_FALSE(get(tables::cobjs, call_, "hs").empty()) << c.type;
        // The queue keeps the order: the music first, then the cleared targets.
        const std::vector<bus_message> posted = test_support::drain_server_queue<bus_message>();
        std::vector<std::string> moh_lines;
        std::vector<std::string> cleared;
        for (const bus_message& m : posted) {
            if (m.type == to_server::set_mohfile)
                moh_lines.push_back(audio_post(m));
            else if (m.type == to_server::clear_rtp_dest)
                cleared.push_back(m.get(tag_reference));
        }
        if (std::string(c.moh_line).empty()) {
            EXPECT_TRUE(moh_lines.empty()) << c.type;
            EXPECT_EQ(get(tables::legs, other_, "state"), "connected") << c.type;
            EXPECT_EQ(dialog_refreshes(ext_b_), 0) << c.type;
            continue;
        }
        ASSERT_EQ(moh_lines.size(), 1u) << c.type;
        EXPECT_EQ(moh_lines[0], c.moh_line) << c.type;
        const std::string expected_moh = std::string(c.moh) == "M" ? num(moh) : num(own_moh);
        EXPECT_EQ(get(tables::legs, other_, "moh"), expected_moh) << c.type;
        EXPECT_EQ(get(tables::legs, other_, "state"), "onhold") << c.type;
        // Both ports stop sending their media to each other.
        EXPECT_EQ(cleared, (std::vector<std::string>{"10", "11"})) << c.type;
        // Both busy lamps are refreshed once the music runs.
        const std::vector<std::string> lamps = lines_of("dialog_state");
        // The size check guards the index arithmetic below. Only the last two lines are compared,
        // so further refreshes before them are allowed.
        ASSERT_GE(lamps.size(), 2u) << c.type;
        EXPECT_EQ(lamps[lamps.size() - 2], "dialog_state " + num(ext_a_)) << c.type;
        EXPECT_EQ(lamps.back(), "dialog_state " + num(ext_b_)) << c.type;
    }
}

TEST_F(hold_transfer, resuming_bridges_the_legs_and_ends_the_music)
{
    tables::cobjs.set(call_, "type", "extcall", false, false);
    tables::cobjs.set(call_, "is", "connected", false, false);
    const int32_t music = give_holder_music();
    // A hold comes first so that there is music to end. What it posted is drained afterwards,
    // leaving only the messages of the resume to compare.
    handle_hold("10", "inactive");
    ASSERT_EQ(get(tables::legs, other_, "moh"), num(music));
    seen.clear();
    test_support::drain_server_queue<bus_message>();
    handle_hold("10", "sendrecv");
    // The bridge fades the music out on both ports and has the server half
    // connect them again.
    std::vector<std::string> audio;
    std::vector<std::vector<std::string>> joined;
    for (const bus_message& m : test_support::drain_server_queue<bus_message>()) {
        // One connect_calls message names both ports under the same tag, so all() is needed to
        // read the pair; get() is used where a message has a single reference.
        if (m.type == to_server::connect_calls)
            joined.push_back(m.all(tag_reference));
        else if (const std::string line = audio_post(m); !line.empty())
            audio.push_back(line);
    }
    EXPECT_EQ(joined, (std::vector<std::vector<std::string>>{{"10", "11"}}));
    EXPECT_EQ(audio, (std::vector<std::string>{"moh 10 source= seek= 0 -512", "moh 11 source= seek= 0 -512"}));
    EXPECT_EQ(get(tables::legs, other_, "moh"), "");
    EXPECT_EQ(get(tables::legs, main_, "state"), "connected");
    EXPECT_EQ(get(tables::legs, other_, "state"), "connected");
}

TEST_F(hold_transfer, an_agent_group_hold_empties_the_groups_cache)
{
    const int32_t group = account("hunts", "700");
    tables::cobjs.set(call_, "type", "acd", false, false);
    tables::cobjs.set(call_, "iu", shared_string(group), false, false);
    handle_hold("10", "inactive");
    // The call's "iu" column names the group, but the line carries the domain's number: the cache
    // is emptied for the domain as a whole.
    EXPECT_EQ(lines_of("acd_clear_domain_cache"), std::vector<std::string>{"acd_clear_domain_cache " + num(domain_)});
    // Its state word is not "connected": the peer stays as it was.
    EXPECT_EQ(get(tables::legs, other_, "state"), "connected");
}

// ---- codec ----

TEST_F(hold_transfer, the_codec_is_stored_and_logged)
{
    test_support::log_capture log(log_category_sip, 7);
    handle_set_codec("10", "G722");
    EXPECT_EQ(get(tables::legs, main_, "codec"), "G722");
    EXPECT_TRUE(log.has("7 Use codec G722 for call-leg 10")) << log.all();
}

// ---- REFER ----

TEST_F(hold_transfer, every_refer_outcome_has_one_answer)
{
    struct case_ {
        const char* name;
        const char* port;
        const char* refer_to;
        const char* answer;  // "code reason", empty for none
    };
    // Each value stands for one departure from the plain call. The loop sets every affected column
    // on each pass, so the cases do not depend on their order.
    enum setup { plain, hotel, no_peer, forbidden, busy, page, page_ok, trunk_leg, bare_leg };
    struct row_ {
        case_ c;
        setup s;
    };
    const row_ rows[] = {
        {{"unknown leg", "99", "sip:41@example.org", ""}, plain},
        {{"hotel room", "10", "sip:41@example.org", "404 Not Found"}, hotel},
        {{"unknown replaces", "10", "<sip:41@example.org?Replaces=nobody%40host%3Bto-tag%3D1>", "404 Not Found"},
         plain},
        {{"no peer", "10", "sip:41@example.org", "404 Not Found"}, no_peer},
        {{"pcall refused", "10", "sip:41@example.org", "403 Forbidden"}, forbidden},
        {{"target busy", "10", "sip:41@example.org", "486 Busy Here"}, busy},
        {{"page forbids", "10", "sip:800@example.org", "403 Forbidden"}, page},
        {{"page allows", "10", "sip:800@example.org", "202 Accepted"}, page_ok},
        {{"extension", "10", "sip:41@example.org", "202 Accepted"}, plain},
        {{"trunk without redirect", "10", "sip:41@example.org", "403 Forbidden"}, trunk_leg},
        {{"neither", "10", "sip:41@example.org", "404 Not Found"}, bare_leg},
    };
    const int32_t page_account = account("hoots", "800");
    for (const row_& r : rows) {
        const case_& c = r.c;
        control_answers = control_answers_t();
        // The peer must be a leg that is still alive. Marking the other one as terminated leaves
        // the call without a peer, and the answer becomes 404.
        tables::legs.set(other_, "state", r.s == no_peer ? "terminated" : "connected", false, false);
        set_type_column(ext_a_, tables::extensions, "euse", r.s == hotel ? "hotel" : "");
        control_answers.permitted = r.s != forbidden;
        // The target has a call (the other leg) and no call waiting.
        set_type_column(ext_b_, tables::extensions, "cw", r.s == busy ? "false" : "");
        set_type_column(page_account, tables::hoots, "transfer", r.s == page_ok ? "true" : "");
        // Both of these cases take the extension off the leg. With a trunk that does not allow
        // redirects the answer is 403; with neither a trunk nor an extension it is 404.
        const bool trunk = r.s == trunk_leg || r.s == bare_leg;
        tables::legs.set(main_, "ext", trunk ? shared_string() : shared_string(ext_a_), false, false);
        tables::legs.set(main_, "trunk", r.s == trunk_leg ? shared_string(add_trunk("49", "30", domain_))
                                                          : shared_string(), false, false);
        // An accepted transfer terminates the referring leg, so it has to be revived before the
        // next case.
        tables::legs.set(main_, "state", "connected", false, false);
        seen.clear();
        dials_.clear();
        refer(c.port, c.refer_to);
        const std::vector<std::string> answers = refer_answers();
        // A REFER for an unknown port gets no answer at all, so the case ends with an empty queue
        // and not with an error code.
        if (std::string(c.answer).empty()) {
            EXPECT_TRUE(answers.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(answers, std::vector<std::string>{std::string("refer_response ") + c.port + " 5 " + c.answer})
            << c.name;
    }
}

TEST_F(hold_transfer, a_blind_transfer_hangs_up_the_referrer_and_dials)
{
    refer("10", "<sip:41@example.org>", "<sip:40@example.org>");
    EXPECT_EQ(get(tables::legs, main_, "state"), "terminated");
    // The peer takes over as main leg, so the call object lives on without the referrer while the
    // target is dialled.
    EXPECT_EQ(get(tables::cobjs, call_, "leg"), num(other_));
    EXPECT_EQ(get(tables::cobjs, call_, "referred_by"), "<sip:40@example.org>");
    // The target's account comes first and the referrer's second: the question is whether the
    // referrer may reach the target.
    EXPECT_EQ(lines_of("check_permission"),
              std::vector<std::string>{"check_permission " + num(ext_b_) + " " + num(ext_a_) + " pcall"});
    // The fields are the account that dials, the dial plan, the call and the number. The plan is 0
    // here because the referrer is an extension.
    EXPECT_EQ(dials_.lines(),
              std::vector<std::string>{"dial_number " + num(ext_a_) + " 0 " + num(call_) + " 41"});
}

TEST_F(hold_transfer, name_address_and_bare_uri_reach_the_same_target)
{
    std::vector<std::string> dialled;
    for (const char* to : {"<sip:41@example.org;user=phone>", "sip:41@example.org;user=phone", " tel:41 ",
                           "\"Bob\" <sip:41@example.org>"}) {
        // The previous pass hung up the referrer, so its state is restored before it can refer
        // again.
        tables::legs.set(main_, "state", "connected", false, false);
        seen.clear();
        dials_.clear();
        refer("10", to);
        const std::vector<std::string> d = dials_.lines();
        ASSERT_EQ(d.size(), 1u) << to;
        dialled.push_back(d[0]);
    }
    // The four forms are compared with one another: display name, angle brackets, URI parameters,
    // surrounding spaces and the tel scheme must make no difference to what is dialled.
    for (const std::string& d : dialled)
        EXPECT_EQ(d, dialled[0]);
}

TEST_F(hold_transfer, a_transfer_to_the_park_code_answers_before_parking)
{
    test_support::log_capture log(log_category_app, 5);
    tables::domains.set(domain_, "code_park", "*85", false, false);
    const int32_t orbit = account("orbits", "600");
    (void)orbit;
    struct case_ {
        const char* target;
        int32_t parked;
        const char* orbit;
    };
    // In *85601 the park code *85 is followed by orbit 601. 600 has no code in front but is the
    // alias of an orbit account, so a transfer to it parks as well.
    const case_ cases[] = {{"sip:*85601@example.org", 0, "601"}, {"sip:600@example.org", 1, "600"}};
    for (const case_& c : cases) {
        seen.clear();
        control_answers.parked = c.parked;
        refer("10", c.target);
        // The answer is 202 even in the case where parking fails, because it has gone out by then.
        // The failure shows up in the log alone.
        EXPECT_EQ(refer_answers(), std::vector<std::string>{"refer_response 10 5 202 Accepted"}) << c.target;
        EXPECT_EQ(lines_of("park_call"),
                  std::vector<std::string>{"park_call " + num(domain_) + " " + num(ext_a_) + " " + c.orbit})
            << c.target;
        EXPECT_TRUE(dials_.lines().empty());
    }
    EXPECT_EQ(log.count("5 Failed to park the call on 601"), 1) << log.all();
    EXPECT_FALSE(log.has("5 Failed to park the call on 600")) << log.all();
}

TEST_F(hold_transfer, an_emergency_target_is_reported_and_the_transfer_goes_on)
{
    // 911 is the third of the domain's emergency numbers; the referrer has
    // an emergency destination for each and is on do-not-disturb.
    tables::domains.set(domain_, "e911", "110 112 911", false, false);
    set_type_column(ext_a_, tables::extensions, "edest", "5550110 5550112 5550911");
    set_type_column(ext_a_, tables::extensions, "dnd", "true");
    refer("10", "sip:911@example.org");
    EXPECT_TRUE(is_priority_911(call_));
    // The setting was "true" before the transfer; reaching an emergency number switches
    // do-not-disturb off for the referring extension.
    EXPECT_EQ(get_account_setting(ext_a_, "dnd"), "false");
    // The transfer reports it, and so does the extension's dial of the
    // emergency number.
    EXPECT_EQ(lines_of("send_domain_notification"),
              std::vector<std::string>(2, "send_domain_notification " + num(domain_)));
    // The transfer goes to the number it was given.
    EXPECT_EQ(dials_.lines(),
              std::vector<std::string>{"dial_number " + num(ext_a_) + " 0 " + num(call_) + " 911"});
    EXPECT_EQ(refer_answers(), std::vector<std::string>{"refer_response 10 5 202 Accepted"});
}

TEST_F(hold_transfer, a_number_that_is_no_emergency_number_sends_no_notice)
{
    // The same list as in the emergency test, so the target 41 is the only thing that differs and
    // must leave the call without the priority mark.
    tables::domains.set(domain_, "e911", "110 112 911", false, false);
    refer("10", "sip:41@example.org");
    EXPECT_FALSE(is_priority_911(call_));
    EXPECT_TRUE(lines_of("send_domain_notification").empty());
    EXPECT_EQ(dials_.lines(),
              std::vector<std::string>{"dial_number " + num(ext_a_) + " 0 " + num(call_) + " 41"});
}

TEST_F(hold_transfer, trunk_referrers_need_a_charge_account_or_a_dial_plan)
{
    test_support::log_capture log(log_category_app, 5);
    const int32_t trunk = add_trunk("49", "30", domain_);
    // Needed to get past the earlier check: a trunk that does not allow redirects answers 403
    // before the charge account or the dial plan matters.
    tables::trunks.set(trunk, "redirect", "true", false, false);
    const int32_t plan = row(tables::dial_plan, {});
    struct case_ {
        const char* name;
        bool charge_account;
        bool dial_plan;
        const char* answer;
        std::string dialled;
    };
    // With a charge account the dial runs on that account and plan 0; with a dial plan alone it
    // runs on account 0 and the plan's number. With neither there is nothing to dial with, and the
    // REFER is refused.
    const case_ cases[] = {
        {"neither", false, false, "403 Forbidden", ""},
        {"charge account", true, false, "202 Accepted", "dial_number " + num(ext_b_) + " 0 " + num(call_) + " 41"},
        {"dial plan", false, true, "202 Accepted", "dial_number 0 " + num(plan) + " " + num(call_) + " 41"},
    };
    for (const case_& c : cases) {
        tables::legs.set(main_, "ext", "", false, false);
        tables::legs.set(main_, "trunk", shared_string(trunk), false, false);
        tables::legs.set(main_, "state", "connected", false, false);
        // The charge account is read from the peer's leg, not from the referring one, whose own
        // extension was cleared above.
        tables::legs.set(other_, "cu", c.charge_account ? shared_string(ext_b_) : shared_string(), false, false);
        tables::trunks.set(trunk, "dialplan", c.dial_plan ? shared_string(plan) : shared_string(), false, false);
        // The transfer moves the main leg to the peer even when it is refused, so the column is
        // put back before every case.
        tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
        seen.clear();
        dials_.clear();
        refer("10", "sip:41@example.org");
        EXPECT_EQ(refer_answers(), std::vector<std::string>{std::string("refer_response 10 5 ") + c.answer})
            << c.name;
        // The peer became the main leg before the trunk was checked.
        EXPECT_EQ(get(tables::cobjs, call_, "leg"), num(other_)) << c.name;
        if (c.dialled.empty()) {
            EXPECT_TRUE(dials_.lines().empty()) << c.name;
            // A refused REFER leaves the referring leg connected, although the call's main leg has
            // already changed.
            EXPECT_EQ(get(tables::legs, main_, "state"), "connected") << c.name;
            EXPECT_TRUE(log.has("5 REFER without a valid extension is not accepted on trunk " + num(trunk) + " 0"))
                << log.all();
        } else {
            EXPECT_EQ(dials_.lines(), std::vector<std::string>{c.dialled}) << c.name;
            EXPECT_EQ(get(tables::legs, main_, "state"), "terminated") << c.name;
        }
    }
}

TEST_F(hold_transfer, teams_fields_keep_or_end_the_referring_leg)
{
    const int32_t trunk = add_trunk("49", "30", domain_);
    tables::legs.set(main_, "trunk", shared_string(trunk), false, false);
    struct case_ {
        const char* refer_to;
        bool teams_trunk;
        const char* state;
        const char* teamshold;
        const char* dialled;
    };
    // On a teams trunk with a value in x-m, +4941 loses the +49 of the domain and becomes
    // extension 41, while +4930999 matches no account here and is dialled as given. The leg stays
    // connected, marked with teamshold, only if x-t comes along with a filled x-m. Without the
    // teams flag both fields are ignored.
    const case_ cases[] = {
        {"sip:+4941@example.org;user=phone;x-m=7;x-t=2", true, "connected", "true", "41"},
        {"sip:+4941@example.org;user=phone;x-m=7", true, "terminated", "", "41"},
        {"sip:+4941@example.org;user=phone;x-m=;x-t=2", true, "terminated", "", "+4941"},
        {"sip:+4941@example.org;user=phone;x-m=7;x-t=2", false, "terminated", "", "+4941"},
        {"sip:+4930999@example.org;user=phone;x-m=7", true, "terminated", "", "+4930999"},
    };
    for (const case_& c : cases) {
        tables::trunks.set(trunk, "teams", c.teams_trunk ? "true" : "", false, false);
        tables::legs.set(main_, "state", "connected", false, false);
        // The first case leaves the mark on the leg. It must be cleared, or the later cases that
        // expect none would find the old one.
        tables::legs.set(main_, "teamshold", "", false, false);
        tables::legs.set(other_, "state", "connected", false, false);
        tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
        seen.clear();
        dials_.clear();
        refer("10", c.refer_to);
        EXPECT_EQ(get(tables::legs, main_, "state"), c.state) << c.refer_to;
        EXPECT_EQ(get(tables::legs, main_, "teamshold"), c.teamshold) << c.refer_to;
        EXPECT_EQ(dials_.lines(),
                  std::vector<std::string>{"dial_number " + num(ext_a_) + " 0 " + num(call_) + " " + c.dialled})
            << c.refer_to;
    }
}

// The front end finds the replaced dialog by its Call-ID in any domain and
// hands it to the transfer, whose own check refuses another tenant's call
// with 403; only a Call-ID that no leg has is answered 404 here.
TEST_F(hold_transfer, replaces_finds_the_dialog_in_any_domain)
{
    test_support::log_capture log(log_category_sip, 5);
    const int32_t other_domain = add_domain("44", "20");
    const int32_t foreign_call = row(tables::cobjs, {{"domain", num(other_domain)}});
    // This leg and own_leg below both carry ext_a_, so the extension cannot be the reason why one
    // transfer is refused and the other accepted.
    const int32_t foreign_leg = row(tables::legs, {{"ref", num(foreign_call)}, {"id", "20"}, {"cid", "foreign@host"},
                                                   {"ext", num(ext_a_)}});
    const int32_t own_call = row(tables::cobjs, {{"domain", num(domain_)}});
    const int32_t own_leg = row(tables::legs, {{"ref", num(own_call)}, {"id", "21"}, {"cid", "own@host"},
                                               {"ext", num(ext_a_)}});
    tables::cobjs.set(own_call, "leg", shared_string(own_leg), false, false);

    // Found in the other domain, and refused by the transfer; nothing moves.
    refer("10", "<sip:41@example.org?Replaces=foreign%40host%3Bto-tag%3Dx>");
    EXPECT_EQ(refer_answers(), std::vector<std::string>{"refer_response 10 5 403 Forbidden"});
    EXPECT_EQ(get(tables::legs, foreign_leg, "ref"), num(foreign_call));
    EXPECT_EQ(get(tables::legs, other_, "ref"), num(call_));

    // %40 and %3B decode to "@" and ";", so the value reads nobody@host;to-tag=x. The part before
    // the semicolon is the Call-ID, and it is all that the log line names.
    refer("10", "<sip:41@example.org?Replaces=nobody%40host%3Bto-tag%3Dx>");
    EXPECT_EQ(refer_answers(), std::vector<std::string>{"refer_response 10 5 404 Not Found"});
    EXPECT_EQ(get(tables::legs, other_, "ref"), num(call_));
    EXPECT_TRUE(log.has("5 Replaces: Call-ID nobody@host not found")) << log.all();

    // Found in the own domain: the transfer takes it, and the referrer's
    // peer joins the replaced dialog's call.
    refer("10", "<sip:41@example.org?Replaces=%20own%40host%3Bfrom-tag%3Dy>");
    // %20 puts a space before the Call-ID, which has to be dropped for own@host to be found. The
    // rows hold no tags, so the match rests on the Call-ID alone.
    EXPECT_EQ(refer_answers(), std::vector<std::string>{"refer_response 10 5 202 Accepted"});
    EXPECT_EQ(get(tables::legs, other_, "ref"), num(own_call));
}

TEST_F(hold_transfer, an_attendant_call_arms_the_transfer_back)
{
    tables::cobjs.set(call_, "type", "attendant", false, false);
    tables::domains.set(domain_, "trback", "30", false, false);
    refer("10", "sip:41@example.org");
    // 40 is the alias of the extension that referred the call, not of the target 41.
    EXPECT_EQ(lines_of("transfer_back"), std::vector<std::string>{"transfer_back " + num(call_) + " 40"});
    EXPECT_EQ(queued(), 1u);
}

TEST_F(hold_transfer, the_bus_message_reads_into_a_request)
{
    tlv_builder b(64);
    // The port goes in as an integer and comes out as text. Tag 113 is added before 112, so the
    // fields are found by their tag and not by ascending order.
    b.add_int(36, 12);
    b.add_int(19, 10);
    b.add(113, "sip:41@example.org");
    b.add(112, "<sip:40@example.org>");
    b.add(154, "phone/1.0");
    refer_request r;
    read_refer_request(b.body(), r);
    EXPECT_EQ(r.handle, 12u);
    EXPECT_EQ(text_of(r.port), "10");
    EXPECT_EQ(text_of(r.refer_to), "sip:41@example.org");
    EXPECT_EQ(text_of(r.referred_by), "<sip:40@example.org>");
    EXPECT_EQ(text_of(r.user_agent), "phone/1.0");
}

} // namespace hold_transfer_test_cpp
