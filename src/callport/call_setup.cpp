// The server half's commands of a call's set-up: the control half's
// decision on a new caller (message 62) and the start of a dialog or of an
// RTP stream (message 76).
#include "callport/call_setup.h"

#include "bus/bus_log.h"
#include "bus/call_setup.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/call_port.h"
#include "callport/mixing_group.h"
#include "callport/port_table.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "media/codec_registry.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace call_setup_f = call_setup_fields;

namespace {

// A name-addr of display name and URI only.
name_addr plain_name_addr(const name_addr& in)
{
    // Rebuilding from the URI leaves behind whatever header parameters the input had, such as a
    // tag, so the caller can put its own tag on the result.
    name_addr out = name_addr::from_uri(in.uri());
    if (!in.display_name().empty())
        out.set_display_name(in.display_name());
    return out;
}

// "ip:address:port:payload type" (an IPv6 address in brackets): the rest
// behind "ip:" split into its three parts.
void split_rtp_target(const shared_string& rest, shared_string& host, shared_string& port, shared_string& type)
{
    shared_string tail;
    // The bracket has to be tested first, as an IPv6 address has colons of its own.
    // "[a::b]:4000:8" has its "]" at 5, so four characters from 1 on give the host "a::b"; the
    // tail ":4000:8" loses its leading colon and splits into port "4000" and type "8".
    if (rest.at(0) == '[') {
        const int close = rest.find("]");
        // With no closing bracket the whole rest becomes the host, and port and type keep what the
        // caller passed in, here empty strings.
        if (close < 0) {
            host = rest.substr_from(1);
            return;
        }
        host = rest.substr(1, close - 1);
        tail = rest.substr_from(close + 1);
        if (tail.at(0) == ':')
            tail = tail.substr_from(1);
    } else {
        const int colon = rest.find(":");
        host = colon < 0 ? rest : rest.left(colon);
        tail = colon < 0 ? shared_string() : rest.substr_from(colon + 1);
    }
    // The tail is split at its first colon. With no second part it is taken as the port and the
    // type comes out empty.
    const int colon = tail.find(":");
    port = colon < 0 ? tail : tail.left(colon);
    type = colon < 0 ? shared_string() : tail.substr_from(colon + 1);
}

// The RTP-only stream of message 76: no SIP at all.
void start_rtp_stream(call_port& port, const shared_string& target, const shared_string& to)
{
    shared_string host, port_text, type_text;
    // The caller has checked that the first field is "ip", so skipping three characters lands just
    // behind "ip:".
    split_rtp_target(target.substr_from(3), host, port_text, type_text);
    port.sdp_address = address_port(ip_text_to_bytes(host), port_text.to_int());

    const int32_t payload_type = type_text.to_int();
    // The payload type number is turned into a codec through the default map, because no SDP
    // describes this stream. A number the map does not know gives -1, and the port's payload table
    // is then left as it is.
    const auto found = default_payload_map.by_payload_type.find(payload_type);
    const int32_t codec = found == default_payload_map.by_payload_type.end() ? -1 : found->second;
    port.send_codec = codec;
    if (codec >= 0) {
        // The codec is mapped back to the number the default map prefers for it, which can differ
        // from the one in the target. The target's own number is used where the reverse lookup
        // finds none.
        const int32_t default_type = default_payload_map.payload_type_of(codec);
        port.payloads.set(default_type >= 0 ? default_type : payload_type, codec);
    }

    if (log_enabled(log_category_media, 1)) {
        shared_string text;
        format_text(text, "%d: Clear SRTP", 1, format_arg_int(port.port_index));
        log_add_message_global(0, text, shared_string(), log_category_media, 1);
    }
    // A trunk with ICE has already put a suite on the port in soap_start_dialog_set. It has to go
    // again here, along with both keys, as no SDP exchange will agree on keys for this stream.
    port.srtp_suite.clear();
    port.srtp_remote_key.clear();
    port.srtp_local_key.clear();
    // The stream leaves through the process's multicast sockets: the port
    // has no unicast sockets of its own to send on.
    port.multicast = true;
    port.send_ipv4 = false;
    port.send_ipv6 = false;
    port.update_rtp_destination();

    // The CNAME of the stream's RTCP is the To text with its zero byte.
    shared_string cname = to;
    cname.append('\0');
    port.rtcp_cname = cname;
    port.start_sending();
    int32_t seconds = srv_read_registry(126).to_int();
    // Ten seconds is the floor: a setting of 3, 0 or a negative number becomes 10, while 30 stays
    // 30.
    if (seconds < 10)
        seconds = 10;
    port.set_rtp_timeout(seconds);
}

} // namespace

