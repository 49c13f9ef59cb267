/*
 * Drives the call operations of the web clients, from dialling, blind transfer and hold to screen
 * pops and CRM links, on real table rows with the outer services replaced. The fixture's lambdas
 * turn what leaves the code into text: service calls go to calls, websocket payloads to frames and
 * generated Call-IDs to dial_ids, while bus messages wait until drain() fetches them. Tests build
 * domains, extensions, call objects and legs, run one operation, then compare these records and
 * the table columns. The records are shared by the whole file, so SetUp empties them and loops
 * over cases empty those they compare again.
 */
#include "call/routing/web_calls.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bus/incall_msgs.h"
#include "call/incall_ctrl.h"
#include "call/tracking_state.h"
#include "call/wiring.h"
#include "db/neighbours.h"
#include "dial_log.h"
#include "routing_fixture.h"
#include "support/run_peer.h"

namespace web_calls_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// sent_codes picks the messages of this type out of a drain, so its result says nothing about
// messages of other types.
constexpr int msg_dialog_state = 63;
constexpr int msg_notify_talk = 53;

std::string num(int32_t v) { return std::to_string(v); }

// Frames the web clients got: "account domain payload".
std::vector<std::string> frames;
// Call-IDs of the click-to-dial calls.
std::vector<std::string> dial_ids;

class web_calls : public routing_fixture {
protected:
    void SetUp() override
    {
        // Runs before the slots below are filled, so that the lambdas of this fixture are the ones
        // that stay.
        routing_fixture::SetUp();
        frames.clear();
        dial_ids.clear();
        call_control.send_websocket_to_account_in_domain = [](int32_t account, int32_t domain,
                                                              const shared_string& payload) {
            frames.push_back(num(account) + " " + num(domain) + " " + str(payload));
        };
        // The lookup is recorded and answered with crm_marker, which lets a test choose between a
        // link that is registered and one that is not.
        call_control.crm_map_get = [](const shared_string& key) {
            record("crm_map_get " + str(key));
            return crm_marker;
        };
        // The text stands in brackets so that an empty one shows as "[]". Other empty arguments
        // leave two blanks in a row: duration "64000" with an empty cmc reads "64000  end".
        call_control.crm_login = [](const shared_string& key, bool from_registry, int32_t domain, int32_t account,
                                    const shared_string& user, const shared_string& password,
                                    const shared_string& address, const shared_string& number,
                                    const shared_string& text, const shared_string& direction,
                                    const shared_string& duration, const shared_string& cmc, bool end,
                                    const shared_string& crm_type) {
            record("crm_login " + str(key) + (from_registry ? " registry " : " new ") + num(domain) + " " +
                   num(account) + " " + str(user) + " " + str(password) + " " + str(address) + " " + str(number) +
                   " [" + str(text) + "] " + str(direction) + " " + str(duration) + " " + str(cmc) +
                   (end ? " end " : " running ") + str(crm_type));
        };
        // The Call-ID is new for each dial and cannot stand in an expected line, so it is kept
        // apart in dial_ids.
        call_control.click_to_dial2 = [](const shared_string& call_id, int32_t account, const shared_string& source,
                                         const shared_string& destination, const shared_string& extra) {
            dial_ids.push_back(str(call_id));
            record("click_to_dial2 " + num(account) + " " + str(source) + " " + str(destination) + " [" +
                   str(extra) + "]");
        };
        // Marks the number with the domain it was normalized for. With domain 3, "5550100" becomes
        // "n3:5550100", so a dial line shows both that the number was normalized and for which
        // domain.
        db_neighbours.normalize_phone_number = [](int32_t domain, const shared_string& number) {
            return ss("n" + num(domain) + ":" + str(number));
        };
        // The marker is static and would otherwise keep the value a previous test gave it.
        crm_marker = 0;
        domain_ = domain("example.com");
        user_ = extension(domain_, "201");
        // Creating the domain and the extension may itself send messages or record calls; both are
        // thrown away so that tests start from nothing.
        drain();
        calls.clear();
    }
    void TearDown() override
    {
        routing_fixture::TearDown();
    }

    // The ports of the legs ended, with the code each leg ended with.
    static std::vector<std::string> sent_codes(const std::vector<bus_message>& sent)
    {
        std::vector<std::string> out;
        for (const bus_message& m : of_type(sent, msg_dialog_state)) {
            // The message yields just the leg's id; the code comes from the leg's row. The rows
            // must therefore still exist when this runs, and no two of them may share an id.
            const int32_t leg = tables::legs.find(ss("id"), ss(m.get(19)));
            out.push_back(m.get(19) + " " + column(tables::legs, leg, "code"));
        }
        return out;
    }

