// Call park: choosing the call and the orbit, taking the call over (legs,
// music, media, reminder), the reminder's targets and finding a parked
// call again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/park/park.h"
#include "call/call_timers.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"

namespace park_test_cpp {

namespace {

using apps_test::num;
using apps_test::seen;
using apps_test::str;
using apps_test::text;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::legs;

// Fixture with one domain, two extensions (201, 202) and two orbits (700, 701), set up anew for
// each test. The tests call the park functions directly and then read three kinds of evidence: the
// rows in the call and leg tables, the timers of the call, and the messages that drain() hands
// back.
class park_test : public apps_test::app_fixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first: domain() and account() are inherited helpers and work
        // on the state it prepares.
        app_fixture::SetUp();
        d_ = domain("park.example.com");
        e201_ = account(d_, "extensions", "201");
        e202_ = account(d_, "extensions", "202");
        o700_ = account(d_, "orbits", "700");
        o701_ = account(d_, "orbits", "701");
    }

    // A call of the parker's leg (201) with the other party; returns the
    // call object.
    int32_t talk(int32_t parker, const std::string& port, const std::string& held = "",
                 const std::string& type = "extcall")
    {
        // `held` lands in `hs`, the time that find_other_call_of_extension compares; an empty
        // string stands for a call that was not held.
        const int32_t call = call_object(d_, {{"type", type}, {"hs", held}});
        // Both members are overwritten by each talk(). A test that starts a second call must copy
        // the leg ids it still needs before that.
        other_ = leg(call, port + "-other", {{"state", "connected"}});
        // Only this leg carries `ext`, which ties it to the parker. The suffixes -mine and -other
        // show up again as ports in the expected media posts.
        mine_ = leg(call, port + "-mine", {{"ext", num(parker)}, {"state", "connected"}});
        return call;
    }
    // A call object parked on the orbit.
    int32_t occupied(int32_t orbit)
    {
        // The row is written directly, without the park functions, so this call has no reminder,
        // no music and no `ia`. It serves to make an orbit count as taken.
        const int32_t call = call_object(d_, {{"type", "orbit"}, {"iu", num(orbit)}});
        leg(call, "parked-" + num(call));
        return call;
    }

    // Renders the timers of a call as "name argument seconds", in chain order. An empty argument
    // leaves two blanks, as in "park_reminder  45". The seconds are those remaining at this
    // moment, so read them soon after the timer was set.
    static std::vector<std::string> timers(int32_t call)
    {
        std::vector<std::string> out;
        for (const pbx::call_timer* t = pbx::call_timers.first_of_call(call); t != nullptr; t = t->call_next)
            out.push_back(str(t->name) + " " + str(t->argument) + " " + num(t->timer.remaining_seconds()));
        return out;
    }
    // The posts of the types, as "type port [gain step source]".
    static std::vector<std::string> media_posts(const std::vector<apps_test::bus_message>& all)
    {
        std::vector<std::string> out;
        for (const auto& m : all) {
            // Other message types are dropped while the order of the kept ones stays, so tests can
            // compare the whole vector and thereby check the sequence too.
            if (m.type == 7)
                out.push_back("7 " + m.get(19));
            else if (m.type == 67)
                out.push_back("67 " + m.get(19) + " " + m.get(81) + " " + m.get(80) + " " + m.get(82));
        }
        return out;
    }

    // Looks for an exact line, not a part of one. On a miss it adds a failure of its own that
    // lists everything seen, because the EXPECT_TRUE around it could only report "false".
    static bool seen_has(const std::string& line)
    {
        for (const std::string& l : seen.lines())
            if (l == line)
                return true;
        std::string all;
        for (const std::string& l : seen.lines())
            all += l + "\n";
        ADD_FAILURE() << "missing: " << line << "\nseen:\n" << all;
        return false;
    }

    static std::string get(pbx::table& t, int32_t row, const char* column) { return str(t.get(row, column)); }

    // Row ids, with 0 meaning none.
    int32_t d_ = 0, e201_ = 0, e202_ = 0, o700_ = 0, o701_ = 0;
    int32_t other_ = 0, mine_ = 0;
};

