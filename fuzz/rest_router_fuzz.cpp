// Requests through the REST router: method, path, query, body and the
// Authorization header are any bytes (Base64 that does not decode, no
// colon, values of 100 KB), with or without a session of any access type.
// The schema lives in memory with one domain, its extension 40 with a web
// password, an agent group, the main administrator's password and one
// administrator row. Every resource handler is a recorder that asks the
// access tests the resources ask.
//
// Input: pieces between the bytes 0xff 0xfe: a control piece (byte 0: the
// session's access type, 5 or more none; byte 1 bit 0: the Authorization
// value is repeated up to 100 KB), then method, path, query, body and the
// Authorization value.
//
// Checked on every request: exactly one answer; an access test passes
// with credentials only when their decoded text holds a right name and
// password, and without credentials only for a session of a type that
// may.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/encoding.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/neighbours.h"
#include "rest/resources.h"
#include "rest/router.h"
#include "web/http_request.h"
#include "web/web_logins.h"
#include "web/web_session.h"

#include "fuzz_reads.h"
#include "fuzz_tables.h"

#include "fuzz_check.h"

namespace rest_router_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

const char* const main_password = "main-secret";

shared_string read_setting(int index)
{
    if (index == setting_pw_user)
        return shared_string("admin");
    if (index == setting_pw_pass)
        return shared_string(main_password);
    return default_settings_reader(index);
}

struct rows {
    int32_t domain = 0;
    int32_t ext = 0;
    int32_t acd = 0;
    rows()
    {
        using fuzz_tables::add_row;
        fuzz_tables::define_catalogue_columns();
        domain = add_row(tables::domains, {{"name", "pbx.test"}});
        add_row(tables::domain_alias, {{"domain", shared_string(domain)}, {"name", "pbx.test"}});
        const int32_t row = add_row(tables::extensions, {{"web_pass", "ext-secret"}});
        ext = account("40", "extensions", row);
        acd = account("acd", "acds", 0);
        add_row(tables::admins, {{"name", "root"}, {"password", "root-secret"}});
    }
    int32_t account(const char* name, const char* type, int32_t row)
    {
        const int32_t id = fuzz_tables::add_row(
            tables::users, {{"type", type}, {"id", shared_string(row)}, {"domain", shared_string(domain)}});
        const int32_t alias = fuzz_tables::add_row(
            tables::user_alias, {{"user", shared_string(id)}, {"domain", shared_string(domain)}, {"name", name}});
        tables::users.set(id, "alias", shared_string(alias), false, false);
        return id;
    }
};

rows* schema = nullptr;
http_request* current = nullptr;

// The decoded credentials of an Authorization value: its second
// blank-separated field as Base64 (the scheme word is not examined).
shared_string decoded_credentials(const shared_string& authorization)
{
    return base64_decode(authorization.field(1, ' '));
}

// Whether the decoded credentials hold the name and the password at all:
// a test may pass with credentials only then.
bool holds(const shared_string& decoded, const char* user, const char* password)
{
    return decoded.find(user) >= 0 && decoded.find(password) >= 0;
}

shared_string authorization_of(const http_request& c)
{
    static const shared_string name("Authorization"), trim(" \t\r\n");
    return c.headers.get_parameter(name, ':', trim);
}

// The access tests of a handler: each that passes must have a reason.
void ask_access(http_request& c)
{
    const shared_string authorization = authorization_of(c);
    const shared_string decoded = decoded_credentials(authorization);
    const bool main_admin = holds(decoded, "admin", main_password);
    const bool row_admin = holds(decoded, "root", "root-secret");
    const bool extension = holds(decoded, "40", "ext-secret");
    const int type = c.get_session().type;
    const bool in_map = c.has_session();
    if (is_system_admin(c))
        check(authorization.empty() ? in_map && type <= session_system_admin : main_admin || row_admin);
    if (is_domain_admin(c, schema->domain))
        check(authorization.empty() ? in_map && type <= session_domain_admin : main_admin || row_admin);
    if (is_user(c, schema->ext))
        check(authorization.empty() ? in_map && type <= session_user : main_admin || row_admin || extension);
}

