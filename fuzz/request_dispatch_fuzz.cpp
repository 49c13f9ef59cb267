// HTTP requests from a peer through request dispatch, in several reads on
// one connection: the request line and header block, the session cookie,
// the Origin pin, the Connection header and the WebSocket upgrade (and the
// frames behind it), the provisioning, SMS, SOAP and page branches, and the
// Digest and Basic credentials that the login and provisioning handlers
// check. The schema lives in memory with one domain, two extensions (one
// without a web password) and one phone; two sessions exist.
//
// Checked after every read: no session is created or changes its type,
// only an allowed origin is pinned (after a read of one request), the
// header lines the dispatcher read in its one pass for the last request
// agree with the general look-up, and masking the read or a header block
// twice changes nothing.
// Checked on every request: a credential check passes only with a right
// password.
#include "accounts/neighbours.h"
#include "core/encoding.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/address.h"
#include "sip/name_addr.h"
#include "net/neighbours.h"
#include "web/connection_table.h"
#include "web/http_auth.h"
#include "web/neighbours.h"
#include "web/request_dispatch.h"
#include "web/request_log.h"
#include "web/web_session.h"
#include "web/websocket.h"
#include "web/wire.h"

#include <cstddef>
#include <cstdint>

#include "fuzz_reads.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"

namespace request_dispatch_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

const shared_string& trim()
{
    static const shared_string t(" \t\r\n");
    return t;
}

shared_string header(const http_request& c, const char* name)
{
    return c.headers.get_parameter(shared_string(name), ':', trim());
}

shared_string read_setting(int index)
{
    if (index == setting_allowed_origins)
        return shared_string("https://app.test");
    if (index == setting_sms_recv_prefix)
        return shared_string("/sms/");
    return default_settings_reader(index);
}

struct rows {
    int32_t domain = 0;
    int32_t alice = 0;
    int32_t bob = 0;
    rows()
    {
        for (const table_definition& t : table_catalogue)
            if (t.plain)
                for (int32_t c = 0; c < t.column_count; ++c)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "pbx.test", true, false);
        tables::domains.set(domain, "prov_pass", "prov-secret", true, false);
        const int32_t alias = tables::domain_alias.create(false);
        tables::domain_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::domain_alias.set(alias, "name", "pbx.test", true, false);
        alice = account("40", "alice-pw");
        bob = account("41", nullptr);
        const int32_t phone = tables::macs.create(false);
        tables::macs.set(phone, "adr", "0004F2000001", true, false);
        tables::macs.set(phone, "pass", "phone-pw", true, false);
        tables::macs.set(phone, "user", shared_string(alice), true, false);
    }
    int32_t account(const char* name, const char* web_pass)
    {
        const int32_t row = tables::extensions.create(false);
        if (web_pass)
            tables::extensions.set(row, "web_pass", web_pass, true, false);
        const int32_t id = tables::users.create(false);
        tables::users.set(id, "type", "extensions", false, false);
        tables::users.set(id, "id", shared_string(row), false, false);
        tables::users.set(id, "domain", shared_string(domain), false, false);
        const int32_t alias = tables::user_alias.create(false);
        tables::user_alias.set(alias, "user", shared_string(id), false, false);
        tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
        tables::user_alias.set(alias, "name", name, true, false);
        tables::users.set(id, "alias", shared_string(alias), true, false);
        return id;
    }
};

rows* schema = nullptr;

void discard(int, const address_port&, const shared_string&) {}

void answer(http_request& c, const char* text)
{
    c.send_response(200, shared_string("Ok"), shared_string("text/plain"), shared_string(text));
}

// What a login or provisioning handler does with the Authorization value:
// a check that may pass only with one of the passwords.
void check_credentials(http_request& c)
{
    const shared_string authorization = header(c, "Authorization");
    int32_t account = 0, domain = 0;
    bool device = false;
    http_credential which = http_credential::none;
    if (!c.check_digest(c.headers, authorization, account, domain, device, &which)) {
        check(which == http_credential::none);
        return;
    }
    const shared_string decoded = base64_decode(authorization.field(1, ' '));
    const int colon = decoded.find(":");
    const shared_string password = colon < 0 ? shared_string() : decoded.substr_from(colon + 1);
    switch (which) {
    case http_credential::phone:
        check(password.equals("phone-pw") && account == schema->alice && device);
        break;
    case http_credential::web_password:
        check(password.equals("alice-pw") && account == schema->alice);
        break;
    case http_credential::provisioning_password:
        check(password.equals("prov-secret") && domain == schema->domain &&
              (account == schema->alice || account == schema->bob));
        break;
    default: check(false);
    }
}

// The connection whose request is being dispatched.
http_request* current = nullptr;

// The accounts a provisioning file is rendered for after the Authorization
// value passed: only those of the password given.
void check_password(const shared_string& authorization, const std::vector<int32_t>& accounts, int32_t domain)
{
    const shared_string decoded = base64_decode(authorization.field(1, ' '));
    const int colon = decoded.find(":");
    const shared_string password = colon < 0 ? shared_string() : decoded.substr_from(colon + 1);
    const bool only_alice = accounts.size() == 1 && accounts[0] == schema->alice;
    if (password.equals("phone-pw") || password.equals("alice-pw")) {
        check(only_alice);
        return;
    }
    check(password.equals("prov-secret") && domain == schema->domain);
    for (const int32_t account : accounts)
        check(account == schema->alice || account == schema->bob);
}