    // Static so that the crm_map_get lambda can read it without capturing the fixture.
    static inline int32_t crm_marker = 0;
    int32_t domain_ = 0, user_ = 0;
};

} // namespace

// An address is resolved to an extension's account before anything is dialled. An unknown
// extension, an empty address or an empty number ends without a call to click_to_dial2.
TEST_F(web_calls, make_call_rings_the_user_then_dials_the_number)
{
    // The domain named "localhost" has to exist for the case with the bare address "301".
    const int32_t local = domain("localhost");
    const int32_t local_user = extension(local, "301");
    struct {
        const char* address;
        const char* number;
        std::vector<std::string> expected;
    } cases[] = {
        {"201@example.com", "5550100", {"click_to_dial2 " + num(user_) + " 201 5550100 []"}},
        // Without "@" the address lies in the domain of "localhost".
        {"301", "+15550100", {"click_to_dial2 " + num(local_user) + " 301 +15550100 []"}},
        {"201@example.com", "", {}},
        {"999@example.com", "5550100", {}},
        {"", "5550100", {}},
    };
    for (const auto& c : cases) {
        // dial_ids is not emptied here: two of the five cases dial, which gives the two Call-IDs
        // compared after the loop.
        calls.clear();
        web_make_call(ss(c.address), ss(c.number));
        EXPECT_EQ(calls, c.expected) << c.address << " " << c.number;
    }
    // Each call gets a Call-ID of its own.
    ASSERT_EQ(dial_ids.size(), 2u);
    EXPECT_FALSE(dial_ids[0].empty());
    EXPECT_NE(dial_ids[0], dial_ids[1]);
}

// The call has three legs: the user's own, an outside one and a last one. The transfer makes the
// last leg the call's main leg, ends the other two with 486 and dials with the account and dial
// plan of the party that stays.
TEST_F(web_calls, blind_transfer_keeps_the_last_other_party_and_dials_with_its_account)
{
    const int32_t plan_of_colleague = dial_plan(domain_, "colleague", {});
    const int32_t colleague = extension(domain_, "202");
    set_row(tables::users, colleague, {{"dial_plan", num(plan_of_colleague)}});
    struct {
        const char* name;
        const char* last_ext; // ext of the highest-numbered leg
        std::string account;
    } cases[] = {
        {"an extension party", "202", num(colleague)},
        {"an outside party", "", "0"},
    };
    for (const auto& c : cases) {
        calls.clear();
        // A new log for each case, made before the transfer, so that lines() holds the dial of
        // this case alone.
        const dial_log dials;
        const int32_t call = call_object(domain_);
        const int32_t own = leg(call, {{"id", "1"}, {"cid", "own@host"}, {"ext", num(user_)}, {"state", "connected"}});
        const int32_t outside = leg(call, {{"id", "2"}, {"cid", "out@host"}, {"state", "connected"}});
        // The ext decides whose account dials: the colleague's for "202", and 0 when it is empty.
        const int32_t last = leg(call, {{"id", "3"}, {"cid", "last@host"}, {"state", "connected"},
                                        {"ext", std::string(c.last_ext) == "202" ? num(colleague) : ""}});
        // Starting from the user's own leg makes the switch to the kept party visible in the
        // column.
        set_row(tables::cobjs, call, {{"leg", num(own)}});

        // The third argument has no effect on the outcome checked here.
        web_blind_transfer(user_, ss("own@host"), ss("ignored"), ss("5550100"));

        EXPECT_EQ(column(tables::cobjs, call, "leg"), num(last)) << c.name;
        // The number has no route in the dial plan: the dial ends the kept
        // party's leg with 404.
        EXPECT_EQ(sent_codes(drain()), (std::vector<std::string>{"1 486", "2 486", "3 404"})) << c.name;
        EXPECT_EQ(column(tables::legs, own, "state"), "terminated") << c.name;
        EXPECT_EQ(column(tables::legs, outside, "state"), "terminated") << c.name;
        // An outside party has no account to take a dial plan from, so the plan is 0 as well.
        const std::string plan = c.account == "0" ? "0" : num(plan_of_colleague);
        const std::string dialled =
            "dial_number " + c.account + " " + plan + " " + num(call) + " n" + num(domain_) + ":5550100";
        EXPECT_EQ(dials.lines(), std::vector<std::string>{dialled}) << c.name;
        // The next case uses the ids 1 to 3 and the same Call-IDs again; rows left over could be
        // found in place of the new ones.
        tables::legs.clear();
    }
}