// Builds up to three calls for one extension and asks which leg is chosen. The second argument of
// the search is a leg to leave out, and 0 leaves out none.
TEST_F(park_test, the_call_held_last_is_the_one_parked)
{
    struct case_ {
        std::vector<std::string> held; // `hs` of the calls of the three legs
        int skip;                      // index of the skipped leg, -1 none
        int chosen;                    // index of the expected leg, -1 none
    };
    const case_ cases[] = {
        {{"", "", ""}, -1, 2},                                // never held: the last leg
        {{"100.500", "200.000", "150.000"}, -1, 1},           // most recently held
        {{"100.500", "200.000", "150.000"}, 1, 2},            // the skipped leg does not count
        {{"200.000", "200.000", ""}, -1, 0},                  // equal times keep the lower id
        {{"", "100.250", "100.249"}, -1, 1},                  // milliseconds count
        {{}, -1, -1},                                         // no leg at all
    };
    for (const case_& c : cases) {
        // Each case gets an extension of its own, "30" to "35" by case index, so that legs left
        // from earlier cases cannot be chosen.
        const int32_t user = account(d_, "extensions", "3" + num(&c - cases));
        std::vector<int32_t> made;
        for (const std::string& held : c.held) {
            talk(user, "hs" + num(&c - cases) + "-" + num(made.size()), held);
            // Saved at once because the next talk() replaces mine_. The position in `made` equals
            // the position in `held`, which is what `skip` and `chosen` index. In the third case
            // index 1 (200.000) is skipped, so 150.000 beats 100.500 and index 2 is expected.
            made.push_back(mine_);
        }
        const int32_t expected = c.chosen < 0 ? 0 : made[c.chosen];
        EXPECT_EQ(pbx::find_other_call_of_extension(user, c.skip < 0 ? 0 : made[c.skip]), expected)
            << "case " << (&c - cases);
    }
}

// Each case must return 0, log its reason, leave 701 unused and post no media.
TEST_F(park_test, refusals_park_nothing_and_say_why)
{
    struct case_ {
        const char* user_orbits;   // the user's own list
        const char* domain_orbits; // the domain's list
        const char* name;          // the orbit asked for
        bool has_call;
        const char* line;
    };
    // Orbit 701 is free throughout, so the cases also show what is not tried. A user's list of
    // "700" is not extended by the domain's "701", the trailing blank in "700 " yields no further
    // orbit, and with neither list nor name no free orbit is searched for.
    const case_ cases[] = {
        {"", "", "700", true, "8 There is already a parked call in the orbit 700"},
        {"", "", "202", true, "5 No orbit found for 202"},
        {"700", "701", "", true,
         "5 The call of user 201 cannot be parked as there was no free orbit available in 700"},
        {"", "700 ", "", true, "5 The call of user 201 cannot be parked as there was no free orbit available in 700 "},
        {"", "", "", true, "5 No orbit found for "},
        {"", "", "701", false, "5 Could not find call of user 201 that should be parked"},
    };
    // Occupied before the loop, so 700 is taken in all cases.
    const int32_t taken = occupied(o700_);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh capture per case, so a line logged by an earlier case cannot satisfy the check.
        test_support::log_capture log(pbx::log_category_app, 9);
        // Both lists are written in each round, even when empty, because the settings of the
        // previous case would otherwise still apply.
        pbx::set_account_setting(e201_, text("orbits"), text(c.user_orbits));
        pbx::tables::domains.set(d_, "orbits", text(c.domain_orbits), false, false);
        int32_t call = 0;
        if (c.has_call)
            call = talk(e201_, "refused");
        // Discards what the set-up posted, so the check after park_call sees just the posts of the
        // refusal.
        drain();
        EXPECT_EQ(pbx::park_call(d_, e201_, 0, text(c.name)), 0);
        EXPECT_TRUE(log.has(c.line)) << log.all();
        EXPECT_EQ(cobjs.find("iu", shared_string(o701_)), 0);
        EXPECT_TRUE(media_posts(drain()).empty());
        if (call != 0) {
            EXPECT_EQ(get(cobjs, call, "type"), "extcall");
            // The call is taken down completely, since the last case relies on 201 having no call
            // left to park.
            legs.remove(mine_);
            legs.remove(other_);
            cobjs.remove(call);
        }
    }
    // The call that was in the orbit first must still be there after all the refused attempts.
    EXPECT_EQ(get(cobjs, taken, "iu"), num(o700_));
}

