#include "bus/registration_msgs.h"

#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "net/access_list.h"

namespace pbx {

namespace {

// Fields of the registration messages.
constexpr int tag_call_id = 19;
constexpr int tag_from = 57;
constexpr int tag_to = 144;
constexpr int tag_source_text = 145; // message 33: transport, address and port as one text
constexpr int tag_transport = 145;
constexpr int tag_connection = 132;
constexpr int tag_event = 49;
constexpr int tag_cseq = 36;
constexpr int tag_expires = 50;
constexpr int tag_contact = 34;
constexpr int tag_instance = 67;
constexpr int tag_web_contact = 162;
constexpr int tag_user_agent = 154;
constexpr int tag_event_params = 94;
constexpr int tag_supported = 142;
constexpr int tag_proxy_require = 105;
constexpr int tag_body = 15;
constexpr int tag_user_name = 153;
constexpr int tag_password = 95;
constexpr int tag_code = 26;
constexpr int tag_reason = 51;
constexpr int tag_allowed = 55;
constexpr int tag_allowed_addresses = 148;
constexpr int tag_realm = 106;
constexpr int tag_domain = 43;
constexpr int tag_no_challenge = 13;
constexpr int tag_binding = 64; // message 69: the binding's Call-ID

void add_unless_empty(tlv_builder& b, int tag, const shared_string& value)
{
    if (!value.empty())
        b.add(tag, value);
}

void add_credentials(tlv_builder& b, const credential_list& credentials)
{
    for (const auto& [user, password] : credentials) {
        b.add(tag_user_name, user);
        b.add(tag_password, password);
    }
}

// The 153/95 pairs of a body and one more field.
struct credentials_and {
    shared_string other;
    credential_list credentials;
};

credentials_and read_credentials(const shared_string& body, int other_tag)
{
    credentials_and out;
    std::vector<shared_string> users, passwords;
    tlv_each(body, [&](int tag, const shared_string& v) {
        if (tag == other_tag)
            out.other = v;
        else if (tag == tag_user_name)
            users.push_back(v);
        else if (tag == tag_password)
            passwords.push_back(v);
    });
    pair_fields(out.credentials, users, passwords);
    return out;
}

} // namespace

// ---- server half ----

void post_register_authorize(const shared_string& call_id, const shared_string& source, const shared_string& from,
                             const shared_string& to, const shared_string& connection)
{
    tlv_builder b(call_id.length() + from.length() + to.length() + source.length() + connection.length() + 24);
    b.add(tag_call_id, call_id);
    b.add(tag_from, from);
    b.add(tag_to, to);
    b.add(tag_source_text, source);
    b.add(tag_connection, connection);
    out_post(b.message(to_control::register_authorize));
}

void post_register_request(const address_port& source, const shared_string& transport, const shared_string& from,
                           const shared_string& to, const shared_string& call_id, uint32_t cseq,
                           const shared_string& expires, const shared_string& contact, const shared_string& event,
                           const shared_string& instance, const shared_string& web_contact,
                           const shared_string& user_agent, const shared_string& body,
                           const shared_string& connection, const shared_string& user_name,
                           const shared_string& event_params, const shared_string& supported,
                           const shared_string& proxy_require)
{
    tlv_builder b(from.length() + to.length() + contact.length() + body.length() + event_params.length() +
                  supported.length() + proxy_require.length() + 256);
    b.add(tag_connection, connection);
    b.add(tag_event, event);
    b.add(tag_from, from);
    b.add(tag_to, to);
    b.add(tag_call_id, call_id);
    add_unless_empty(b, tag_event_params, event_params);
    b.add_int(tag_cseq, cseq);
    b.add(tag_expires, expires);
    b.add(tag_contact, contact);
    b.add(tag_address, source.address);
    b.add_int(tag_port, source.port);
    b.add(tag_transport, transport);
    add_unless_empty(b, tag_instance, instance);
    add_unless_empty(b, tag_web_contact, web_contact);
    add_unless_empty(b, tag_user_agent, user_agent);
    add_unless_empty(b, tag_supported, supported);
    add_unless_empty(b, tag_proxy_require, proxy_require);
    add_unless_empty(b, tag_body, body);
    b.add(tag_user_name, user_name);
    out_post(b.message(to_control::register_request));
}

void post_registration_update(const shared_string& call_id, uint32_t cseq, const shared_string& expires,
                              const shared_string& body, const address_port& source,
                              const shared_string& transport)
{
    tlv_builder b(call_id.length() + body.length() + 80);
    b.add(tag_call_id, call_id);
    b.add_int(tag_cseq, cseq);
    b.add(tag_expires, expires);
    b.add(tag_body, body);
    b.add(tag_address, source.address);
    b.add_int(tag_port, source.port);
    b.add(tag_transport, transport);
    out_post(b.message(to_control::registration_update));
}

void soap_register_response(const shared_string& body)
{
    srv_run_mutex.must_own("soap_register_response", 0);
    shared_string call_id, reason, code, cseq, expiry;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_call_id: call_id = v; break;
        case tag_code: code = v; break;
        case tag_cseq: cseq = v; break;
        case tag_expires: expiry = v; break;
        case tag_reason: reason = v; break;
        default: break;
        }
    });
    const int32_t status = code.empty() ? 200 : tlv_int(code);
    if (bus_neighbours.register_response(call_id, cseq.to_unsigned(), status, reason, tlv_int(expiry))) {
        srv_run_mutex.must_own("soap_register_response", 1);
        return;
    }
    if (log_enabled(log_category_soap, 7)) {
        shared_string text;
        format_text(text, "RegisterResponse: Can't find Call-ID %s", 1, format_arg_string(call_id));
        log_add_message_global(0, text, shared_string(), log_category_soap, 7);
    }
}

