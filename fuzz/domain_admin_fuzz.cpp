// The JSON bodies and path names of the domain administration resources on
// any input: the domain and account settings changes, account creation
// with its limit count (JSON and CSV), actions on selected rows and the
// dashboard counts. The first byte picks the resource and whether the
// caller is a system or a domain administrator; the rest up to the first
// line feed is the path name, what follows it the body.
//
// Never a crash; every request is answered exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings_reader.h"
#include "fuzz_tables.h"
#include "rest_fuzz_request.h"
#include "rest/domain/account_admin.h"
#include "rest/domain/account_lists.h"
#include "rest/domain/account_settings_resource.h"
#include "rest/domain/domain_settings_resource.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace domain_admin_fuzz_cpp {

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

void set_up()
{
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = default_settings_reader;
    domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}, {"max_hunts", "3"}, {"max_extensions", "5"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
    add_account("extensions", &tables::extensions, "40");
    add_account("extensions", &tables::extensions, "41");
    add_account("hunts", &tables::hunts, "70");
    add_account("srvflags", &tables::srvflags, "90");
    add_account("conferences", &tables::conferences, "77");
    fuzz_tables::add_row(tables::trunks, {{"domain", shared_string(domain)}});
    fuzz_tables::add_row(tables::dial_plan, {{"domain", shared_string(domain)}, {"name", "Plan"}});
    fuzz_tables::add_row(tables::admins, {{"name", "domadm"}, {"domain", shared_string(domain)}, {"password", "x"}});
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
    web_session& s = rest_fuzz::start_request(c, (data[0] & 0x80) ? session_system_admin : session_domain_admin,
                                              domain);
    s.set("login_admin", "domadm");

    const shared_string post("POST"), get("GET");
    const uint64_t before = c.send_count;
    switch (data[0] & 7) {
    case 0: rest_domain_settings(c, domain, post, body); break;
    case 1: rest_domain_user_settings(c, domain, post, body, name.empty() ? shared_string("40") : name); break;
    case 2: rest_domain_addacc(c, domain, post, body, name); break;
    case 3: rest_domain_domain_action(c, domain, post, body); break;
    case 4: rest_domain_status(c, domain, get, body, name); break;
    case 5: rest_domain_user_settings(c, domain, get, body, name); break;
    case 6: rest_domain_extensions(c, domain, get, body); break;
    default: rest_domain_users(c, domain, get, body); break;
    }
    if (c.send_count - before != 1u)
        std::abort();
    session_map.clear();
    return 0;
}

} // namespace domain_admin_fuzz_cpp