// The whole take-over: row, legs, music, media and reminder.
TEST_F(park_test, parking_takes_the_call_over_with_music_and_a_reminder)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    // With 700 taken, the list "700 701" has to yield 701, whose own reminder and music are then
    // used.
    occupied(o700_);
    pbx::set_account_setting(e201_, text("orbits"), text("700 701"));
    pbx::set_account_setting(o701_, text("reminder"), text("45"));
    const int32_t music = add(pbx::tables::mohs, {{"domain", num(d_)}, {"type", "file"}, {"file", "jazz.wav"},
                                                  {"seek", "3"}, {"volume", "50"}});
    pbx::set_account_setting(o701_, text("moh"), shared_string(music));
    // A type other than the default lets the test see that the old type is kept in `i8` once
    // `type` becomes "orbit".
    const int32_t call = talk(e201_, "p", "", "attendant");
    const int32_t parked = other_;
    const int32_t parker_leg = mine_;
    drain();

    EXPECT_EQ(pbx::park_call(d_, e201_, 0, shared_string()), o701_);
    EXPECT_TRUE(log.has("5 Park call from user 201")) << log.all();

    // `iu` holds the place where the call waits, `ia` the account that parked it and `leg` the
    // waiting party's leg.
    EXPECT_EQ(get(cobjs, call, "iu"), num(o701_));
    EXPECT_EQ(get(cobjs, call, "ia"), num(e201_));
    EXPECT_EQ(get(cobjs, call, "leg"), num(parked));
    EXPECT_EQ(get(cobjs, call, "type"), "orbit");
    EXPECT_EQ(get(cobjs, call, "i8"), "attendant");
    EXPECT_EQ(get(legs, parked, "state"), "connected");

    const std::vector<std::string> posts = media_posts(drain());
    // The volume of 50 percent is scaled to 65536 as full gain: 50 * 65536 / 100 = 32768. The
    // comparison covers the order as well: music to the parked leg first, then the type 7 posts
    // for the parker's port and the parked port.
    const std::vector<std::string> expected = {
        "67 p-other " + num(50 * 65536 / 100) + " 4 audio_moh/jazz.wav",
        "7 p-mine",
        "7 p-other",
    };
    EXPECT_EQ(posts, expected);
    // The parker's leg was hung up with 486; the parked leg was answered.
    EXPECT_TRUE(seen_has("post_dialog_state " + num(parked) + " port=p-other file= noflags group= 200 Ok"));
    EXPECT_NE(get(legs, parker_leg, "state"), "connected");
    EXPECT_EQ(timers(call), std::vector<std::string>{"park_reminder  45"});
}

