// The session resource on any body: the first byte picks the method, the
// session's access type and the peer; the rest is the body of the request
// (for the last method value, the token service's answer to a waiting
// sign-in instead).
//
// Never a crash; every request is answered exactly once (a Google sign-in
// action is left out: it waits for the outside service).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/settings_reader.h"
#include "crypto/hash.h"
#include "fuzz_tables.h"
#include "net/tcp_socket.h"
#include "net/web_client.h"
#include "rest/session/oauth_login.h"
#include "rest/session/session_resource.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace session_resource_fuzz_cpp {

using namespace pbx;

namespace {

int32_t domain = 0;
int32_t extension = 0;

shared_string settings(int index)
{
    if (index == setting_pw_pass)
        return md5_hex(shared_string("admin-pw"));
    return default_settings_reader(index);
}

void set_up()
{
    // The app logins record their sessions in the working folder.
    char folder[] = "/tmp/session_resource_fuzz.XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0)
        std::abort();
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = settings;
    domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}, {"google_signin_id", "app-1"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
    const int32_t ext_row = fuzz_tables::add_row(tables::extensions, {{"web_pass", "alice-pw"}});
    extension = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                     {"type", "extensions"},
                                                     {"id", shared_string(ext_row)}});
    fuzz_tables::add_row(tables::user_alias,
                         {{"user", shared_string(extension)}, {"domain", shared_string(domain)}, {"name", "40"}});
    fuzz_tables::add_row(tables::admins, {{"name", "sysadm"}, {"password", "sys-pw"}});
    fuzz_tables::add_row(tables::admins, {{"name", "domadm"},
                                          {"domain", shared_string(domain)},
                                          {"password", "dom-pw"},
                                          {"email", "boss@pbx.test"}});
}

const char* const methods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "POST", "PUT", "TOKEN"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* method = methods[data[0] & 7];
    if (body.find("google") != std::string::npos && std::string(method) != "TOKEN")
        return 0;

    http_request& c = create_connection();
    const int32_t id = c.id;
    auto* record = new tcp_socket;
    record->references = 1;
    record->remote = address_port(shared_string((data[0] & 0x80) ? "\x7f\x00\x00\x01" : "\xc0\x00\x02\x0a", 4), 40000);
    c.socket.record = record;
    c.version = "HTTP/1.1";
    c.headers = "POST /rest/system/session HTTP/1.1\r\nUser-Agent: fuzz\r\n";
    const int type = (data[0] >> 3) % 6; // 5: no session at all
    if (type < 5) {
        web_session& s = find_or_create_session(shared_string("fuzzsessionaaaaaaaaa"));
        s.type = type;
        s.set("domain", shared_string((data[0] & 0x40) ? domain : 0));
        s.set("login_domain", shared_string(domain));
        s.set("id", shared_string(extension));
        c.set_session(shared_string("fuzzsessionaaaaaaaaa"));
    }

    const shared_string b(body.data(), int(body.size()));
    const uint64_t before = c.send_count;
    if (std::string(method) == "TOKEN")
        oauth_login_callback(shared_string(id), shared_string(), shared_string(), 200, b, header_list());
    else
        rest_system_session(c, shared_string(method), b, shared_string("pbx.test"));
    if (c.send_count - before != 1u)
        std::abort();

    delete_connection(id);
    session_map.clear();
    login_tickets.clear();
    return 0;
}

} // namespace session_resource_fuzz_cpp
