// Keys and events on one trunk call leg (type "extcall"). The input's first
// four bytes choose the state the leg starts in, its owner (extension 201,
// calling card 800 or none), the card's and the domain's settings and the
// PIN; every further byte is one event on a fresh snapshot of the call:
//
//   0x00-0x7f  the key "0123456789*#ABCD"[byte % 16]
//   0x80-0xbf  the byte itself as a one-character key
//   0xc0       end of the caller's prompt
//   0xc1/0xc2  a provisional response without / with SDP
//   0xc3/0xc4  a final response 486 / 503 of the outside leg
//   0xc5/0xc6  the outside leg / the caller hangs up
//   0xc7-0xca  the timers "send-input" ("#"), "hang-up", "request-timeout"
//              and one of an unknown name
//   0xcb/0xcc  the key texts "10" and ""
//   0xcd       the call object's row vanishes during a key; the input ends
//   0xce       a key through the DTMF dispatcher
//   0xcf       the outside party answers ("connected")
//   0xd0-0xff  the key "1"
//
// Checked: a key that makes a wrong PIN counts it, the third one in a row
// ends the dialogue ("disconnected"); a vanished row is never written
// again. Domain a.example.com with extensions 12, 123 and 201 and the
// calling card 800 is made once, in memory; messages to the server half
// are dropped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "accounts/neighbours.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "call/call_events.h"
#include "call/call_timers.h"
#include "call/dialplan/extcall.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "fuzz_tables.h"

namespace extcall_fuzz_cpp {

using namespace pbx;
constexpr auto add = &fuzz_tables::add_row;

namespace {

const char* const states[] = {
    "notallowed", "dncu",   "enter_extension", "enter_pin",  "wrong_pin", "ap",        "wap",       "ac",
    "wac",        "numw",   "num",             "id_not_exist", "busy",    "error",     "cb1",       "cb2",
    "connected",  "ringing1", "ringing2",      "noise",      "wait",      "disconnected", "empty",  "dncd",
    "dnc2",       "permission", "wait_server", "bogus",
};
const char* const pins[] = {"", "1234", "99", "4711"};
const char* const styles[] = {"", "nanpa", "aus", "row"};
const char* const cmc_modes[] = {"4", "#", "", "x"};
const char keys[] = "0123456789*#ABCD";

struct rows {
    int32_t domain = 0;
    int32_t owner = 0;
    int32_t card = 0;
    int32_t card_row = 0;
    int32_t trunk = 0;

    rows()
    {
        fuzz_tables::define_catalogue_columns();
        // As at start-up: writes to a call object or leg that is gone are
        // dropped, not made into new rows.
        tables::cobjs.create_missing = false;
        tables::legs.create_missing = false;
        domain = add(tables::domains, {{"name", "a.example.com"}});
        add(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "a.example.com"}});
        extension("12", "4711");
        extension("123", "9999");
        owner = extension("201", "1234");
        card_row = tables::callingcards.create(false);
        card = add(tables::users, {{"type", "callingcards"}, {"id", shared_string(card_row)},
                                   {"domain", shared_string(domain)}});
        alias(card, "800");
        trunk = add(tables::trunks, {{"name", "Provider"}, {"domain", shared_string(domain)}});
        // Whatever reaches the server half is dropped.
        bus_handlers.to_server = {};
    }

    void alias(int32_t account, const char* name)
    {
        const int32_t row = add(tables::user_alias,
                                {{"user", shared_string(account)}, {"domain", shared_string(domain)}, {"name", name}});
        tables::users.set(account, "alias", shared_string(row), false, false);
    }

    int32_t extension(const char* name, const char* pin)
    {
        const int32_t row = add(tables::extensions, {{"mb_pin", pin}});
        const int32_t account = add(tables::users, {{"type", "extensions"},
                                                    {"id", shared_string(row)},
                                                    {"domain", shared_string(domain)}});
        alias(account, name);
        return account;
    }

    // A fresh call in the state, owned by the account, with the caller on
    // port 7 and the outside party on port 8; returns the call.
    int32_t reset(const char* state, int32_t account, const char* pin, bool caller_known)
    {
        cancel_all_call_timers();
        tables::cobjs.clear();
        tables::legs.clear();
        tables::adrbook.clear();
        const shared_string d(domain);
        add(tables::adrbook, {{"domain", d}, {"user", shared_string(owner)}, {"speed", "*12"},
                              {"number", "+4930111"}, {"cmc", "77"}});
        add(tables::adrbook, {{"domain", d}, {"speed", "*13"}, {"number", "+4930222"}, {"cmc", "88"}});
        add(tables::adrbook, {{"domain", d}, {"user", shared_string(owner)}, {"mobile", "555"}, {"dnc", "true"}});
        const int32_t call = add(tables::cobjs, {{"type", "extcall"},
                                                 {"domain", d},
                                                 {"iu", shared_string(account)},
                                                 {"is", state},
                                                 {"i2", pin},
                                                 {"i3", "555 556"},
                                                 {"state", "connected"},
                                                 {"from", "<sip:+4930555@b.example.com>"}});
        const int32_t caller = add(tables::legs, {{"ref", shared_string(call)},
                                                  {"id", "7"},
                                                  {"state", "connected"},
                                                  {"trunk", caller_known ? shared_string(trunk) : shared_string()},
                                                  {"ext", caller_known ? shared_string(owner) : shared_string()}});
        tables::cobjs.set(call, "leg", shared_string(caller), false, false);
        add(tables::legs, {{"ref", shared_string(call)},
                           {"id", "8"},
                           {"state", "connected"},
                           {"trunk", shared_string(trunk)},
                           {"number", "555"},
                           {"prio", "100"}});
        return call;
    }
};

