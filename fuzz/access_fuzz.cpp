// The access tests of the REST API on any Authorization header value and
// any session, and the masking of logged bodies on any body. The first byte
// picks the peer address and the session's access type; the rest up to the
// first line feed is the header value, what follows it the body.
//
// Never a crash; may_edit_trunks sends exactly one answer when it refuses and
// nothing when it admits; masking a masked body changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings_reader.h"
#include "crypto/hash.h"
#include "fuzz_tables.h"
#include "net/tcp_socket.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/request_log.h"
#include "web/web_logins.h"
#include "web/web_session.h"

namespace access_fuzz_cpp {

using namespace pbx;

namespace {

// Row ids that set_up fills in once and the inputs only read. They tie the rows together: the
// extension and the group both belong to the domain.
int32_t domain = 0;
int32_t extension = 0;
int32_t group = 0;

shared_string settings(int index)
{
    // The administrator's password is held as the hex MD5 of its text, while the rows in set_up
    // hold theirs as plain text.
    if (index == setting_pw_pass)
        return md5_hex(shared_string("admin-pw"));
    if (index == setting_pw_adr)
        return shared_string("198.51.100.0/24 localhost");
    return default_settings_reader(index);
}

// Rows are added in dependency order, because each add_row returns the id that later rows store:
// the extensions row goes into the users row, and that into the alias.
void set_up()
{
    fuzz_tables::define_catalogue_columns();
    ctrl_read_registry = settings;
    domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
    const int32_t ext_row = fuzz_tables::add_row(tables::extensions, {{"web_pass", "alice-pw"}});
    extension = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                     {"type", "extensions"},
                                                     {"id", shared_string(ext_row)}});
    fuzz_tables::add_row(tables::user_alias,
                         {{"user", shared_string(extension)}, {"domain", shared_string(domain)}, {"name", "40"}});
    // The group's agent list names 40, the alias given to the extension above, so is_acd_member
    // has a pair to find.
    const int32_t acd_row = fuzz_tables::add_row(tables::acds, {{"all_agents", "40 *"}});
    group = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                 {"type", "acds"},
                                                 {"id", shared_string(acd_row)}});
    fuzz_tables::add_row(tables::admins, {{"name", "sysadm"}, {"password", "sys-pw"}, {"adr", "192.0.2.0/24"}});
    fuzz_tables::add_row(tables::admins,
                         {{"name", "domadm"}, {"domain", shared_string(domain)}, {"password", "dom-pw"}});
    fuzz_tables::add_row(tables::admins, {{"name", "empty"}, {"password", ""}});
}

const char* const remotes[] = {"\x7f\x00\x00\x01", "\xc0\x00\x02\x0a", "\xc6\x33\x64\x05",
                               "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs set_up on the first input only; the tables then stay for the
    // whole process.
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Without a line feed, find gives npos: substr then takes the whole input as the value, and
    // the body is empty.
    const size_t line_end = input.find('\n');
    const std::string value = input.substr(0, line_end);
    const std::string body = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);

    http_request c;
    auto* record = new tcp_socket;
    record->references = 1;
    const int r = data[0] & 3;
    record->remote = address_port(shared_string(remotes[r], r == 3 ? 16 : 4), 40000);
    c.socket.record = record;
    c.version = "HTTP/1.1";
    c.headers = "GET /rest/system/config HTTP/1.1\r\nAuthorization: ";
    c.headers.append(shared_string(value.data(), int(value.size())));
    c.headers.append("\r\n");
    // The shift keeps all six upper bits, so the flags 0x40 and 0x80 also sway the type. Byte 0x86
    // gives peer 2, 33 % 6 = type 3, and a session with the real domain.
    const int type = (data[0] >> 2) % 6; // 5: no session at all
    if (type < 5) {
        web_session& s = find_or_create_session(shared_string("fuzzsessionaaaaaaaaa"));
        s.type = type;
        s.set("domain", shared_string((data[0] & 0x80) ? domain : 0));
        s.set("id", shared_string(extension));
        c.set_session(shared_string("fuzzsessionaaaaaaaaa"));
    }

    // The results of these calls are dropped: any answer is acceptable, and only a crash counts.
    is_system_admin(c);
    is_main_admin(c, (data[0] & 0x40) != 0);
    is_domain_admin(c, domain);
    is_user(c, extension);
    is_user(c, group);
    is_acd_member(c, extension, group);
    client_address_in(c, shared_string(value.data(), int(value.size())));

    // Read after the tests above, so that only an answer sent by may_edit_trunks enters the
    // difference.
    const uint64_t before = c.send_count;
    const bool admitted = may_edit_trunks(c, domain);
    if (c.send_count - before != (admitted ? 0u : 1u))
        std::abort();

    const shared_string b(body.data(), int(body.size()));
    const shared_string masked = redact_logged_body(b);
    if (!redact_logged_body(masked).equals(masked))
        std::abort();
    rest_body_for_log(shared_string(value.data(), int(value.size())), b);

    // Sessions would otherwise outlive the input and make a later result depend on earlier ones.
    session_map.clear();
    return 0;
}

} // namespace access_fuzz_cpp