TEST_F(web_calls, blind_transfer_without_user_leg_party_or_target_does_nothing)
{
    const int32_t call = call_object(domain_);
    const int32_t own = leg(call, {{"id", "1"}, {"cid", "own@host"}, {"ext", num(user_)}});
    // This second leg belongs to the same user, so it does not count as the other party, although
    // it is the last leg of the call.
    leg(call, {{"id", "2"}, {"cid", "own2@host"}, {"ext", num(user_)}});
    set_row(tables::cobjs, call, {{"leg", num(own)}});
    web_blind_transfer(user_, ss("own@host"), ss(""), ss("5550100")); // no other party
    web_blind_transfer(0, ss("own@host"), ss(""), ss("5550100"));
    web_blind_transfer(user_, ss("nobody@host"), ss(""), ss("5550100"));
    web_blind_transfer(user_, ss(""), ss(""), ss("5550100"));
    // From here on the call has another party, which leaves the empty number as the reason why the
    // next transfer does nothing.
    leg(call, {{"id", "3"}, {"cid", "party@host"}});
    web_blind_transfer(user_, ss("own@host"), ss(""), ss(""));
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(column(tables::cobjs, call, "leg"), num(own));
}

// The Call-ID given is that of the other party's leg, yet the request goes to the user's own leg
// of that call, id 8. The leg's state stays as it was, since this operation just asks the phone.
TEST_F(web_calls, hold_asks_the_phone_and_leaves_the_leg_state_alone)
{
    const int32_t call = call_object(domain_);
    const int32_t party = leg(call, {{"id", "7"}, {"cid", "party@host"}, {"state", "connected"}});
    const int32_t own = leg(call, {{"id", "8"}, {"cid", "own@host"}, {"ext", num(user_)}});
    set_row(tables::cobjs, call, {{"leg", num(party)}});
    for (const char* state : {"holding", "connected", "onhold", ""}) {
        set_row(tables::legs, own, {{"state", state}});
        web_call_hold(user_, ss("party@host"));
        const std::vector<bus_message> sent = drain();
        // Stops the test when no message came, because the lines below read sent[0].
        ASSERT_EQ(sent.size(), 1u) << state;
        EXPECT_EQ(sent[0].type, msg_notify_talk);
        EXPECT_EQ(sent[0].get(19), "8");
        // "holding" is the one state of the four that asks for "talk"; "onhold" and an empty state
        // ask for "hold" just as "connected" does.
        EXPECT_EQ(sent[0].get(49), std::string(state) == "holding" ? "talk" : "hold") << state;
        EXPECT_EQ(column(tables::legs, own, "state"), state);
    }
    web_call_hold(user_, ss("nobody@host"));
    // The Call-ID is known here, but extension 203 has no leg in that call, so there is no phone
    // to ask.
    web_call_hold(extension(domain_, "203"), ss("party@host"));
    EXPECT_TRUE(drain().empty());
}

TEST_F(web_calls, find_call_leg_takes_the_last_leg_of_or_not_of_the_account)
{
    const int32_t call = call_object(domain_);
    const int32_t a = leg(call, {{"ext", num(user_)}});
    const int32_t b = leg(call, {});
    const int32_t c = leg(call, {{"ext", num(user_)}});
    const int32_t d = leg(call, {{"ext", "77"}});
    // This leg is newer than the others and has the user's account, but lies in another call. The
    // searches below must not return it.
    leg(call_object(domain_), {{"ext", num(user_)}});
    // The given leg just names the call: b has no account, and the answer is c, the later of the
    // user's legs a and c.
    EXPECT_EQ(find_call_leg(user_, b, false), c);
    // With true the search takes legs that are not the user's; b comes before d, so d is the
    // answer.
    EXPECT_EQ(find_call_leg(user_, a, true), d);
    EXPECT_EQ(find_call_leg(99, a, false), 0);
    // Leg 0 and a leg number without a row both give 0, which stands for no leg found.
    EXPECT_EQ(find_call_leg(user_, 0, false), 0);
    EXPECT_EQ(find_call_leg(user_, 5000, true), 0);
}