bool pin_state(const shared_string& state)
{
    return state.equals("enter_pin") || state.equals("wrong_pin") || state.equals("ap") || state.equals("wap");
}

void drop_server_messages()
{
    srv_run_mutex.lock("fuzz", 1);
    pbxsrv_soap();
    srv_run_mutex.unlock("fuzz", 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    if (size < 4)
        return 0;
    const uint8_t flags = data[2];
    const int32_t owners[] = {r.owner, r.card, 0, r.owner};
    const int32_t owner = owners[data[1] % 4];
    tables::callingcards.set(r.card_row, "autodial", styles[flags & 3], false, false);
    tables::callingcards.set(r.card_row, "callback", (flags & 4) ? "true" : "", false, false);
    tables::domains.set(r.domain, "cmcmode", cmc_modes[(flags >> 3) & 3], false, false);
    const int32_t call = r.reset(states[data[0] % (sizeof(states) / sizeof(states[0]))], owner, pins[data[3] % 4],
                                 (flags & 0x20) != 0);
    const int32_t outside = tables::legs.find("id", "8");

    for (size_t i = 4; i < size; ++i) {
        const uint8_t b = data[i];
        const int32_t caller = tables::cobjs.get(call, "leg").to_int();
        const shared_string before = tables::cobjs.get(call, "is");
        const int32_t wrong_before = tables::cobjs.get(call, "i7").to_int();
        bool key = true;
        if (b < 0x80) {
            extcall(call, 0).on_dtmf(shared_string(&keys[b % 16], 1));
        } else if (b < 0xc0) {
            const char c = char(b);
            extcall(call, 0).on_dtmf(shared_string(&c, 1));
        } else if (b >= 0xd0) {
            extcall(call, 0).on_dtmf(shared_string("1"));
        } else {
            key = false;
            switch (b) {
            case 0xc0: extcall(call, 0).on_prompt_end(); break;
            case 0xc1: extcall(call, 0).on_provisional(false, false); break;
            case 0xc2: extcall(call, 0).on_provisional(false, true); break;
            case 0xc3: extcall(call, 0).on_final_response(486, shared_string("Busy Here"), shared_string("8")); break;
            case 0xc4:
                extcall(call, 0).on_final_response(503, shared_string("Service Unavailable"), shared_string("8"));
                break;
            case 0xc5: extcall(call, 0).on_hangup(outside, caller); break;
            case 0xc6: extcall(call, 0).on_hangup(caller, caller); break;
            case 0xc7: extcall(call, 0).on_timeout(shared_string("send-input"), shared_string("#"), 0); break;
            case 0xc8: extcall(call, 0).on_timeout(shared_string("hang-up"), shared_string(), caller); break;
            case 0xc9: extcall(call, 0).on_timeout(shared_string("request-timeout"), shared_string(), caller); break;
            case 0xca: extcall(call, 0).on_timeout(shared_string("no-such-timer"), shared_string(), caller); break;
            case 0xcb: extcall(call, 0).on_dtmf(shared_string("10")); break;
            case 0xcc: extcall(call, 0).on_dtmf(shared_string()); break;
            case 0xcd: {
                {
                    extcall leg(call, 0);
                    tables::cobjs.remove(call);
                    leg.on_dtmf(shared_string("1"));
                }
                if (tables::cobjs.exists(call))
                    __builtin_trap();
                drop_server_messages();
                return 0;
            }
            case 0xce: handle_dtmf(shared_string("7"), shared_string("5")); break;
            case 0xcf: extcall(call, 0).set_state(shared_string("connected")); break;
            default: break;
            }
        }
        drop_server_messages();
        if (!tables::cobjs.exists(call))
            break;
        const int32_t wrong_after = tables::cobjs.get(call, "i7").to_int();
        if (key && pin_state(before) && wrong_after > wrong_before) {
            // A wrong PIN: another try while fewer than three in a row, else
            // the end of the dialogue.
            const shared_string after = tables::cobjs.get(call, "is");
            const bool retry = after.equals("wrong_pin") || after.equals("wap");
            if (wrong_after < extcall::max_wrong_pins ? !retry : !after.equals("disconnected"))
                __builtin_trap();
        }
        if (key && before.equals("disconnected") && !tables::cobjs.get(call, "is").equals("disconnected"))
            __builtin_trap();
    }
    return 0;
}

} // namespace extcall_fuzz_cpp
