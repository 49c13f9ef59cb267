/*
 * Decodes the registration messages that cross the bus and passes each one to the registrar
 * function that acts on it. Requests and refreshes run in the control half; answers, policies and
 * new credentials run in the server half, where answers and policies find their request by
 * Call-ID. No state is kept here between messages, so a handler depends only on its body and on
 * the run mutex of its half.
 */
#include "presence/registration_msgs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "core/decimal_int.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "net/access_list.h"
#include "presence/reg_control.h"
#include "presence/reg_in.h"
#include "presence/reg_policy.h"

namespace pbx {

namespace {

namespace registration_f = registration_fields;

} // namespace

// The direction must fit the half a handler works in: the soap_ handlers check srv_run_mutex on
// entry, so they belong to to_server.
void register_registration_handlers()
{
    register_bus_handler(bus_direction::to_control, to_control::register_authorize, on_register_authorize);
    register_bus_handler(bus_direction::to_control, to_control::register_request, on_register_request);
    register_bus_handler(bus_direction::to_control, to_control::registration_update, on_registration_update);
    register_bus_handler(bus_direction::to_server, to_server::register_response, soap_register_response);
    register_bus_handler(bus_direction::to_server, to_server::register_policy_set, soap_register_policy_set);
    register_bus_handler(bus_direction::to_server, to_server::set_password, soap_set_password);
}

// ---- server half ----

void soap_register_response(const shared_string& body)
{
    srv_run_mutex.must_own("soap_register_response", 0);
    // The last element of a tag counts.
    const tlv_spans f(body);
    const shared_string call_id = f.value(registration_f::call_id);
    const shared_string reason = f.value(registration_f::reason);
    // An answer without a code counts as 200; a code that is present is taken as it stands.
    const int32_t status = f.empty(registration_f::code) ? 200 : f.to_int(registration_f::code);
    const uint32_t cseq = f.value(registration_f::cseq).to_unsigned();
    const int32_t expiry = f.to_int(registration_f::expires);
    // False means that no request with this Call-ID was found. The answer is then dropped, with a
    // log line at level 7 as the only trace.
    if (registration_response(call_id, cseq, status, reason, expiry)) {
        srv_run_mutex.must_own("soap_register_response", 1);
        return;
    }
    if (log_enabled(log_category_soap, 7)) {
        shared_string text;
        format_text(text, "RegisterResponse: Can't find Call-ID %s", 1, format_arg_string(call_id));
        log_add_message_global(0, text, shared_string(), log_category_soap, 7);
    }
}

// Builds the policy in one pass over the body. A repeated single-valued field overwrites the
// earlier one, while each repeated user name or password adds an element to its list.
void soap_register_policy_set(const shared_string& body)
{
    srv_run_mutex.must_own("soap_register_policy_set", 0);
    register_policy policy;
    shared_string call_id;
    // The i-th user name and the i-th password make a pair, as far as both
    // lists go (pair_fields): each goes into its pair where it comes.
    credential_list& pairs = policy.credentials;
    size_t users = 0, passwords = 0;
    // Adding one pair is enough: the list is as long as the larger of the two counters, so the
    // next index of either is at most its size. Use the reference at once, as a later call may
    // move the pairs.
    const auto pair_at = [&pairs](size_t i) -> credential_list::value_type& {
        if (i >= pairs.size()) {
            if (pairs.capacity() == 0)
                pairs.reserve(4);
            pairs.emplace_back();
        }
        return pairs[i];
    };
    // Read where the fields stand: a view only of each text kept, numbers
    // and flags (tlv_int, tlv_flag) read in place.
    const char* const bytes = body.data();
    tlv_each_place(body, bytes, [&](int tag, int from, int length) {
        const auto text = [&] { return length > 0 ? body.substr(from, length) : shared_string(); };
        // Only the four bytes "true" set a flag; "True", "1" and an empty field read as false.
        // Testing the length first keeps memcmp inside the field.
        const auto flag = [&] { return length == 4 && std::memcmp(bytes + from, "true", 4) == 0; };
        switch (tag) {
        case registration_f::no_challenge: policy.no_challenge = flag(); break;
        case registration_f::call_id: call_id = text(); break;
        case registration_f::domain: policy.domain = decimal_int(bytes + from, length); break;
        case registration_f::allowed: policy.allowed = flag(); break;
        case registration_f::password: pair_at(passwords++).second = text(); break;
        case registration_f::realm: policy.realm = text(); break;
        case registration_f::allowed_addresses: policy.allowed_addresses = text(); break;
        case registration_f::user_name: pair_at(users++).first = text(); break;
        default: break;
        }
    });
    // Drops names or passwords without a partner. Names a, b, c and passwords x, y have made
    // (a,x), (b,y) and (c,empty); min(3, 2) keeps the first two.
    pairs.resize(std::min(users, passwords));
    if (set_register_policy(call_id, policy))
        return;
    if (log_enabled(log_category_sip, 4))
        log_add_message_global(0, shared_string("SetRegisterPolicy: Call-ID not found"), shared_string(),
                               log_category_sip, 4);
}

void soap_set_password(const shared_string& body)
{
    srv_run_mutex.must_own("soap_set_password", 0);
    const credential_fields fields = read_credential_fields(body, registration_f::binding);
    set_registration_credentials(fields.other, fields.credentials);
}

// ---- control half ----

// The readers below take each field's last element as one view of the body
// (tlv_spans): a REGISTER's records are read for every request.
register_authorize_request read_register_authorize(const shared_string& body)
{
    const tlv_spans f(body);
    return register_authorize_request{
        .call_id = f.value(registration_f::call_id),
        .from = f.value(registration_f::from),
        .to = f.value(registration_f::to),
        .source = f.value(registration_f::source_text),
        .connection = f.value(registration_f::connection),
    };
}

// CSeq and the source port become numbers here; Expires is handed on unconverted, so judging it is
// left to registration_request.
register_request_record read_register_request(const shared_string& body)
{
    const tlv_spans f(body);
    register_request_record r{
        .call_id = f.value(registration_f::call_id),
        .cseq = f.value(registration_f::cseq).to_unsigned(),
        .from = f.value(registration_f::from),
        .to = f.value(registration_f::to),
        .transport = f.value(registration_f::transport),
        .connection = f.value(registration_f::connection),
        .expires = f.value(registration_f::expires),
        .contact = f.value(registration_f::contact),
        .event = f.value(registration_f::event),
        .instance = f.value(registration_f::instance),
        .web_contact = f.value(registration_f::web_contact),
        .user_agent = f.value(registration_f::user_agent),
        .event_params = f.value(registration_f::event_params),
        .supported = f.value(registration_f::supported),
        .proxy_require = f.value(registration_f::proxy_require),
        .body = f.value(registration_f::body),
        .user_name = f.value(registration_f::user_name),
        .source = {},
    };
    r.source.address = f.value(tag_address);
    r.source.port = tlv_plain_decimal(f.value(tag_port), 0);
    return r;
}

void on_register_authorize(const shared_string& body) { allow_web_client_registration(read_register_authorize(body)); }

void on_register_request(const shared_string& body) { registration_request(read_register_request(body)); }

// The refresh is passed on whatever the source looks like; the tests after it decide only about
// the access list. The last field of a tag counts, since each assignment overwrites the one
// before.
void on_registration_update(const shared_string& body)
{
    shared_string call_id, expires, text, transport;
    address_port source;
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_address: source.address = v; break;
        case registration_f::body: text = v; break;
        case registration_f::call_id: call_id = v; break;
        case registration_f::expires: expires = v; break;
        case tag_port: source.port = tlv_plain_decimal(v, 0); break;
        case registration_f::transport: transport = v; break;
        default: break;
        }
    });
    registration_request_update(call_id, expires, text);
    // Admit the registered source for as long as the registration lasts. A
    // duration of 0 or less would make the entry permanent, so only a
    // positive Expires admits.
    const int length = source.address.length();
    // The address is raw bytes, 4 for IPv4 or 16 for IPv6. An Expires of "0", with which SIP ends
    // a registration, leaves the access list untouched here.
    if (source.port == 0 || (length != 4 && length != 16) || !expires.is_number() || expires.to_int() <= 0)
        return;
    // The prefix length spans the whole address and the 16 bits of the port: 4 * 8 + 16 = 48 for
    // IPv4, 16 * 8 + 16 = 144 for IPv6. Any transport other than "udp" is entered as TCP.
    access_list_add_temporary(source, length * 8 + 16, true, transport.equals("udp") ? access_udp : access_tcp,
                              expires.to_int(), shared_string());
}

} // namespace pbx