TEST_F(web_calls, screen_pops_go_to_the_serving_account_while_the_call_rings)
{
    const std::string d = num(domain_);
    const std::string u = num(user_);
    struct {
        const char* name;
        const char* from;
        const char* to;
        const char* type;
        // With 0 an inbound call gives no frame. The outbound "extcall" case also has 0, but there
        // the account is found from extension 201 in the From address.
        int32_t serving;
        const char* duration;
        // A frame needs the state "dr" together with the duration "0": "dt", an empty state and
        // "dr" with duration "5" give none.
        const char* state;
        std::vector<std::string> expected;
    } cases[] = {
        {"inbound from outside", "\"Bob\" <sip:+15550100@carrier.net>", "<sip:201@example.com>", "", user_, "0", "dr",
         {u + " " + d + " { \"action\": \"crmcall\", \"direction\":\"Inbound\", \"number\":\"+15550100\" }"}},
        {"inbound tel URI", "<tel:+15550101>", "<sip:201@example.com>", "attendant", user_, "0", "dr",
         {u + " " + d + " { \"action\": \"crmcall\", \"direction\":\"Inbound\", \"number\":\"+15550101\" }"}},
        {"outbound trunk call", "<sip:201@example.com>", "<sip:+15550200@example.com>", "extcall", 0, "0", "dr",
         {u + " " + d + " { \"action\": \"crmcall\", \"direction\":\"Outbound\", \"number\":\"+15550200\" }"}},
        {"talking", "<sip:+15550100@carrier.net>", "<sip:201@example.com>", "", user_, "0", "dt", {}},
        {"end of the call", "<sip:+15550100@carrier.net>", "<sip:201@example.com>", "", user_, "1200", "", {}},
        {"ringing with a duration", "<sip:+15550100@carrier.net>", "<sip:201@example.com>", "", user_, "5", "dr", {}},
        {"internal call", "<sip:201@example.com>", "<sip:202@example.com>", "", user_, "0", "dr", {}},
        {"trunk call of an outside caller", "<sip:+15550100@carrier.net>", "<sip:+15550200@carrier.net>", "extcall",
         user_, "0", "dr", {}},
        {"nobody serving", "<sip:+15550100@carrier.net>", "<sip:201@example.com>", "", 0, "0", "dr", {}},
    };
    for (const auto& c : cases) {
        frames.clear();
        notify_call_state(domain_, ss(c.from), ss(c.to), ss(c.type), c.serving, ss(c.duration), ss(""), false,
                          ss(c.state));
        EXPECT_EQ(frames, c.expected) << c.name;
    }
}

// For an extension with a CRM login the registry is asked first, then the login follows with the
// result of that lookup, "new" or "registry". calls is not emptied between the two events, so
// their order is checked too.
TEST_F(web_calls, crm_links_hear_of_calls_of_extensions_with_crm_settings)
{
    const int32_t crm_user = extension(domain_, "210", {{"crm_username", "alice"}, {"crm_password", "s3cret"},
                                                        {"crm_address", "https://crm.example.net"},
                                                        {"crm_type", "sf"}});
    const std::string key = num(domain_) + ":" + num(crm_user);
    crm_call_event(domain_, crm_user, false, ss("<sip:+15550100@carrier.net>"), ss("<sip:210@example.com>"),
                   ss("0"), ss("cm1"), false, ss("dr"));
    // Makes the next lookup find a valid link, which turns the login line from "new" into
    // "registry".
    crm_marker = crm_link_valid;
    // The true after the account makes the call outbound, so the number is taken from the To
    // address and not from From as in the event above.
    crm_call_event(domain_, crm_user, true, ss("<sip:210@example.com>"), ss("<sip:+15550200@carrier.net>"),
                   ss("64000"), ss(""), true, ss(""));
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "crm_map_get " + key,
                         "crm_login " + key + " new " + num(domain_) + " " + num(crm_user) +
                             " alice s3cret https://crm.example.net +15550100 [] Inbound 0 cm1 running sf",
                         "crm_map_get " + key,
                         "crm_login " + key + " registry " + num(domain_) + " " + num(crm_user) +
                             " alice s3cret https://crm.example.net +15550200 [] Outbound 64000  end sf",
                     }));

    // Without a complete CRM login nothing goes to a link.
    calls.clear();
    int n = 0;
    for (const char* missing : {"crm_username", "crm_password", "crm_address"}) {
        // The counter gives the three extensions the numbers 220, 221 and 222.
        const int32_t other = extension(domain_, "22" + std::to_string(n++),
                                        {{"crm_username", "bob"}, {"crm_password", "pw"}, {"crm_address", "x"}});
        // The CRM settings lie in tables::extensions, whose row is reached through type_row and
        // not by the account number itself. One of the three is blanked while the other two stay
        // set.
        tables::extensions.set(type_row(other), ss(missing), shared_string(), true, false);
        crm_call_event(domain_, other, false, ss("<sip:+15550100@carrier.net>"), ss("<sip:22@example.com>"), ss("0"),
                       ss(""), false, ss("dr"));
    }
    crm_call_event(domain_, user_, false, ss("<sip:+15550100@carrier.net>"), ss("<sip:201@example.com>"), ss("0"),
                   ss(""), false, ss("dr"));
    // Not even crm_map_get may be recorded: the login settings are checked before the registry is
    // asked.
    EXPECT_EQ(calls, std::vector<std::string>{});
}