template <class... A>
void recorder(http_request& c, A...)
{
    check(&c == current);
    ask_access(c);
    c.send_rest_response(200, shared_string("Ok"), shared_string(), shared_string());
}

#define FUZZ_RECORD(table, member) table.member = [](http_request& c, auto... a) { recorder(c, a...); }

void install_recorders()
{
    rest_resource_handlers& h = rest_resources;
    FUZZ_RECORD(h, rest_cdrs);
    FUZZ_RECORD(h, rest_recs);
    FUZZ_RECORD(h, rest_image);
    FUZZ_RECORD(h, rest_moh);
    FUZZ_RECORD(h, rest_domain_settings);
    FUZZ_RECORD(h, rest_domain_user_settings);
    FUZZ_RECORD(h, rest_domain_wave);
    FUZZ_RECORD(h, rest_system_dict);
    FUZZ_RECORD(h, rest_system_help);
    FUZZ_RECORD(h, rest_system_translation);
    FUZZ_RECORD(h, rest_system_log);
    FUZZ_RECORD(h, rest_system_session);
    FUZZ_RECORD(h, rest_user_message);
    FUZZ_RECORD(h, rest_user_chat);
    FUZZ_RECORD(h, rest_acd_wave);
    rest_neighbours& n = rest_hooks;
    FUZZ_RECORD(n, rest_system_getip);
    FUZZ_RECORD(n, rest_domain_room);
    FUZZ_RECORD(n, rest_account_list);
    FUZZ_RECORD(n, rest_account_alias);
    FUZZ_RECORD(n, rest_user_settings);
    FUZZ_RECORD(n, rest_user_accounts);
    FUZZ_RECORD(n, rest_hunt_dial);
#undef FUZZ_RECORD
    n.send_queue_report = [](int32_t group, const shared_string&, int32_t periods, const shared_string&) {
        check(group == schema->acd && periods >= 1);
        check(is_domain_admin(*current, schema->domain));
    };
}

shared_string piece_or_empty(const std::vector<shared_string>& pieces, size_t i)
{
    return i < pieces.size() ? pieces[i] : shared_string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        ready = true;
        ctrl_read_registry = read_setting;
        schema = new rows;
        install_recorders();
    }
    std::vector<shared_string> pieces;
    fuzz_reads::for_each_read(data, data + size, [&](const shared_string& piece) {
        pieces.push_back(piece);
        return pieces.size() < 6;
    });
    const shared_string control = piece_or_empty(pieces, 0);
    shared_string authorization = piece_or_empty(pieces, 5);
    if ((control.at(1) & 1) && !authorization.empty()) {
        const shared_string unit = authorization;
        while (authorization.length() < 100 * 1024)
            authorization.append(unit);
    }

    http_request c;
    current = &c;
    c.version = shared_string("HTTP/1.1");
    c.headers = shared_string("Host: pbx.test\r\n");
    if (!authorization.empty()) {
        c.headers.append(shared_string("Authorization: "));
        c.headers.append(authorization);
        c.headers.append(shared_string("\r\n"));
    }
    const int type = uint8_t(control.at(0));
    if (type < 5) {
        static const shared_string id("fuzzsession000000001");
        session_map.clear();
        web_session& s = find_or_create_session(id);
        s.type = type;
        s.set("id", shared_string(schema->ext));
        s.set("domain", shared_string(schema->domain));
        s.origin = shared_string("http://pbx.test");
        c.session_id = id;
        c.domain = schema->domain;
        c.account = schema->ext;
    }
    const uint64_t before = c.send_count;
    rest_dispatch(c, piece_or_empty(pieces, 1), piece_or_empty(pieces, 2), piece_or_empty(pieces, 4),
                  shared_string("application/json"), shared_string("pbx.test"), piece_or_empty(pieces, 3));
    check(c.send_count == before + 1);
    ask_access(c);
    session_map.clear();
    current = nullptr;
    return 0;
}

} // namespace rest_router_fuzz_cpp