TEST_F(park_test, the_reminder_comes_from_the_orbit_else_the_domain)
{
    struct case_ {
        const char* orbit_reminder;
        const char* domain_reminder;
        bool parker_is_extension;
        const char* timer; // expected, empty: none
    };
    // "false" on the orbit switches the reminder off even if the domain has 30, while an empty
    // value falls back to the domain. "true" and "0" both give 60 seconds, and another number is
    // taken as seconds. A parker that is no extension gets no timer, even with 45 set.
    const case_ cases[] = {
        {"false", "30", true, ""},
        {"", "", true, ""},
        {"true", "", true, "park_reminder  60"},
        {"0", "", true, "park_reminder  60"},
        {"45", "30", true, "park_reminder  45"},
        {"", "25", true, "park_reminder  25"},
        {"45", "", false, ""},
    };
    const int32_t attendant = account(d_, "attendants", "800");
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.orbit_reminder) + "/" + c.domain_reminder);
        pbx::set_account_setting(o700_, text("reminder"), text(c.orbit_reminder));
        pbx::tables::domains.set(d_, "park_reminder", text(c.domain_reminder), false, false);
        const int32_t call = talk(e201_, "r" + num(&c - cases));
        // Enters below park_call, with call, legs and orbit given, so neither the choice of an
        // orbit nor a taken 700 plays a part.
        pbx::park_call_in_orbit(c.parker_is_extension ? e201_ : attendant, call, other_, mine_, o700_, false);
        // An empty expectation must become an empty vector, not a vector holding one empty string.
        const std::vector<std::string> expected =
            *c.timer ? std::vector<std::string>{c.timer} : std::vector<std::string>{};
        EXPECT_EQ(timers(call), expected);
        pbx::clear_call_timers(call, true);
        cobjs.remove(call);
        drain();
    }
}

// The orbit's music row is used if it belongs to the same domain or to none. A row of another
// domain, or an id without a row, falls back to the domain's music.
TEST_F(park_test, music_is_the_orbits_own_unless_it_belongs_elsewhere)
{
    const int32_t other_domain = domain("elsewhere.example.com");
    const int32_t own = add(pbx::tables::mohs, {{"domain", num(d_)}, {"type", "rtp"}, {"file", "239.1.1.1:5000"}});
    const int32_t shared = add(pbx::tables::mohs, {{"type", "file"}, {"file", "all.wav"}, {"volume", "20"}});
    const int32_t foreign = add(pbx::tables::mohs, {{"domain", num(other_domain)}, {"type", "file"},
                                                    {"file", "foreign.wav"}, {"volume", "30"}});
    // The domain has no music of its own: the system-wide row.
    const std::string domain_music = num(20 * 65536 / 100) + " 4 audio_moh/all.wav";

    struct case_ {
        int32_t row;
        std::string expected; // gain, step and source of the post
    };
    const case_ cases[] = {
        {own, num(65536) + " 4 rtp:239.1.1.1:5000"},
        {shared, domain_music},
        {foreign, domain_music},
        {9999, domain_music},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.row);
        pbx::set_account_setting(o700_, text("moh"), shared_string(c.row));
        const int32_t call = talk(e201_, "m" + num(c.row));
        drain();
        pbx::park_call_in_orbit(e201_, call, other_, mine_, o700_, false);
        const std::vector<std::string> posts = media_posts(drain());
        // Must stop the test here, because posts[0] on an empty vector would be undefined
        // behaviour.
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts[0], "67 m" + num(c.row) + "-other " + c.expected);
        cobjs.remove(call);
    }
}

// The call layer's park key: the other party waits on the extension itself.
TEST_F(park_test, a_call_parked_on_the_extension_keeps_its_legs)
{
    pbx::tables::domains.set(d_, "park_reminder", text("90"), false, false);
    // Orbit 700 has its reminder off, yet 90 seconds are expected below: parking on an extension
    // takes the domain's value.
    pbx::set_account_setting(o700_, text("reminder"), text("false"));
    const int32_t call = talk(e201_, "self");
    drain();
    pbx::park_on_extension(call, other_, mine_, e201_, true);
    EXPECT_EQ(get(cobjs, call, "iu"), num(e201_));
    EXPECT_EQ(get(cobjs, call, "ia"), num(e201_));
    EXPECT_EQ(get(cobjs, call, "leg"), num(other_));
    // Unlike parking in an orbit through park_call, the parker's leg stays connected here,
    // although its port still gets a type 7 post.
    EXPECT_EQ(get(legs, mine_, "state"), "connected");
    shared_string music, seek;
    int volume = 100;
    int32_t row = 0;
    // The expected source and volume are asked from the same lookup that supplies the domain's
    // music, so the test does not depend on which default applies.
    pbx::domain_moh_source(d_, music, seek, volume, row);
    const std::vector<std::string> expected = {"67 self-other " + num(volume * 65536 / 100) + " 4 " + str(music),
                                               "7 self-mine", "7 self-other"};
    EXPECT_EQ(media_posts(drain()), expected);
    EXPECT_EQ(timers(call), std::vector<std::string>{"park_reminder  90"});
}

