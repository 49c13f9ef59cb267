/*
 * Turns registration requests, policies, answers and credential changes into tagged messages
 * between the halves, and reads credential lists back. A registration starts with
 * post_register_authorize, which the control half answers through post_register_policy;
 * post_register_request then carries the REGISTER itself, answered by post_register_response.
 * Requests leave through out_post, while answers and new credentials go through pbxsrv_post and
 * wait for the next pbxsrv_flush. Nothing is remembered between calls: the Call-ID or call port
 * reference in the message is what links an answer to its binding or call.
 */
#include "bus/registration_msgs.h"

#include <vector>

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"

namespace pbx {

namespace {

namespace registration_f = registration_fields;

// For optional fields: a reader that starts from an empty string ends up with the same value
// whether the tag is missing or empty, so the bytes can be saved.
void add_unless_empty(tlv_builder& b, int tag, const shared_string& value)
{
    if (!value.empty())
        b.add(tag, value);
}

// Pairs are rebuilt by position, so both fields go through plain add, not add_unless_empty. If the
// second of three users had an empty password and it were left out, that user would be paired with
// the third one's password.
void add_credentials(tlv_builder& b, const credential_list& credentials)
{
    for (const auto& [user, password] : credentials) {
        b.add(registration_f::user_name, user);
        b.add(registration_f::password, password);
    }
}

} // namespace

// The caller picks other_tag by message type: binding (64) for what post_set_password wrote,
// call_id (19) for post_dialog_credentials. With the wrong one, other stays empty while the
// credentials still read normally.
credential_fields read_credential_fields(const shared_string& body, int other_tag)
{
    credential_fields out;
    std::vector<shared_string> users, passwords;
    tlv_each(body, [&](int tag, const shared_string& v) {
        // Tested first, so other_tag must differ from 153 and 95; otherwise those values would
        // land in other and no pairs would form.
        if (tag == other_tag)
            out.other = v;
        else if (tag == registration_f::user_name)
            users.push_back(v);
        else if (tag == registration_f::password)
            passwords.push_back(v);
    });
    // Joins the lists by index: users u1 and u2 with the single password p1 give only u1/p1. Both
    // vectors are moved from and must not be used afterwards.
    pair_fields(out.credentials, std::move(users), std::move(passwords));
    return out;
}

// ---- server half ----

void post_register_authorize(const shared_string& call_id, const shared_string& source, const shared_string& from,
                             const shared_string& to, const shared_string& connection)
{
    tlv_builder b(call_id.length() + from.length() + to.length() + source.length() + connection.length() + 24);
    b.add(registration_f::call_id, call_id);
    b.add(registration_f::from, from);
    b.add(registration_f::to, to);
    b.add(registration_f::source_text, source);
    b.add(registration_f::connection, connection);
    out_post(b.message(to_control::register_authorize));
}

// Parameter order differs from the order the fields are written in, and long runs of parameters
// share one type: check a call against this signature, not against the tags below.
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
    b.add(registration_f::connection, connection);
    b.add(registration_f::event, event);
    b.add(registration_f::from, from);
    b.add(registration_f::to, to);
    b.add(registration_f::call_id, call_id);
    add_unless_empty(b, registration_f::event_params, event_params);
    b.add_int(registration_f::cseq, cseq);
    // The expiry travels as text here and in post_registration_update, but post_register_response
    // writes the same tag with add_int, so a reader must decode it by message type.
    b.add(registration_f::expires, expires);
    b.add(registration_f::contact, contact);
    b.add(tag_address, source.address);
    b.add_int(tag_port, source.port);
    b.add(registration_f::transport, transport);
    add_unless_empty(b, registration_f::instance, instance);
    add_unless_empty(b, registration_f::web_contact, web_contact);
    add_unless_empty(b, registration_f::user_agent, user_agent);
    add_unless_empty(b, registration_f::supported, supported);
    add_unless_empty(b, registration_f::proxy_require, proxy_require);
    add_unless_empty(b, registration_f::body, body);
    // A user name on its own, with no password field after it, unlike the pairs from
    // add_credentials.
    b.add(registration_f::user_name, user_name);
    out_post(b.message(to_control::register_request));
}

void post_registration_update(const shared_string& call_id, uint32_t cseq, const shared_string& expires,
                              const shared_string& body, const address_port& source,
                              const shared_string& transport)
{
    tlv_builder b(call_id.length() + body.length() + 80);
    b.add(registration_f::call_id, call_id);
    b.add_int(registration_f::cseq, cseq);
    b.add(registration_f::expires, expires);
    // Added even when empty, whereas post_register_request leaves an empty body out.
    b.add(registration_f::body, body);
    b.add(tag_address, source.address);
    b.add_int(tag_port, source.port);
    b.add(registration_f::transport, transport);
    out_post(b.message(to_control::registration_update));
}

// ---- control half ----

void post_register_response(const shared_string& call_id, uint32_t cseq, int32_t code, const char* reason,
                            int32_t expiry)
{
    tlv_builder b(call_id.length() + 80);
    b.add(registration_f::call_id, call_id);
    // Refreshes of a registration reuse its Call-ID and raise the CSeq, so the two together tell
    // which REGISTER is being answered.
    b.add_int(registration_f::cseq, cseq);
    b.add_int(registration_f::code, code);
    b.add(registration_f::reason, reason);
    b.add_int(registration_f::expires, expiry);
    pbxsrv_post(b.message(to_server::register_response));
}

void post_register_policy(const shared_string& call_id, const register_policy& policy)
{
    tlv_builder b(call_id.length() + policy.allowed_addresses.length() + policy.realm.length() + 64);
    b.add(registration_f::call_id, call_id);
    b.add_flag(registration_f::allowed, policy.allowed);
    // A refusal ends after the flag: whatever realm, domain or credentials the policy holds stay
    // in the control half.
    if (policy.allowed) {
        b.add(registration_f::allowed_addresses, policy.allowed_addresses);
        b.add(registration_f::realm, policy.realm);
        add_credentials(b, policy.credentials);
        b.add_int(registration_f::domain, policy.domain);
        // Sent only when true, so a missing field means the binding has to pass a digest
        // challenge.
        if (policy.no_challenge)
            b.add_flag(registration_f::no_challenge, true);
    }
    pbxsrv_post(b.message(to_server::register_policy_set));
}

void post_set_password(const shared_string& call_id, const credential_list& credentials)
{
    tlv_builder b(call_id.length() + 64);
    // The Call-ID goes under tag 64 here, not under 19 as in the other registration messages. An
    // empty credential list is still posted and reads back as an empty list.
    b.add(registration_f::binding, call_id);
    add_credentials(b, credentials);
    pbxsrv_post(b.message(to_server::set_password));
}

void post_dialog_credentials(const shared_string& reference, const credential_list& credentials)
{
    tlv_builder b(reference.length() + 64);
    // Tag 19 holds a call port reference here, not a REGISTER's Call-ID, so it must not be looked
    // up among the bindings.
    b.add(registration_f::call_id, reference);
    add_credentials(b, credentials);
    pbxsrv_post(b.message(to_server::set_dialog_credentials));
}

} // namespace pbx