void soap_register_policy_set(const shared_string& body)
{
    srv_run_mutex.must_own("soap_register_policy_set", 0);
    register_policy policy;
    shared_string call_id;
    std::vector<shared_string> users, passwords;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_no_challenge: policy.no_challenge = tlv_flag(v); break;
        case tag_call_id: call_id = v; break;
        case tag_domain: policy.domain = tlv_int(v); break;
        case tag_allowed: policy.allowed = tlv_flag(v); break;
        case tag_password: passwords.push_back(v); break;
        case tag_realm: policy.realm = v; break;
        case tag_allowed_addresses: policy.allowed_addresses = v; break;
        case tag_user_name: users.push_back(v); break;
        default: break;
        }
    });
    pair_fields(policy.credentials, users, passwords);
    if (bus_neighbours.set_register_policy(call_id, policy))
        return;
    if (log_enabled(log_category_sip, 4))
        log_add_message_global(0, shared_string("SetRegisterPolicy: Call-ID not found"), shared_string(),
                               log_category_sip, 4);
}

void soap_set_password(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_password", 0);
    const credentials_and f = read_credentials(body, tag_binding);
    bus_neighbours.set_registration_credentials(f.other, f.credentials);
}

void soap_set_dialog_credentials(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_dialog_credentials", 0);
    const credentials_and f = read_credentials(body, tag_call_id);
    const int32_t port = lookup_index(f.other);
    if (port >= 0)
        bus_neighbours.set_port_credentials(port, f.credentials);
}

// ---- control half ----

void post_register_response(const shared_string& call_id, uint32_t cseq, int32_t code, const shared_string& reason,
                            int32_t expiry)
{
    tlv_builder b(call_id.length() + reason.length() + 48);
    b.add(tag_call_id, call_id);
    b.add_int(tag_cseq, cseq);
    b.add_int(tag_code, code);
    b.add(tag_reason, reason);
    b.add_int(tag_expires, expiry);
    pbxsrv_post(b.message(to_server::register_response));
}

