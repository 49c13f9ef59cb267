#include "prov/ldap/ldap_server.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "db/table.h"
#include "prov/ldap/ldap_ber.h"
#include "prov/ldap/ldap_search.h"
#include "sip/name_addr.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_logins.h"

namespace pbx {

namespace {

constexpr char ldap_starttls_name[] = "1.3.6.1.4.1.1466.20037";
// A failed bind counts as one whole failed login in the access list's
// units (it blocks a source at 16 times "blacklist_attempts").

void ldap_log_number(int32_t domain, int level, const char* format, int number, const shared_string& extra)
{
    if (!ldap_log_on(domain, level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_int(number));
    ldap_log(domain, level, text, extra);
}

void ldap_log_text(int32_t domain, int level, const char* format, const shared_string& argument)
{
    if (!ldap_log_on(domain, level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_string(argument));
    ldap_log(domain, level, text);
}

// UnbindRequest: what the client sent behind it and what waits to be sent
// are dropped, and the connection closes.
void ldap_unbind(http_request& c)
{
    if (ldap_log_on(c.domain, 8))
        ldap_log(c.domain, 8, shared_string("Unbind request"));
    if (tcp_socket* record = c.socket.record) {
        record->output_queue.clear();
        record->output_buffer.clear();
    }
    c.input.clear();
    c.close_after_answer = true;
}

// The DECT form of a bind name ("uid=dect_N"): the first alias row whose
// account id is N, when that account is an extension with this password,
// gives the domain text; the user text becomes N.
void ldap_dect_names(const shared_string& number, const shared_string& password, shared_string& domain_text,
                     shared_string& user_text)
{
    table& aliases = tables::user_alias;
    const shared_string user_column("user");
    for (int32_t row = aliases.find(user_column, number); row > 0; row = aliases.next_same(row, user_column)) {
        const int32_t account = aliases.get(row, user_column).to_int();
        if (!is_extension(account) || !ldap_check_password(account, password))
            continue;
        domain_text = tables::domains.get(aliases.get(row, shared_string("domain")).to_int(), shared_string("name"));
        user_text = number;
        return;
    }
}

} // namespace

bool ldap_log_on(int32_t domain, int level) { return server_log_on(log_category_ldap, domain, level); }

void ldap_log(int32_t domain, int level, const shared_string& text, const shared_string& extra)
{
    server_log(log_category_ldap, domain, level, text, extra);
}

void ldap_send(http_request& c, const shared_string& message)
{
    must_own_ctrl_mutex("http_request::send");
    c.send(message);
}

bool ldap_check_password(int32_t account, const shared_string& password)
{
    if (password.empty())
        return false;
    for (const char* column : {"ldap_pass", "password", "web_pass"}) {
        const shared_string stored = get_account_setting(account, shared_string(column));
        if (!stored.empty() && ct_equals(stored, password))
            return true;
    }
    return false;
}

void ldap_bind(http_request& c, const shared_string& message_id, const shared_string& content)
{
    shared_string rest = content;
    int tag = 0;
    shared_string version, name, password;
    ber_read_tlv(rest, tag, version);
    ber_read_tlv(rest, tag, name);
    ber_read_tlv(rest, tag, password);

    shared_string domain_text = get_list_parameter(name, "dc", ',');
    shared_string user_text = get_list_parameter(name, "cn", ',');
    if (domain_text.empty() || user_text.empty()) {
        const shared_string uid = get_list_parameter(name, "uid", ',');
        if (uid.left(5).equals("dect_")) {
            ldap_dect_names(uid.substr_from(5), password, domain_text, user_text);
        } else {
            domain_text = name.field(0, '\\');
            user_text = name.field(1, '\\');
        }
    }
    if (ldap_log_on(c.domain, 9)) {
        shared_string text;
        format_text(text, "Try to bind to %s@%s", 2, format_arg_string(user_text), format_arg_string(domain_text));
        ldap_log(c.domain, 9, text);
    }

    const int32_t account = find_account(find_domain(domain_text), user_text);
    const bool ok = account > 0 && is_extension(account) &&
                    !get_account_setting(account, shared_string("euse")).equals("resident") &&
                    ldap_check_password(account, password);
    if (ok) {
        c.account = account;
        c.domain = account_domain(account);
        ldap_log_text(c.domain, 6, "Successfully bind to user %s", name);
        report_login_success(c, name);
    } else {
        ldap_log_text(c.domain, 4, "Failed to bind to user %s", name);
        // Guesses over LDAP are failed logins like those of the web: the
        // source is counted toward the blacklist and the answer held. A
        // bind without a password (anonymous) guesses nothing.
        if (!password.empty())
            report_login_failure(c, name, "LDAP");
    }
    ldap_send(c, ldap_result_message(message_id, ldap_tag_bind_response, ok ? 0 : 1, shared_string()));
}

void ldap_extended(http_request& c, const shared_string& message_id, const shared_string& content)
{
    shared_string rest = content;
    int tag = 0;
    shared_string request_name;
    ber_read_tlv(rest, tag, request_name);
    // On a connection that is already encrypted the engine must not start
    // over: a second StartTLS is refused like an unknown operation.
    if (!request_name.equals(ldap_starttls_name) || c.tls) {
        if (!request_name.equals(ldap_starttls_name))
            ldap_log_text(c.domain, 5, "Received unknown ExtendedRequest %s", request_name);
        ldap_send(c, ldap_result_message(message_id, ldap_tag_extended_response, 1, shared_string("Not Supported")));
        return;
    }
    if (ldap_log_on(c.domain, 7))
        ldap_log(c.domain, 7, shared_string("Switch to TLS"));
    ldap_send(c, ldap_result_message(message_id, ldap_tag_extended_response, 0, shared_string("Ok")));
    // Set up as the accept of the LDAPS listener sets up its connections.
    c.tls_engine.use_session_cache = 1;
    c.tls_engine.domain_id = c.domain;
    c.tls_engine.log_prefix = "LDAP: ";
    c.tls = true;
    // Bytes that came in clear behind the request must not be taken for
    // bytes of the encrypted session.
    c.input.clear();
}

void ldap_process_request(http_request& c)
{
    for (;;) {
        // A failed bind's hold holds the messages behind it too (they are
        // handled when it ends), so that guesses come one hold apart.
        if (c.requests_held)
            return;
        int tag = 0;
        shared_string element;
        if (!ber_read_tlv(c.input, tag, element))
            return;
        if (tag != ber_tag_sequence) {
            ldap_log_number(c.domain, 6, "Could not process LDAP request type %d", tag, hex_encode(element, false));
            continue;
        }
        shared_string rest = element;
        int id_tag = 0, op_tag = 0;
        shared_string message_id, operation;
        if (!ber_read_tlv(rest, id_tag, message_id) || !ber_read_tlv(rest, op_tag, operation)) {
            // A message whose parts do not parse inside it: dropped whole.
            ldap_log_number(c.domain, 6, "Could not process LDAP request type %d", tag, hex_encode(element, false));
            continue;
        }
        const int type = op_tag & 31;
        if (ldap_log_on(c.domain, 9)) {
            shared_string text;
            format_text(text, "Processing LDAP request type %d (%d bytes)", 2, format_arg_int(type),
                        format_arg_int(operation.length()));
            ldap_log(c.domain, 9, text);
        }
        switch (type) {
        case 0:
            ldap_bind(c, message_id, operation);
            break;
        case 2:
            ldap_unbind(c);
            return;
        case 3:
            ldap_search(c, message_id, operation);
            break;
        case 23:
            ldap_extended(c, message_id, operation);
            break;
        default:
            // Operations the directory does not implement get no answer.
            break;
        }
    }
}

} // namespace pbx
