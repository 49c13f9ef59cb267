// The bodies of the system administration resources on any input: a
// certificate POST (type, certificate chain and key as PEM or JSON Web
// Key) and the replacement of the system administrators. The first byte
// picks the resource; the rest is the body. The reload of the store from
// the compiled-in authorities takes nothing from the input and is left out.
//
// Never a crash; every request is answered exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json_value.h"
#include "core/settings_reader.h"
#include "fuzz_tables.h"
#include "rest_fuzz_request.h"
#include "rest/system/admin_resources.h"
#include "rest/system/certs_resource.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace system_certs_fuzz_cpp {

using namespace pbx;

namespace {

void set_up()
{
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = default_settings_reader;
    const int32_t domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}});
    fuzz_tables::add_row(tables::admins, {{"name", "domadm"}, {"domain", shared_string(domain)}, {"password", "x"}});
    fuzz_tables::add_row(tables::admins, {{"name", "sysadm"}, {"password", "y"}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string body(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    http_request c;
    rest_fuzz::start_request(c, session_builtin_admin, 0);
    const uint64_t before = c.send_count;
    switch (data[0] & 3) {
    case 0:
    case 1:
        if (json_value(body).get_string("type").equals("reload"))
            rest_system_certs(c, shared_string("GET"), shared_string(), shared_string());
        else
            rest_system_certs(c, shared_string("POST"), body, shared_string());
        break;
    case 2: rest_system_administrators(c, shared_string("PUT"), body); break;
    default: rest_system_certs(c, shared_string("GET"), shared_string(), shared_string("type=domain")); break;
    }
    if (c.send_count - before != 1u)
        std::abort();
    session_map.clear();
    // Stored certificates pile up over a run and slow every later listing:
    // start again from an empty table now and then.
    if (tables::certificates.size() > 64)
        for (int32_t row = tables::certificates.first(); row > 0; row = tables::certificates.first())
            tables::certificates.remove(row);
    return 0;
}

} // namespace system_certs_fuzz_cpp
