// The JSON bodies, queries and path names of the operator resources on any
// input: DIDs (system add and delete, domain assign), detected-phone
// assignment with its MAC texts, locations and their assignment, action
// URLs, hotel-room commands, and the lists of each. The first byte picks
// the resource and whether the caller is a system or a domain
// administrator; the rest up to the first line feed is the query or path
// name, what follows it the body.
//
// Never a crash; every request is answered exactly once. Every input starts
// from the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings_reader.h"
#include "fuzz_tables.h"
#include "rest/resources/did_resources.h"
#include "rest/resources/domain_info_resources.h"
#include "rest/resources/location_resources.h"
#include "rest/resources/prov_phones_resource.h"
#include "rest/resources/room_resource.h"
#include "rest_fuzz_request.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace operator_resources_fuzz_cpp {

using namespace pbx;

namespace {

int32_t domain = 0;

void add_account(const char* type, table* rows, const char* name)
{
    const int32_t row = rows ? fuzz_tables::add_row(*rows, {{"password", "Xk9#mQ2$vL7!pR4&"}}) : 0;
    const int32_t account = fuzz_tables::add_row(
        tables::users, {{"domain", shared_string(domain)}, {"type", type}, {"id", shared_string(row)}});
    const int32_t alias = fuzz_tables::add_row(
        tables::user_alias, {{"user", shared_string(account)}, {"domain", shared_string(domain)}, {"name", name}});
    tables::users.set(account, "alias", shared_string(alias), false, false);
}

// The rows every input starts from.
void add_rows()
{
    domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
    add_account("extensions", &tables::extensions, "40");
    add_account("extensions", &tables::extensions, "41");
    add_account("hunts", &tables::hunts, "70");
    fuzz_tables::add_row(tables::user_alias,
                         {{"user", "2"}, {"domain", shared_string(domain)}, {"name", "5550100"}, {"type", "did"}});
    fuzz_tables::add_row(tables::locations, {{"domain", shared_string(domain)}, {"name", "HQ"}});
    fuzz_tables::add_row(tables::dial_plan, {{"domain", shared_string(domain)}, {"name", "Plan"}});
}

// Every table back to the rows of add_rows, under the same ids: what one
// input adds (DIDs, locations, accounts) would make every later listing
// longer, and the run slower and slower.
void reset_tables()
{
    for (const table_definition& t : table_catalogue) {
        if (t.plain)
            t.plain->clear();
        else if (!t.indexed->row_ids.empty())
            t.indexed->remove_rows(t.indexed->row_ids);
    }
    add_rows();
}

void set_up()
{
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = default_settings_reader;
    add_rows();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t line_end = input.find('\n');
    const std::string name_text = input.substr(0, line_end);
    const std::string body_text = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
    const shared_string name(name_text.data(), int(name_text.size()));
    const shared_string body(body_text.data(), int(body_text.size()));

    http_request c;
    rest_fuzz::start_request(c, (data[0] & 0x80) ? session_system_admin : session_domain_admin, domain);

    const shared_string post("POST"), get("GET"), del("DELETE");
    const uint64_t before = c.send_count;
    switch (data[0] & 15) {
    case 0: rest_system_did(c, post, body); break;
    case 1: rest_domain_did(c, domain, post, body); break;
    case 2: rest_system_prov_phones(c, post, body); break;
    case 3: rest_domain_locations(c, domain, post, body, name); break;
    case 4: rest_domain_locations(c, domain, del, body, name); break;
    case 5: rest_domain_location(c, domain, post, body); break;
    case 6: rest_domain_actionurl_settings(c, domain, post, body); break;
    case 7: {
        // Every command but the check-out, which resets the room's files.
        const size_t slash = name_text.find('/');
        const std::string command = slash == std::string::npos ? "checkin" : name_text.substr(slash + 1);
        const std::string room = name_text.substr(0, slash);
        rest_domain_room(c, domain, post, body, shared_string(room.data(), int(room.size())),
                         command == "checkout" ? shared_string("checkin")
                                               : shared_string(command.data(), int(command.size())));
        break;
    }
    case 8: rest_system_did(c, get, body); break;
    case 9: rest_domain_did(c, domain, get, body); break;
    case 10: rest_system_prov_phones(c, get, body); break;
    case 11: rest_domain_locations(c, domain, get, body, name); break;
    case 12: rest_domain_location(c, domain, get, body); break;
    case 13: rest_domain_actionurl_settings(c, domain, get, body); break;
    case 14: rest_system_domaininfo(c, get, body); break;
    default: rest_system_getip(c, get, name, name, body); break;
    }
    if (c.send_count - before != 1u)
        std::abort();
    session_map.clear();
    reset_tables();
    return 0;
}

} // namespace operator_resources_fuzz_cpp
