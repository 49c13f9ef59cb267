// The bodies and queries of the registration, phone, check-sync, button and
// generated-file resources on any input. The first byte picks the resource
// (low three bits) and the caller (high bit: a system administrator, else
// the user of extension 40); the rest is the body or the query.
//
// Never a crash; every request is answered exactly once; a registration
// record is stored only with a contact and an event that cannot add a line
// to a NOTIFY.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings_reader.h"
#include "fuzz_tables.h"
#include "rest_fuzz_request.h"
#include "rest/domain/check_sync.h"
#include "rest/domain/generated_files.h"
#include "rest/domain/phones_resource.h"
#include "rest/domain/registration_resources.h"
#include "rest/user/phone_buttons_resource.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace live_resources_fuzz_cpp {

using namespace pbx;

namespace {

int32_t domain = 0;
int32_t account = 0;

void set_up()
{
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = default_settings_reader;
    domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
    const int32_t row = fuzz_tables::add_row(tables::extensions, {{"euse", ""}});
    account = fuzz_tables::add_row(
        tables::users, {{"domain", shared_string(domain)}, {"type", "extensions"}, {"id", shared_string(row)}});
    const int32_t alias = fuzz_tables::add_row(
        tables::user_alias, {{"user", shared_string(account)}, {"domain", shared_string(domain)}, {"name", "40"}});
    tables::users.set(account, "alias", shared_string(alias), false, false);
}

// The phones and registrations the requests may name, made again for every
// input so that one input's removals do not starve the next.
void add_rows()
{
    tables::macs.clear();
    tables::registrations.clear();
    tables::fcmregs.clear();
    fuzz_tables::add_row(tables::macs, {{"adr", "0004F2000001"}, {"domain", shared_string(domain)},
                                        {"user", shared_string(account)}});
    fuzz_tables::add_row(tables::registrations, {{"domain", shared_string(domain)}, {"fuser", shared_string(account)},
                                                 {"tuser", shared_string(account)}, {"event", ""}});
    fuzz_tables::add_row(tables::fcmregs, {{"user", shared_string(account)}, {"token", "t"}});
}

bool has_line_break(const shared_string& text)
{
    for (char ch : view_of(text))
        if (ch == '\r' || ch == '\n')
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    add_rows();
    const shared_string input(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    http_request c;
    web_session& s = rest_fuzz::start_request(c, (data[0] & 0x80) ? session_system_admin : session_user, domain);
    s.set("id", shared_string(account));

    const shared_string post("POST"), get("GET"), del("DELETE"), empty;
    const uint64_t before = c.send_count;
    switch (data[0] & 7) {
    case 0: rest_user_registration(c, account, post, empty, input); break;
    case 1: rest_user_registration(c, account, del, input, empty); break;
    case 2: rest_domain_macs(c, domain, post, input, empty); break;
    case 3: rest_domain_macs(c, domain, get, empty, input); break;
    case 4: rest_user_buttons(c, account, post, input); break;
    case 5: rest_user_check_sync(c, account, get, input); break;
    case 6: rest_user_generated(c, account, get, input); break;
    default: rest_user_reghist(c, account, get, input); break;
    }
    if (c.send_count - before != 1u)
        std::abort();
    for (int32_t row = tables::registrations.first(); row > 0; row = tables::registrations.next(row))
        if (has_line_break(tables::registrations.get(row, "contact")) ||
            has_line_break(tables::registrations.get(row, "event")))
            std::abort();
    session_map.clear();
    return 0;
}

} // namespace live_resources_fuzz_cpp
