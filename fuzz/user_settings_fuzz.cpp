// The JSON body of the account user settings resource on any input, posted
// by the account's own user or by an administrator. The first byte picks
// the caller and the method; the rest is the body.
//
// Never a crash; every request is answered exactly once, a POST with "{}";
// a user never changes the account's type, domain or credit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings_reader.h"
#include "fuzz_tables.h"
#include "mail/groupware/carddav.h"
#include "rest/resources/user_settings_resource.h"
#include "rest_fuzz_request.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace user_settings_fuzz_cpp {

using namespace pbx;

namespace {

int32_t domain = 0;
int32_t account = 0;

void set_up()
{
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = default_settings_reader;
    domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}, {"anipolicy", "nanpa"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
    const int32_t row = fuzz_tables::add_row(tables::extensions, {{"first_name", "Ann"}});
    account = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                   {"type", "extensions"},
                                                   {"id", shared_string(row)},
                                                   {"credit", "10"}});
    const int32_t alias = fuzz_tables::add_row(
        tables::user_alias, {{"user", shared_string(account)}, {"domain", shared_string(domain)}, {"name", "40"}});
    tables::users.set(account, "alias", shared_string(alias), false, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string body(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const bool user = (data[0] & 1) == 0;

    http_request c;
    web_session& s = rest_fuzz::start_request(c, user ? session_user : session_domain_admin, domain);
    if (user)
        s.set("id", shared_string(account));

    static const char* const methods[] = {"POST", "PUT", "GET", "DELETE"};
    const shared_string method(methods[(data[0] >> 1) & 3]);
    const uint64_t before = c.send_count;
    rest_user_settings(c, domain, account, method, body);
    if (c.send_count - before != 1u)
        std::abort();
    if (!tables::users.get(account, "type").equals("extensions") ||
        tables::users.get(account, "domain").to_int() != domain || !tables::users.get(account, "credit").equals("10"))
        std::abort();
    carddav_records.clear();
    session_map.clear();
    return 0;
}

} // namespace user_settings_fuzz_cpp