// Runs the reminder by hand for four targets that cannot be rung. Each time the call must stay
// parked and a new timer of 20 seconds must be set.
TEST_F(park_test, the_reminder_retries_while_its_target_is_busy)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    struct case_ {
        const char* destination;
        bool parker_is_extension;
    };
    const int32_t attendant = account(d_, "attendants", "800");
    const case_ cases[] = {
        {"", true},      // the parker is on another call
        {"202", true},   // the destination is on a call
        {"", false},     // no extension to remind
        {"999", true},   // no account of that name
    };
    talk(e202_, "busy202");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.destination);
        pbx::set_account_setting(o700_, text("destination"), text(c.destination));
        const int32_t call = talk(e201_, "t" + num(&c - cases));
        pbx::park_call_in_orbit(c.parker_is_extension ? e201_ : attendant, call, other_, mine_, o700_, false);
        // This comes after the parking, so that 201 has a connected leg when the reminder runs.
        // From here on other_ and mine_ belong to this second call; the parked one is reached
        // through `call`.
        talk(e201_, "again" + num(&c - cases)); // the parker is busy again
        // Removes the timer set by parking, so the one found afterwards can only be the retry.
        pbx::clear_call_timers(call, true);
        pbx::orbit_timeout_of_call(call, text("park_reminder"));
        EXPECT_TRUE(log.has("5 Park reminder failed, retry in 20 seconds")) << log.all();
        // The retry carries the orbit's id as its argument, whereas the first timer set by parking
        // has an empty one.
        EXPECT_EQ(timers(call), std::vector<std::string>{"park_reminder " + num(o700_) + " 20"});
        EXPECT_EQ(get(cobjs, call, "type"), "orbit");
        pbx::clear_call_timers(call, true);
        // Without this the failure line of one case would let the next case pass.
        log.clear();
        drain();
    }
}

// 202 is registered and has no call, so the reminder succeeds. The call turns into an attendant
// call and its `iu` is emptied, which means a search by orbit no longer finds it.
TEST_F(park_test, the_reminder_rings_a_free_extension_through_the_attendant)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    // A live registration of 202 (no expiry).
    add(pbx::tables::registrations, {{"event", ""}, {"tuser", num(e202_)}, {"domain", num(d_)},
                                     {"contact", "<sip:202@10.0.0.5:5060>"}, {"callid", "reg-202"},
                                     {"socket", "udp:1"}, {"adr", "udp:10.0.0.5:5060"}});
    pbx::set_account_setting(o700_, text("destination"), text("202"));
    const int32_t call = talk(e201_, "free");
    pbx::park_call_in_orbit(e201_, call, other_, mine_, o700_, false);
    pbx::orbit_timeout_of_call(call, text("park_reminder"));
    EXPECT_TRUE(log.has("5 Park reminder")) << log.all();
    EXPECT_FALSE(log.has("5 Park reminder failed, retry in 20 seconds")) << log.all();
    EXPECT_EQ(get(cobjs, call, "type"), "attendant");
    EXPECT_EQ(get(cobjs, call, "iu"), "");
}

