// The call events of a leg as the server half reports them: responses with
// their Contact, DTMF texts, ends of playback and hangups with their
// statistics, on a call of any type whose From and To and music-on-hold keys
// come from the input too. The input is six fields separated by line feeds:
// the call's type, the reference the events name, the event text (Contact,
// DTMF, statistics), the call's From, its To, and the keys' action and
// argument (the rest, split at the first blank).
//
// The music-on-hold "http" key expands its template through the template
// service; here that service checks that every value taken from the call is
// URL-encoded and gives back an empty URL, so no request leaves the process.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "call/call_events.h"
#include "call/call_timers.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/webclient_connection.h"

namespace call_events_fuzz_cpp {

using namespace pbx;

namespace {

void define(table& t, const char* name)
{
    t.clear();
    t.directory = shared_string();
    t.persistent = false;
    for (const table_definition& def : table_catalogue)
        if (std::strcmp(def.name, name) == 0)
            for (int32_t c = 0; c < def.column_count; ++c)
                t.add_column(shared_string(def.columns[c].name), def.columns[c].indexed, def.columns[c].encrypted);
}

bool url_safe(const shared_string& value)
{
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '+' || c == '%'))
            return false;
    }
    return true;
}

shared_string check_variables(const shared_string&, const variable_list& variables)
{
    for (const auto& [name, value] : variables)
        if ((name.equals("cnam") || name.equals("from") || name.equals("to") || name.equals("remote") ||
             name.equals("local")) &&
            !url_safe(value))
            __builtin_trap();
    return shared_string();
}

struct tables_once {
    int32_t domain;
    tables_once()
    {
        call_neighbours.substitute_variables = check_variables;
        define(tables::cobjs, "cobjs");
        define(tables::legs, "legs");
        define(tables::domains, "domains");
        define(tables::mohs, "mohs");
        define(tables::users, "users");
        define(tables::extensions, "extensions");
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.org", false, false);
        tables::domains.set(domain, "record_start", "*1", false, false);
        tables::domains.set(domain, "record_end", "##", false, false);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tables_once once;
    const char* bytes = reinterpret_cast<const char*>(data);
    shared_string fields[6];
    size_t start = 0;
    for (int f = 0; f < 6; ++f) {
        size_t end = start;
        while (end < size && (f == 5 || bytes[end] != '\n'))
            ++end;
        fields[f] = shared_string(bytes + start, int(end - start));
        start = end < size ? end + 1 : size;
    }
    const shared_string& port = fields[1];
    const shared_string& event_text = fields[2];

    tables::cobjs.clear();
    tables::legs.clear();
    tables::mohs.clear();
    cancel_all_call_timers();
    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, "type", fields[0], false, false);
    tables::cobjs.set(call, "domain", shared_string(once.domain), false, false);
    tables::cobjs.set(call, "from", fields[3], false, false);
    tables::cobjs.set(call, "to", fields[4], false, false);
    tables::cobjs.set(call, "dtmf", "true", false, false);
    const int32_t moh = tables::mohs.create(false);
    const shared_string action = fields[5].field(0, ' ');
    const shared_string argument = fields[5].rest(1, ' ');
    for (const char* key : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "s", "p"}) {
        tables::mohs.set(moh, shared_string((std::string("act") + key).c_str()), action, false, false);
        tables::mohs.set(moh, shared_string((std::string("key") + key).c_str()), argument, false, false);
    }
    int32_t legs[2];
    const char* ports[2] = {"10", "11"};
    for (int i = 0; i < 2; ++i) {
        legs[i] = tables::legs.create(false);
        tables::legs.set(legs[i], "ref", shared_string(call), false, false);
        tables::legs.set(legs[i], "id", ports[i], false, false);
        tables::legs.set(legs[i], "moh", shared_string(moh), false, false);
        tables::legs.set(legs[i], "cell_leg", "true", false, false);
    }
    tables::cobjs.set(call, "leg", shared_string(legs[0]), false, false);

    leg_event event;
    event.port = port;
    event.contact = event_text;
    event.reason = event_text;
    for (int32_t code : {100, 183, 200, 486}) {
        event.code = code;
        handle_leg_response(event);
    }
    handle_dtmf(port, event_text);
    handle_dtmf(port, event_text);
    // The history ends with the last DTMF as "text:seconds.milliseconds".
    const int32_t leg = port.empty() ? 0 : tables::legs.find("id", port);
    if (leg != 0) {
        const shared_string history = tables::legs.get(leg, "dtmfhist");
        const int32_t tail = event_text.length() + 6; // ":" seconds "." three digits
        if (history.length() < tail || history.at(history.length() - 4) != '.')
            __builtin_trap();
    }
    handle_eof(port);
    handle_hangup(port, event_text);
    if (leg != 0 && tables::legs.exists(leg))
        __builtin_trap();

    webclient_connections.clear();
    webclient_request_counts.clear();
    return 0;
}

} // namespace call_events_fuzz_cpp
