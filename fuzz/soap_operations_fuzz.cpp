// The SOAP operations on arbitrary operation content: the first byte picks
// the operation of the table, the rest is the content of its element. A
// domain with two extensions, a call and a trunk stand in the tables; every
// run starts from them again. The request reader and the masking of the
// logged copy also get the raw bytes.
#include <cstddef>
#include <cstdint>

#include "apps/flags/scheduled_calls.h"
#include "cti/soap/soap_operations.h"
#include "cti/soap/soap_request.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "web/web_session.h"

namespace soap_operations_fuzz_cpp {

using namespace pbx;

namespace {

void soap_fuzz_reset()
{
    // The conference operations plan dial-outs, which live outside the tables.
    for (const auto& entry : scheduled_calls_list())
        scheduled_calls_remove(entry.second.account, entry.second.kind, entry.second.extra.to_int());
    for (const table_definition& t : table_catalogue)
        if (t.plain)
            t.plain->clear();
    const int32_t domain = fuzz_tables::add_row(tables::domains, {{"name", "dom.example"}, {"code_pickup", "*87"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "dom.example"}});
    for (const char* name : {"41", "42"}) {
        const int32_t row = fuzz_tables::add_row(tables::extensions, {{"password", "pw"}});
        const int32_t account = fuzz_tables::add_row(
            tables::users, {{"domain", shared_string(domain)}, {"type", "extensions"}, {"id", shared_string(row)}});
        const int32_t alias = fuzz_tables::add_row(
            tables::user_alias, {{"user", shared_string(account)}, {"domain", shared_string(domain)}, {"name", name}});
        tables::users.set(account, shared_string("alias"), shared_string(alias), false, false);
        fuzz_tables::add_row(tables::registrations,
                             {{"fuser", shared_string(account)}, {"domain", shared_string(domain)}, {"contact", "<x>"}});
    }
    const int32_t call = fuzz_tables::add_row(tables::cobjs, {{"id", "call-1"}, {"domain", shared_string(domain)}});
    fuzz_tables::add_row(tables::legs, {{"ref", shared_string(call)}, {"cid", "cid-41"}, {"ext", "1"}});
    fuzz_tables::add_row(tables::legs, {{"ref", shared_string(call)}, {"cid", "cid-42"}, {"ext", "2"}});
    fuzz_tables::add_row(tables::trunks, {{"domain", shared_string(domain)}, {"name", "out"}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool defined = false;
    if (!defined) {
        fuzz_tables::define_catalogue_columns();
        defined = true;
    }
    soap_fuzz_reset();
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    soap_elements(text);
    soap_mask_secrets(text);
    if (size == 0)
        return 0;
    const soap_operation_row& row = soap_operation_table[data[0] % soap_operation_count];
    web_session session;
    session.type = data[0] / soap_operation_count % 2 ? session_user : session_builtin_admin;
    session.set("domain", shared_string("1"));
    session.set("user", shared_string("1"));
    soap_call call{session, 1, text.substr_from(1)};
    row.operation(call);
    return 0;
}

} // namespace soap_operations_fuzz_cpp