// Takes the control half's answer for a port that is holding its caller's requests. The message is
// read completely before the port is touched, as its fields may come in any order. A refusal ends
// in the port being freed; a permission is stored first and the held requests then run through
// handle_request.
void soap_call_authenticated(const shared_string& body)
{
    srv_run_mutex.must_own("soap_call_authenticated", 0);
    shared_string reference, allowed, allowed_addresses, realm;
    std::vector<shared_string> users, passwords;
    bool from_trunk = false, auth_bye = false, auth_cancel = false, auth_all = false;
    int32_t domain = 0, max_duration = 0;
    // Users and passwords repeat and are collected in message order, because pair_fields later
    // joins the two lists. For the other tags a repeated field overwrites the earlier one, and
    // unknown tags are skipped.
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_reference: reference = v; break;
        case call_setup_f::tag_allowed: allowed = v; break;
        case call_setup_f::tag_allowed_addresses: allowed_addresses = v; break;
        case call_setup_f::tag_realm: realm = v; break;
        case call_setup_f::tag_user: users.push_back(v); break;
        case call_setup_f::tag_password: passwords.push_back(v); break;
        case call_setup_f::tag_trunk: from_trunk = tlv_flag_nocase(v); break;
        case call_setup_f::tag_auth_bye: auth_bye = tlv_flag_nocase(v); break;
        case call_setup_f::tag_auth_cancel: auth_cancel = tlv_flag_nocase(v); break;
        case call_setup_f::tag_auth_all: auth_all = tlv_flag_nocase(v); break;
        case call_setup_f::tag_domain: domain = tlv_int(v); break;
        case call_setup_f::tag_max_duration: max_duration = tlv_int(v); break;
        default: break;
        }
    });
    // The port may have been freed while the control half was deciding. The message is then
    // dropped without an answer.
    const int32_t index = lookup_index(reference);
    call_port* found = port_at(index);
    if (!found)
        return;
    call_port& port = *found;

    // Permission must be stated: a message without this field leaves the text empty and is handled
    // as a refusal.
    if (!allowed.equals("true")) {
        // The caller may not call: the held INVITE is refused and the port
        // goes. Its answer must not reach the slot's next call when it
        // times out unacknowledged.
        port.invite.port = -1;
        port.send_invite_response(403, "Forbidden");
        // The held requests are discarded without a replay. After the erase below the port must
        // not be used again, hence the immediate return.
        port.held_requests.clear();
        call_port::erase_call_port(index);
        return;
    }

    port.allowed_addresses = allowed_addresses;
    // Strings that stay in the port are isolated, as they outlive the message they were read from.
    port.allowed_addresses.isolate();
    port.realm = realm;
    port.realm.isolate();
    pair_fields(port.credentials, std::move(users), std::move(passwords));
    for (auto& [user, password] : port.credentials) {
        user.isolate();
        password.isolate();
    }
    port.auth_cancel = auth_cancel;
    port.auth_bye = auth_bye;
    port.auth_all = auth_all;
    port.authenticated = true;
    // A caller that did not come from a trunk loses the trunk name set on the port; for a trunk
    // caller the name stays as it is.
    if (!from_trunk)
        port.set_trunk(shared_string());
    port.domain_id = domain;
    port.set_max_duration(max_duration);

    std::vector<sip_message> held;
    // The list is swapped into a local one before the loop, since handle_request works on the same
    // port and may change held_requests or free the port. The decision is stored by now, so the
    // replayed requests are handled with the credentials and limits set above.
    held.swap(port.held_requests);
    for (sip_message& request : held) {
        // The port may be gone after any replay.
        if (port.port_index != index)
            break;
        port.pcap_sip_packet(request.text(), request.source, request.local);
        port.handle_request(request, true);
    }
}