void post_register_policy(const shared_string& call_id, const register_policy& policy)
{
    tlv_builder b(call_id.length() + policy.allowed_addresses.length() + policy.realm.length() + 64);
    b.add(tag_call_id, call_id);
    b.add_flag(tag_allowed, policy.allowed);
    if (policy.allowed) {
        b.add(tag_allowed_addresses, policy.allowed_addresses);
        b.add(tag_realm, policy.realm);
        add_credentials(b, policy.credentials);
        b.add_int(tag_domain, policy.domain);
        if (policy.no_challenge)
            b.add_flag(tag_no_challenge, true);
    }
    pbxsrv_post(b.message(to_server::register_policy_set));
}

void post_set_password(const shared_string& call_id, const credential_list& credentials)
{
    tlv_builder b(call_id.length() + 64);
    b.add(tag_binding, call_id);
    add_credentials(b, credentials);
    pbxsrv_post(b.message(to_server::set_password));
}

void post_dialog_credentials(const shared_string& reference, const credential_list& credentials)
{
    tlv_builder b(reference.length() + 64);
    b.add(tag_call_id, reference);
    add_credentials(b, credentials);
    pbxsrv_post(b.message(to_server::set_dialog_credentials));
}

void on_register_authorize(const shared_string& body)
{
    register_authorize_request request;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_call_id: request.call_id = v; break;
        case tag_from: request.from = v; break;
        case tag_to: request.to = v; break;
        case tag_source_text: request.source = v; break;
        case tag_connection: request.connection = v; break;
        default: break;
        }
    });
    bus_neighbours.allow_web_client_registration(request);
}

void on_register_request(const shared_string& body)
{
    register_request_record r;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_call_id: r.call_id = v; break;
        case tag_cseq: r.cseq = v.to_unsigned(); break;
        case tag_from: r.from = v; break;
        case tag_to: r.to = v; break;
        case tag_transport: r.transport = v; break;
        case tag_connection: r.connection = v; break;
        case tag_expires: r.expires = v; break;
        case tag_contact: r.contact = v; break;
        case tag_event: r.event = v; break;
        case tag_instance: r.instance = v; break;
        case tag_web_contact: r.web_contact = v; break;
        case tag_user_agent: r.user_agent = v; break;
        case tag_event_params: r.event_params = v; break;
        case tag_supported: r.supported = v; break;
        case tag_proxy_require: r.proxy_require = v; break;
        case tag_body: r.body = v; break;
        case tag_user_name: r.user_name = v; break;
        case tag_address: r.source.address = v; break;
        case tag_port: r.source.port = tlv_plain_decimal(v, 0); break;
        default: break;
        }
    });
    bus_neighbours.registration_request(r);
}

void on_registration_update(const shared_string& body)
{
    shared_string call_id, expires, text, transport;
    address_port source;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_address: source.address = v; break;
        case tag_body: text = v; break;
        case tag_call_id: call_id = v; break;
        case tag_expires: expires = v; break;
        case tag_port: source.port = tlv_plain_decimal(v, 0); break;
        case tag_transport: transport = v; break;
        default: break;
        }
    });
    bus_neighbours.registration_request_update(call_id, expires, text);
    // Admit the registered source for as long as the registration lasts. A
    // duration of 0 or less would make the entry permanent, so only a
    // positive Expires admits.
    const int length = source.address.length();
    if (source.port == 0 || (length != 4 && length != 16) || !expires.is_number() || expires.to_int() <= 0)
        return;
    access_list_add_temporary(source, length * 8 + 16, true, transport.equals("udp") ? access_udp : access_tcp,
                              expires.to_int(), shared_string());
}

void refuse_registration_policy(const register_authorize_request& request)
{
    post_register_policy(request.call_id, register_policy{});
}

void refuse_registration_request(const register_request_record& request)
{
    post_register_response(request.call_id, request.cseq, 404, shared_string("Not Found"), 0);
}

} // namespace pbx