TEST_F(web_calls, a_ringing_call_state_through_the_call_objects_reaches_the_screen_pop)
{
    call_control.send_websocket_to_account_in_domain = [](int32_t account, int32_t domain,
                                                          const shared_string& payload) {
        frames.push_back(num(account) + " " + num(domain) + " " + str(payload));
    };
    const int32_t call = call_object(domain_, {{"from", "<sip:+15550100@carrier.net>"},
                                               {"to", "<sip:201@example.com>"},
                                               {"ia", num(user_)}});
    // The state change alone has to lead to the frame; its text is the same as for the "inbound
    // from outside" case of notify_call_state.
    set_call_object_state(call, ss("dr"));
    EXPECT_EQ(frames, (std::vector<std::string>{num(user_) + " " + num(domain_) +
                                                " { \"action\": \"crmcall\", \"direction\":\"Inbound\", "
                                                "\"number\":\"+15550100\" }"}));
}

// The screen pop of every number is one JSON object for a standard parser,
// with the number as it came.
TEST_F(web_calls, screen_pop_frames_are_json_for_python)
{
    // The literal with control characters is split because "\x01c" would be read as one escape, c
    // being a hex digit. Its length of 8 is 3 + 1 + 3 + 1 bytes.
    const std::vector<std::string> numbers = {
        "+15550100", "a\"b", "back\\slash", "tab\there", std::string("nul\x01" "ctl\x1f", 8), "\"},\"x\"=\"y",
        "caf\xc3\xa9", "bad\xff", "",
    };
    std::string input;
    for (const std::string& n : numbers) {
        frames.clear();
        crm_call_event(domain_, user_, false, ss("<sip:" + n + "@carrier.net>"), ss("<sip:201@example.com>"),
                       ss("0"), ss(""), false, ss("dr"));
        ASSERT_EQ(frames.size(), 1u) << n;
        // Drops the "account domain " prefix. It holds numbers and blanks, so the first brace is
        // the start of the payload.
        const std::string frame = frames[0].substr(frames[0].find('{'));
        // The length counts bytes, as the Python side does, which cuts the frame out before it
        // decodes it.
        input += std::to_string(frame.size()) + "\n" + frame;
    }
    // Each frame: its length, a line end, the frame. Python answers per frame
    // the member names and the number's code points in hex.
    const peer::result r = peer::run(
        "python3 -c '\n"
        "import json,sys\n"
        "data=sys.stdin.buffer.read()\n"
        "while data:\n"
        "  n,_,rest=data.partition(b\"\\n\")\n"
        "  frame=rest[:int(n)]; data=rest[int(n):]\n"
        "  o=json.loads(frame.decode(\"utf-8\"))\n"
        "  number=\"\".join(\"%02x\" % ord(c) for c in o[\"number\"])\n"
        "  print(\",\".join(o.keys()), o[\"action\"], o[\"direction\"], number)\n"
        "'",
        input);
    ASSERT_TRUE(r.ok) << r.out;
    std::string expected;
    for (const std::string& n : numbers) {
        // A number that is no UTF-8 is written byte by byte (Latin-1).
        std::string hex;
        // Unsigned, so that bytes from 0x80 up do not turn negative and print as more than two
        // digits. Two digits and the closing NUL fill buf exactly.
        for (unsigned char ch : n) {
            char buf[3];
            snprintf(buf, sizeof buf, "%02x", ch);
            hex += buf;
        }
        // This number is valid UTF-8: its bytes c3 a9 are the one code point e9. The loop above
        // gives "636166c3a9", so the expected value is set by hand, while "bad\xff" keeps its
        // bytewise "626164ff".
        if (n == "caf\xc3\xa9")
            hex = "636166e9";
        expected += "action,direction,number crmcall Inbound " + hex + "\n";
    }
    EXPECT_EQ(r.out, expected);
}

} // namespace web_calls_test_cpp