// Both kinds of message 76 share the first part: allocate a port, report it, clear what the slot
// still holds and copy the settings. The ways part at rtp_target: when it is empty the dialog is
// filled and set_state sends the INVITE, otherwise start_rtp_stream sets up the media directly.
void soap_start_dialog_set(const shared_string& body)
{
    srv_run_mutex.must_own("soap_start_dialog_set", 0);
    start_dialog d;
    shared_string rtp_target;
    int32_t max_duration = 0;
    std::vector<shared_string> users, passwords;
    // Users, passwords and history entries may repeat and keep their message order. A repeated
    // single field overwrites the earlier value.
    tlv_each(body, [&](int tag, const shared_string& v) {
        switch (tag) {
        case tag_reference: d.call_id = v; break;
        case call_setup_f::tag_domain: d.domain = tlv_int(v); break;
        case call_setup_f::tag_trunk: d.trunk = v; break;
        case call_setup_f::tag_registration_call_id: d.registration = v; break;
        case call_setup_f::tag_calling_port: d.calling_port = v; break;
        case call_setup_f::tag_secure: d.secure = tlv_flag(v); break;
        case call_setup_f::tag_user: users.push_back(v); break;
        case call_setup_f::tag_password: passwords.push_back(v); break;
        case call_setup_f::tag_called: d.target = v; break;
        case call_setup_f::tag_connection: d.connection = v; break;
        case call_setup_f::tag_from: d.from = v; break;
        case call_setup_f::tag_to: d.to = v; break;
        case call_setup_f::tag_proxy: d.outbound_proxy = v; break;
        case call_setup_f::tag_dialog_preferred: d.preferred_identity = v; break;
        case call_setup_f::tag_asserted: d.asserted_identity = v; break;
        case call_setup_f::tag_remote_party_id: d.remote_party_id = v; break;
        case call_setup_f::tag_privacy: d.privacy = v; break;
        case call_setup_f::tag_charging_vector: d.charging_vector = v; break;
        case call_setup_f::tag_referred_by: d.referred_by = v; break;
        case call_setup_f::tag_geolocation: d.geolocation = v; break;
        case call_setup_f::tag_spam_score: d.spam_score = v; break;
        case call_setup_f::tag_alerting: d.ringtone = v; break;
        case call_setup_f::tag_web_addresses: d.web_addresses = v; break;
        case call_setup_f::tag_diversion: d.diversion = v; break;
        case call_setup_f::tag_history: d.history.push_back(v); break;
        case call_setup_f::tag_follow_redirect: d.follow_redirect = tlv_flag(v); break;
        case call_setup_f::tag_codec: d.codecs = v; break;
        case call_setup_f::tag_codec_lock: d.codec_lock = tlv_flag(v); break;
        case call_setup_f::tag_codec_limit: d.codec_limit = tlv_int(v); break;
        case call_setup_f::tag_inband_dtmf: d.inband_dtmf = v; break;
        case call_setup_f::tag_extra_header: d.extra_header = v; break;
        case call_setup_f::tag_rtp_target: rtp_target = v; break;
        case call_setup_f::tag_max_duration: max_duration = tlv_int(v); break;
        default: break;
        }
    });

    // Everything kept by the port outlives the message.
    shared_string call_id = d.call_id;
    call_id.isolate();
    // The same tag is used to allocate the port and, further down, as the tag of the local party.
    // The two must stay equal, as Call-ID and tag together identify the dialog.
    const shared_string tag = random_decimal_tag();
    const int32_t index = allocate_call_port(call_id, tag);
    if (!is_port_index(index)) {
        shared_string text;
        format_text(text, "Cannot allocate Call-ID %s", 1, format_arg_string(call_id));
        bus_log_general(d.domain, 5, text);
        // The leg ends at once, named by its Call-ID as it has no port: its
        // call would otherwise wait for an answer that never comes, holding
        // the caller's port meanwhile.
        post_hangup_reference(call_id, "reject");
        return;
    }
    // The control half is told the index before anything else happens to the port, so that later
    // messages naming the port by its index can be matched to this Call-ID.
    post_dialog_allocated(call_id, index);

    call_port& port = port_table[size_t(index)];
    port.prepare(call_id);
    port.set_max_duration(max_duration);
    port.domain_id = d.domain;
    port.connection = d.connection;
    port.connection.isolate();
    port.dialog_taken = true;
    // Slots are reused, so playback, recordings and the mixing group are ended here before the new
    // call gets its settings.
    port.set_play_files(shared_string(), false);
    while (!port.recordings.empty()) {
        // The key is copied because set_recording may change the map, which would leave an
        // iterator or reference stale. The explicit erase makes sure that the loop advances and
        // ends.
        const shared_string key = port.recordings.begin()->first;
        port.set_recording(key, shared_string(), false, 0, false);
        port.recordings.erase(key);
    }
    if (port.mix_group != 0) {
        // The group is left before its number is zeroed, as mix_group_leave is given nothing but
        // the port to find the group by.
        mix_group_leave(port);
        port.mix_group = 0;
    }

    port.set_trunk(d.trunk);
    if (!d.trunk.empty()) {
        // The suite depends on the trunk's ICE setting, not on the secure flag. A trunk name that
        // is not in the map changes nothing here.
        const auto it = trunk_map.find(d.trunk);
        if (it != trunk_map.end() && it->second.ice)
            port.srtp_suite = "AES_CM_128_HMAC_SHA1_80";
    }
    port.srtp_required = d.secure;
    if (d.secure)
        port.media_profile = "RTP/SAVP";
    // Web addresses are taken over only together with a ringtone; without one the port's fields
    // stay as they were.
    if (!d.ringtone.empty()) {
        port.ringtone = d.ringtone;
        port.ringtone.isolate();
        port.web_addresses = d.web_addresses;
        port.web_addresses.isolate();
    }
    port.diversion = d.diversion;
    port.diversion.isolate();
    port.history_info.clear();
    for (shared_string h : d.history) {
        h.isolate();
        port.history_info.push_back(h);
    }
    port.geolocation = d.geolocation;
    port.geolocation.isolate();
    port.spam_score = d.spam_score;
    port.spam_score.isolate();
    // The preferences must be in place before set_state, which builds the offered codec list from
    // them. With a limit of 2 and three known codec names, two are kept and telephone-event is
    // added, making 3 entries. An empty list selects the default codecs, and the limit then plays
    // no part.
    port.set_codec_preference(d.codecs, d.codec_lock, d.inband_dtmf, d.codec_limit);

    // Text that is not a plain decimal falls back to -1, so a missing calling port leaves the port
    // unlinked.
    const int32_t calling = tlv_plain_decimal(d.calling_port, -1);
    if (is_port_index(calling)) {
        port.calling_port = calling;
        const call_port* other = port_at(calling);
        // The other leg's Call-ID is noted only when both legs run over trunks. This needs
        // set_trunk to have run above, as it relies on trunk_name.
        if (other && !port.trunk_name.empty() && !other->trunk_name.empty())
            port.in_reply_to = other->call_id;
    }
    pair_fields(port.credentials, std::move(users), std::move(passwords));
    for (auto& [user, password] : port.credentials) {
        user.isolate();
        password.isolate();
    }
    port.follow_redirect = d.follow_redirect;

    if (rtp_target.empty()) {
        shared_string target = d.target;
        target.isolate();
        std::vector<name_addr> routes;
        parse_name_addr_list(routes, target);
        shared_string proxy = d.outbound_proxy;
        proxy.isolate();
        // A proxy with "lr" is a loose router and joins the route list as its last entry. The
        // angle brackets matter: without them SIP reads ";lr" as a parameter of the header and not
        // of the URI. A proxy without "lr" is just handed to set_initial_route.
        if (!proxy.empty() && sip_uri::from_text(proxy).has_parameter("lr")) {
            shared_string entry = "<";
            entry.append(proxy);
            entry.append(">");
            routes.push_back(name_addr::from_text(entry));
        }
        if (routes.empty()) {
            // Nothing to call: the port would stay taken for good. Freeing it
            // tells the control half (message 16), which ends the leg.
            call_port::erase_call_port(index);
            return;
        }
        shared_string from = d.from, to = d.to;
        from.isolate();
        to.isolate();
        port.local_party = plain_name_addr(name_addr::from_text(from));
        // The tag goes on after plain_name_addr has dropped any tag in the From text. The remote
        // party gets none, since in SIP the called side chooses its own tag when it answers.
        port.local_party.set_tag(tag);
        port.remote_party = plain_name_addr(name_addr::from_text(to));
        auto keep = [](shared_string& field, const shared_string& value) {
            field = value;
            field.isolate();
        };
        keep(port.preferred_identity, d.preferred_identity);
        keep(port.asserted_identity, d.asserted_identity);
        keep(port.remote_party_id, d.remote_party_id);
        keep(port.privacy, d.privacy);
        keep(port.charging_vector, d.charging_vector);
        keep(port.referred_by, d.referred_by);
        keep(port.extra_header, d.extra_header);
        shared_string registration = d.registration;
        registration.isolate();
        port.set_initial_route(routes, proxy, registration);
        // This call does the sending: on an outgoing port the change to 100 builds the codec list
        // and the SDP and sends the INVITE. Parties, identities and routes must therefore be
        // complete before it.
        port.set_state(100, "Trying");
        // The port may have been freed inside set_state, so media starts only if the slot still
        // carries this index.
        if (port.port_index == index)
            port.start_sending();
        return;
    }
    if (rtp_target.field(0, ':').equals("ip")) {
        shared_string target = rtp_target;
        target.isolate();
        shared_string to = d.to;
        to.isolate();
        start_rtp_stream(port, target, to);
    }
}

} // namespace pbx