// A destination of another kind than an extension is dialled as a number
// with the parker's dial plan; the call is no longer the orbit's.
TEST_F(park_test, the_reminder_dials_a_destination_of_another_kind)
{
    test_support::log_capture log(pbx::log_category_app, 9);
    // Keeps the real function table and puts it back at the end of the scope, so the replaced
    // function does not leak into other tests.
    test_support::seam_override<pbx::database_neighbours> saved_db(pbx::db_neighbours);
    // Static because the lambda below captures nothing and so cannot reach a local variable. It
    // outlives the test, hence the clear() before use.
    static std::vector<std::string> normalized;
    normalized.clear();
    pbx::db_neighbours.normalize_phone_number = [](int32_t domain, const shared_string& number) {
        normalized.push_back(num(domain) + " " + str(number));
        return number;
    };
    const int32_t hunt = account(d_, "hunts", "500");
    pbx::set_account_setting(o700_, text("destination"), text("500"));
    const int32_t call = talk(e201_, "dial");
    pbx::park_call_in_orbit(e201_, call, other_, mine_, o700_, false);
    // With the parking timer gone, the empty list checked later shows that the handler set no
    // retry.
    pbx::clear_call_timers(call, true);
    pbx::orbit_timeout_of_call(call, text("park_reminder"));
    ASSERT_FALSE(normalized.empty());
    EXPECT_EQ(normalized.front(), num(d_) + " 500"); // the dialling may normalise again
    EXPECT_FALSE(log.has("5 Park reminder failed, retry in 20 seconds")) << log.all();
    EXPECT_TRUE(timers(call).empty());
    // The call now belongs to the hunt account: both `type` and `iu` have moved away from the
    // orbit.
    EXPECT_EQ(get(cobjs, call, "type"), "hunt");
    EXPECT_EQ(get(cobjs, call, "iu"), num(hunt));
}

// A timer name other than the reminder's must leave the parked call alone: no new timer, the same
// type and no message of any type on the bus.
TEST_F(park_test, other_timers_do_nothing)
{
    const int32_t call = talk(e201_, "n");
    pbx::park_call_in_orbit(e201_, call, other_, mine_, o700_, false);
    pbx::clear_call_timers(call, true);
    drain();
    pbx::orbit_timeout_of_call(call, text("wait"));
    EXPECT_TRUE(timers(call).empty());
    EXPECT_EQ(get(cobjs, call, "type"), "orbit");
    EXPECT_TRUE(drain().empty());
}

// Covers the order of the search: a given name, then the user's list, then the domain's list, and
// without these the oldest parked call of the domain.
TEST_F(park_test, a_parked_call_is_found_by_list_or_by_name)
{
    const int32_t ivr = account(d_, "ivrnodes", "600");
    const int32_t in701 = occupied(o701_);
    const int32_t in_ivr = call_object(d_, {{"type", "ivrnode"}, {"iu", num(ivr)}});
    struct case_ {
        const char* user_orbits;
        const char* domain_orbits;
        const char* name;
        int32_t expected;
    };
    // A list that leads to an empty orbit ends the search with 0, even though 701 holds a call. So
    // "700" for the user hides the domain's "701".
    const case_ cases[] = {
        {"700 701", "", "", in701},
        {"", "700 701", "", in701},
        {"", "700", "", 0},       // the domain's list, empty orbits
        {"700", "701", "", 0},    // the user's own list wins
        {"", "", "701", in701},
        {"", "", "600", in_ivr},  // an IVR node by name
        {"", "", "202", 0},       // an extension is no place to retrieve from
        {"", "", "", in701},      // no list: the domain's oldest parked call
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.user_orbits) + "|" + c.domain_orbits + "|" + c.name);
        pbx::set_account_setting(e202_, text("orbits"), text(c.user_orbits));
        pbx::tables::domains.set(d_, "orbits", text(c.domain_orbits), false, false);
        EXPECT_EQ(pbx::find_parked_call(e202_, text(c.name)), c.expected);
    }
    // Without lists, the oldest parked call counts only when no extension
    // holds it.
    const int32_t on_extension = call_object(d_, {{"type", "orbit"}, {"iu", num(e201_)}});
    // With this call gone, the one on extension 201 is the oldest of type "orbit", and the search
    // must give 0. The call at the IVR node still exists but is not returned either, as it was
    // reached by name only.
    cobjs.remove(in701);
    EXPECT_EQ(pbx::find_parked_call(e202_, shared_string()), 0);
    // Removed before the next call is parked, since it would otherwise remain the oldest and block
    // the result.
    cobjs.remove(on_extension);
    const int32_t later = occupied(o700_);
    EXPECT_EQ(pbx::find_parked_call(e202_, shared_string()), later);
}

} // namespace

} // namespace park_test_cpp
