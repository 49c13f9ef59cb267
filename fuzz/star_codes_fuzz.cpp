// A dialled text and a domain's code columns through handle_star_code and
// star_code_number. The input is fields separated by line feeds: the
// dialled text, then code_retrieve, code_pickup, code_c1, code_c3,
// code_connect, code_park, code_cfr, code_return, code_redial,
// code_intercom, code_callcell, the account's "orbits" and its
// "call_return" (missing fields are empty).
//
// Domain a.example.com with extensions 201 and 202 is made once, in
// memory. Each input gets fresh calls: 201's dialling call (call 1, leg
// 1), a call between 201 and 202 (call 2, legs 2 and 3; the call parked in
// the orbits "7...", 202's leg the one that pickups find), 201's call over a
// trunk with a caller (legs 4 and 5), a caller in 201's mailbox (leg 6), a
// speed dial "*1" and a CO line seized by 201. Messages to the server half
// are dropped.
#include <cstddef>
#include <cstdint>

#include "accounts/account_settings.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "call/neighbours.h"
#include "call/routing/star_codes.h"
#include "db/schema.h"
#include "db/table.h"
#include "fuzz_tables.h"

namespace star_codes_fuzz_cpp {

using namespace pbx;
constexpr auto add = &fuzz_tables::add_row;

namespace {

const char* const code_columns[] = {"code_retrieve", "code_pickup", "code_c1",     "code_c3",
                                    "code_connect",  "code_park",   "code_cfr",    "code_return",
                                    "code_redial",   "code_intercom", "code_callcell"};

struct rows {
    int32_t domain = 0;
    int32_t e201 = 0;
    int32_t e202 = 0;

    rows()
    {
        fuzz_tables::define_catalogue_columns();
        domain = add(tables::domains, {{"name", "a.example.com"}});
        add(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "a.example.com"}});
        e201 = extension("201");
        e202 = extension("202");
        // A call parked in orbit "7..." is the call between 201 and 202;
        // picking up 202 (or the pickup group) finds 202's leg there.
        call_neighbours.find_parked_call = [](int32_t, const shared_string& orbit) {
            return int32_t(orbit.left(1).equals("7") ? 2 : 0);
        };
        call_neighbours.directed_pickup = [](int32_t, int32_t, const shared_string& name, int32_t) {
            return int32_t(name.equals("202") ? 3 : 0);
        };
        call_neighbours.undirected_pickup = [](int32_t, int32_t) { return int32_t(3); };
        // Whatever reaches the server half is dropped.
    bus_handlers.to_server = {};
    }

    int32_t extension(const char* name)
    {
        const int32_t row = tables::extensions.create(false);
        const int32_t account = add(tables::users, {{"type", "extensions"},
                                                    {"id", shared_string(row)},
                                                    {"domain", shared_string(domain)}});
        const int32_t alias = add(tables::user_alias, {{"user", shared_string(account)},
                                                       {"domain", shared_string(domain)},
                                                       {"name", name}});
        tables::users.set(account, "alias", shared_string(alias), false, false);
        return account;
    }

    int32_t leg(int32_t call, int32_t account, const char* port, const char* trunk)
    {
        return add(tables::legs, {{"ref", shared_string(call)},
                                  {"ext", account ? shared_string(account) : shared_string()},
                                  {"id", port},
                                  {"trunk", trunk},
                                  {"domain", shared_string(domain)},
                                  {"to", "<sip:4155550100@carrier>"}});
    }

    // Fresh calls, lines and speed dials.
    int32_t reset()
    {
        tables::cobjs.clear();
        tables::legs.clear();
        tables::adrbook.clear();
        tables::colines.clear();
        const shared_string d(domain);
        const int32_t dialling = add(tables::cobjs, {{"domain", d}, {"from", "<sip:201@a.example.com>"}});
        tables::cobjs.set(dialling, "leg", shared_string(leg(dialling, e201, "40", "")), false, false);
        const int32_t talking = add(tables::cobjs, {{"domain", d}});
        tables::cobjs.set(talking, "leg", shared_string(leg(talking, e201, "41", "")), false, false);
        leg(talking, e202, "42", "");
        const int32_t cell = add(tables::cobjs, {{"domain", d}});
        leg(cell, e201, "43", "1");
        tables::cobjs.set(cell, "leg", shared_string(leg(cell, 0, "44", "1")), false, false);
        const int32_t mailbox = add(tables::cobjs, {{"domain", d}, {"iu", shared_string(e201)}, {"type", "mailbox"}});
        tables::cobjs.set(mailbox, "leg", shared_string(leg(mailbox, 0, "45", "1")), false, false);
        add(tables::adrbook, {{"domain", d}, {"speed", "*1"}, {"first", " Ann"}, {"name", "Smith\r\n"},
                              {"number", "4155550111"}});
        add(tables::colines, {{"trunk", "1"}, {"user", shared_string(e201)}, {"ts", "00"}});
        return dialling;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    constexpr int field_count = 14;
    shared_string fields[field_count];
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (int f = 0; f < field_count && start <= size; ++f) {
        size_t end = start;
        while (end < size && bytes[end] != '\n')
            ++end;
        fields[f] = shared_string(bytes + start, int(end - start));
        start = end + 1;
    }
    for (int c = 0; c < int(sizeof(code_columns) / sizeof(code_columns[0])); ++c)
        tables::domains.set(r.domain, code_columns[c], fields[1 + c], false, false);
    set_account_setting(r.e201, shared_string("orbits"), fields[12]);
    set_account_setting(r.e201, shared_string("call_return"), fields[13]);

    const int32_t call = r.reset();
    const int32_t leg = tables::cobjs.get(call, "leg").to_int();
    match_star_code(r.domain, fields[0]);
    star_code_number(call, r.e201, r.domain, fields[0]);
    handle_star_code(call, leg, r.e201, r.domain, fields[0]);

    srv_run_mutex.lock("fuzz", 1);
    pbxsrv_soap();
    srv_run_mutex.unlock("fuzz", 2);
    return 0;
}

} // namespace star_codes_fuzz_cpp
