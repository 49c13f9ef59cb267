// The SOAP request dispatcher on arbitrary request bodies: the first byte
// picks the requester's access type and whether the web interface names
// one operation ("MakeCall"); the rest is the body. A domain with two
// extensions, a conference room, a call and a trunk stand in the tables;
// every run starts from them again.
#include <cstddef>
#include <cstdint>

#include "apps/flags/scheduled_calls.h"
#include "cti/soap/soap_dispatch.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "web/web_session.h"

namespace soap_dispatch_fuzz_cpp {

using namespace pbx;

namespace {

// Rebuilds the same starting state before each input, so that what one request created or deleted
// cannot change how the next one behaves.
void soap_dispatch_fuzz_reset()
{
    // Planned calls are not table rows, so clearing the tables would leave those of an earlier
    // input behind.
    for (const auto& entry : scheduled_calls_list())
        scheduled_calls_remove(entry.second.account, entry.second.kind, entry.second.extra.to_int());
    // Entries without a plain table are skipped. The column definitions are made only once per
    // process, so the clearing has to leave them usable.
    for (const table_definition& t : table_catalogue)
        if (t.plain)
            t.plain->clear();
    const int32_t domain = fuzz_tables::add_row(tables::domains, {{"name", "dom.example"}, {"credit", "1.5"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "dom.example"}});
    struct soap_dispatch_fuzz_account {
        const char* name;
        const char* type;
        table* rows;
    };
    // The type text must match the table that gets the row: "800" has its row in conferences and a
    // users row of type "conferences" whose id is that row.
    const soap_dispatch_fuzz_account accounts[] = {
        {"41", "extensions", &tables::extensions},
        {"42", "extensions", &tables::extensions},
        {"800", "conferences", &tables::conferences},
    };
    for (const soap_dispatch_fuzz_account& a : accounts) {
        const int32_t row = fuzz_tables::add_row(*a.rows, {});
        const int32_t account = fuzz_tables::add_row(
            tables::users, {{"domain", shared_string(domain)}, {"type", a.type}, {"id", shared_string(row)}});
        // The account and its alias refer to each other, so the users row is made first without an
        // alias and completed once the alias row number is known.
        const int32_t alias = fuzz_tables::add_row(
            tables::user_alias, {{"user", shared_string(account)}, {"domain", shared_string(domain)}, {"name", a.name}});
        tables::users.set(account, shared_string("alias"), shared_string(alias), false, false);
    }
    // Both legs join the call through ref; only port-1 carries an ext.
    const int32_t call = fuzz_tables::add_row(tables::cobjs, {{"id", "call-1"}, {"domain", shared_string(domain)}});
    fuzz_tables::add_row(tables::legs, {{"ref", shared_string(call)}, {"id", "port-1"}, {"ext", "1"}});
    fuzz_tables::add_row(tables::legs, {{"ref", shared_string(call)}, {"id", "port-2"}});
    fuzz_tables::add_row(tables::trunks, {{"domain", shared_string(domain)}, {"name", "out"}});
    fuzz_tables::add_row(tables::dial_plan, {{"domain", shared_string(domain)}, {"name", "plan"}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool defined = false;
    if (!defined) {
        fuzz_tables::define_catalogue_columns();
        defined = true;
    }
    // The first byte is needed as selector, and size - 1 below would wrap around at zero.
    if (size == 0)
        return 0;
    soap_dispatch_fuzz_reset();
    web_session session;
    // One byte drives both choices: 0x82 (130) gives type 0 with "MakeCall", 0x02 gives type 2
    // with an empty name.
    session.type = data[0] % 5;
    session.set("domain", shared_string("1"));
    session.set("user", shared_string("1"));
    const shared_string only(data[0] & 0x80 ? "MakeCall" : "");
    int status = 200;
    shared_string reason, answer;
    // The outputs are not checked; a run fails only if the dispatcher itself crashes or hangs.
    soap_process_request(session, shared_string(reinterpret_cast<const char*>(data + 1), int(size - 1)), only, status,
                         reason, answer);
    return 0;
}

} // namespace soap_dispatch_fuzz_cpp