void install_handlers()
{
    web_dispatch_neighbours& d = web_dispatch;
    // Every provisioning file asks for credentials; the file is rendered
    // only for the accounts of a right password.
    d.pnp_extract_mac = [](int32_t, const shared_string&, const shared_string&, const shared_string&,
                           shared_string&, bool& auth_required, shared_string&, shared_string&, bool& challenge,
                           std::map<shared_string, shared_string>&) {
        auth_required = true;
        challenge = true;
        return true;
    };
    d.pnp_deliver_file = [](int32_t domain, const std::vector<int32_t>& accounts, const shared_string&,
                            std::map<shared_string, shared_string>& vars) {
        // Without an account of the connection the request passed the
        // credential check.
        if (current->account == 0)
            check_password(vars[shared_string("authorization")], accounts, domain);
        return shared_string("in");
    };
    d.match_pnp_request = [](const shared_string&, const shared_string& path, const shared_string&,
                             shared_string& file) {
        file = path;
        return path.equals("phone.cfg");
    };
    d.get_form_fields2 = [](const shared_string& query, const char* n1, shared_string& v1, const char* n2,
                            shared_string& v2) {
        v1 = get_list_parameter(query, n1, '&');
        v2 = get_list_parameter(query, n2, '&');
    };
    d.is_safe_file_name = [](const shared_string& name) {
        return name.find("..") < 0 && name.at(0) != '.' && name.at(0) != '/';
    };
    d.is_user = [](http_request& c, int32_t account) { return account > 0 && account == c.account; };
    d.rest_dispatch = [](http_request& c, const shared_string&, const shared_string& path, const shared_string&,
                         const shared_string&, const shared_string&, const shared_string&) {
        if (path.find("throw") >= 0)
            throw 1;
        answer(c, "rest");
    };
}

const char* const session_ids[] = {"fuzzuser", "fuzzadmin"};
const int32_t session_types[] = {session_user, session_builtin_admin};

void reset_state()
{
    session_map.clear();
    for (int i = 0; i < 2; ++i) {
        web_session& s = find_or_create_session(shared_string(session_ids[i]));
        s.type = session_types[i];
        s.set("domain", shared_string(schema->domain));
        if (s.type == session_user)
            s.set("id", shared_string(schema->alice));
    }
    digest_nonces.clear();
    access_list_clear();
    failure_records_clear();
}

// No WebSocket message the command processor took (as it logged them) is
// longer than the limit.
void check_websocket_messages()
{
    log_lock.lock("request_dispatch_fuzz", 1);
    for (const log_message& m : global_log.messages)
        if (m.category == log_category_webserver && view_of(m.text).starts_with("Received websocket "))
            check(m.extra.length() <= websocket_message_limit());
    log_lock.unlock("request_dispatch_fuzz", 2);
}

void check_masking_twice(const shared_string& text)
{
    const shared_string masked = mask_request_secrets(text);
    check(mask_request_secrets(masked).equals(masked));
}

// One read on the connection: the requests it completes go through the
// connection's input to the dispatcher; the checks around them.
void read_and_dispatch(http_request& c, const shared_string& piece)
{
    check_masking_twice(piece);
    shared_string pinned[2];
    for (int i = 0; i < 2; ++i)
        pinned[i] = session_map.find(shared_string(session_ids[i]))->second.origin;
    const int32_t id = c.id;
    const uint64_t handled_before = http_requests_handled;

    current = &c;
    c.on_input(piece, 0);

    // Whether an origin may be pinned depends on the Host of the request
    // that pinned it: checked when the read carried one request.
    const bool one_request = http_requests_handled == handled_before + 1;
    check(session_map.size() == 2);
    for (int i = 0; i < 2; ++i) {
        const auto it = session_map.find(shared_string(session_ids[i]));
        check(it != session_map.end() && it->second.type == session_types[i]);
        if (one_request && find_connection(id) == &c && !it->second.origin.equals(pinned[i]))
            check(origin_is_allowed(c, it->second.origin));
    }
    if (find_connection(id) != &c || http_requests_handled == handled_before)
        return;
    check_masking_twice(c.headers);
    // The one-pass reading of the last header block agrees with the general
    // look-up (a status line ends before any is read).
    if (!view_of(c.headers).starts_with("HTTP")) {
        check(c.origin.equals(header(c, "Origin")));
        check(c.host.equals(get_host_part(header(c, "Host"))));
        if (!header(c, "Authorization").empty())
            check_credentials(c);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The administrator's form actions "dump" and "quickdump" write every
    // string buffer of the process into files: not something to repeat a
    // million times, and not input parsing.
    if (memmem(data, size, "dump", 4) != nullptr)
        return 0;
    static bool set_up = false;
    if (!set_up) {
        set_up = true;
        static rows r;
        schema = &r;
        ctrl_read_registry = read_setting;
        wire_web();
        net_neighbours.tunnel_send_packet = discard;
        install_handlers();
        logging_on = true;
        log_set_length(8);
        log_set_level(log_category_webserver, shared_string("9"));
    }
    if (size < 1)
        return 0;
    reset_state();
    // The first byte: the peer (loopback or elsewhere).
    // The rest: reads separated by 0xff 0xfe.
    http_request& c = create_connection();
    const int32_t id = c.id;
    auto* record = new tcp_socket;
    record->references = 1;
    record->tunnel = 1; // carried by a tunnel: output goes to discard
    record->remote = address_port(shared_string(data[0] & 1 ? "\x7f\x00\x00\x01" : "\xc0\x00\x02\x81", 4), 5000);
    c.socket.record = record;
    fuzz_reads::for_each_read(data + 1, data + size, [&](const shared_string& piece) {
        http_request* live = find_connection(id);
        if (!live)
            return false;
        read_and_dispatch(*live, piece);
        check_websocket_messages();
        return true;
    });
    delete_connection(id);
    check(find_connection(id) == nullptr);
    return 0;
}

} // namespace request_dispatch_fuzz_cpp
