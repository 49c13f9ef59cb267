// A new call as the server half reports it, through authenticate_call and
// incoming_call (and on into routing). The input is lines: switches (the
// first byte's bits: 1 from the trunk, 2 over the loopback trunk, 4 the
// domain screens SPAM, 8 anonymous callers are rewritten, 16 the caller
// lookup runs on a provider, 32 the connection is a WebSocket, 64 the
// extension's use is "app"), then From, To, the called URI, P-Asserted-
// Identity, P-Preferred-Identity, Diversion, Replaces, the Call-ID, and
// History-Info entries (one per remaining line).
//
// One domain with extensions 201 and 202 (a call of 202 is up, so a
// Replaces can name it), a second domain with a call of its own, a trunk
// that sends calls to 201, and address-book entries are made once; every
// run starts from the same rows. Everything stays in memory, and what the
// control half posts to the server half is dropped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "call/call_request.h"
#include "call/call_timers.h"
#include "call/neighbours.h"
#include "call/routing/incoming.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/connection_table.h"
#include "fuzz_tables.h"

namespace incoming_call_fuzz_cpp {

using namespace pbx;

namespace {

int switches = 0;
shared_string rewrite_pattern("anonymousXXX");

shared_string settings(int index)
{
    switch (index) {
    case setting_fill_chars: return shared_string(". -()/");
    case setting_rewrite_anonymous: return switches & 8 ? rewrite_pattern : shared_string();
    case setting_spam_provider: return switches & 16 ? shared_string("lookup") : shared_string("adrbook");
    default: return shared_string();
    }
}

void set(table& t, int32_t row, const char* column, const shared_string& value)
{
    t.set(row, shared_string(column), value, false, false);
}

int32_t account(int32_t domain, const char* name)
{
    const int32_t row = tables::extensions.create(false);
    const int32_t a = tables::users.create(false);
    set(tables::users, a, "type", "extensions");
    set(tables::users, a, "id", shared_string(row));
    set(tables::users, a, "domain", shared_string(domain));
    const int32_t alias = tables::user_alias.create(false);
    set(tables::user_alias, alias, "user", shared_string(a));
    set(tables::user_alias, alias, "domain", shared_string(domain));
    set(tables::user_alias, alias, "name", name);
    set(tables::users, a, "alias", shared_string(alias));
    return a;
}

// A call object of the domain with one leg of that Call-ID.
void call_with_leg(int32_t domain, const char* call_id, int32_t extension)
{
    const int32_t call = tables::cobjs.create(false);
    set(tables::cobjs, call, "domain", shared_string(domain));
    set(tables::cobjs, call, "id", call_id);
    const int32_t leg = tables::legs.create(false);
    set(tables::legs, leg, "ref", shared_string(call));
    set(tables::legs, leg, "domain", shared_string(domain));
    set(tables::legs, leg, "cid", call_id);
    set(tables::legs, leg, "ext", shared_string(extension));
    set(tables::legs, leg, "state", "talking");
}

struct world {
    int32_t a = 0, b = 0, e201 = 0, e202 = 0, trunk = 0, websocket = 0;

    world()
    {
        fuzz_tables::define_catalogue_columns();
        for (const table_definition& t : table_catalogue)
            if (t.plain)
                t.plain->persistent = false;
        ctrl_read_registry = settings;
        // What goes to the server half is dropped when the queue drains.
        bus_handlers.to_server = {};
        // The lookup script takes every other caller.
        call_neighbours.jsLookup = [](int32_t, const call_request&, const shared_string&, const shared_string&,
                                      const shared_string&, const shared_string& from_number,
                                      const shared_string&, const shared_string&) {
            return from_number.length() % 2 == 0;
        };
        websocket = create_connection().id;
        find_connection(websocket)->kind = connection_websocket;
    }

    void reset()
    {
        for (table* t : {&tables::domains, &tables::domain_alias, &tables::users, &tables::user_alias,
                         &tables::extensions, &tables::trunks, &tables::adrbook, &tables::cobjs, &tables::legs})
            t->clear();
        a = domain("a.example.com");
        b = domain("b.example.com");
        e201 = account(a, "201");
        e202 = account(a, "202");
        set(tables::extensions, tables::users.get(e201, "id").to_int(), "euse", switches & 64 ? "app" : "");
        set(tables::domains, a, "spamreject", switches & 4 ? "true" : "");
        trunk = tables::trunks.create(false);
        set(tables::trunks, trunk, "domain", shared_string(a));
        set(tables::trunks, trunk, "dial_extension", "201");
        set(tables::trunks, trunk, "from_source", "pai");
        const int32_t entry = tables::adrbook.create(false);
        set(tables::adrbook, entry, "domain", shared_string(a));
        set(tables::adrbook, entry, "number", "+14155550111");
        set(tables::adrbook, entry, "type", "white");
        set(tables::adrbook, entry, "first", "Ada");
        call_with_leg(a, "up-in-a", e202);
        call_with_leg(b, "up-in-b", 0);
    }

    static int32_t domain(const char* name)
    {
        const int32_t d = tables::domains.create(false);
        set(tables::domains, d, "name", name);
        set(tables::domains, d, "country_code", "1");
        set(tables::domains, d, "area_code", "415");
        set(tables::domains, d, "outbound_chars", "9");
        const int32_t alias = tables::domain_alias.create(false);
        set(tables::domain_alias, alias, "domain", shared_string(d));
        set(tables::domain_alias, alias, "name", name);
        return d;
    }
};

void drain_server_queue()
{
    srv_run_mutex.lock("fuzz", 1);
    pbxsrv_soap();
    srv_run_mutex.unlock("fuzz", 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static world w;
    const char* bytes = reinterpret_cast<const char*>(data);
    std::vector<shared_string> lines;
    size_t start = 0;
    while (start < size && lines.size() < 40) {
        size_t end = start;
        while (end < size && bytes[end] != '\n')
            ++end;
        lines.emplace_back(bytes + start, int(end - start));
        start = end + 1;
    }
    auto line = [&](size_t i) { return i < lines.size() ? lines[i] : shared_string(); };
    switches = line(0).at(0);
    w.reset();

    call_request request;
    request.port = shared_string("3");
    request.trunk = switches & 2 ? shared_string("lo") : switches & 1 ? shared_string(w.trunk) : shared_string();
    request.from = name_addr::from_text(line(1));
    request.to = name_addr::from_text(line(2));
    request.called_uri = sip_uri::from_text(line(3));
    request.pai = line(4);
    request.ppi = line(5);
    request.diversion = name_addr::from_text(line(6));
    request.replaces = line(7);
    request.call_id = line(8);
    for (size_t i = 9; i < lines.size(); ++i)
        request.history.push_back(lines[i]);
    const std::string websocket = "tcp:" + std::to_string(w.websocket);
    request.connection = switches & 32 ? shared_string(websocket.data(), int(websocket.size())) : line(8).left(12);

    call_request first = request;
    authenticate_call(first);
    incoming_call(request);

    // A call of one domain never takes over the other domain's call.
    const shared_string b_call_leg = tables::legs.get(tables::legs.find(shared_string("cid"), "up-in-b"), "ref");
    if (tables::cobjs.get(b_call_leg.to_int(), "domain").to_int() != w.b)
        __builtin_trap();

    drain_server_queue();
    cancel_all_call_timers();
    return 0;
}

} // namespace incoming_call_fuzz_cpp
