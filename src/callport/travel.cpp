/*
 * Sorts SIP messages to the code that handles them, requests in travel_forward and responses in
 * travel_backward. A request first gets its To tag, then goes to the registration path, to the
 * port it names, to the new call path or to the path for requests without a call. New calls pass a
 * chain of admission checks before they take a slot of port_table; invite_window, stranger_calls
 * and call_setups hold the state of these checks. Their waiting lists name a call by slot and
 * Call-ID, and stale entries are dropped when the lists are next used.
 */
#include "callport/travel.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>

#include "bus/call_setup.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/server_loops.h"
#include "bus/settings_copy.h"
#include "callport/audit_vq.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "callport/pnp_subscribe.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/random.h"
#include "core/run_mutexes.h"
#include "core/string_bytes.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "media/codec_registry.h"
#include "net/access_list.h"
#include "sip/digest_auth.h"
#include "sip/packet_sending.h"
#include "sip/trunk_table.h"

namespace pbx {

// Known sources share this one window; strangers are counted per address in stranger_calls, so
// their calls use up none of its places.
invite_rate_window invite_window;
stranger_admission stranger_calls;
setup_admission call_setups;
// The clock of the admission checks, kept as a pointer so that it can be exchanged. Its values
// must be ticks of counter_frequency on the scale of arrived_at, because the two are subtracted.
int64_t (*invite_window_clock)() = ticks_now;

namespace {

// Settings of the server half's copy.
constexpr int setting_max_udp_invite = 100;
constexpr int setting_loop_detection = 199;
constexpr int setting_out_of_dialog_options = 314;
constexpr int setting_resubscribe = 380;

const shared_string travel_line_trim(" \t\r\n");
// The Event header's names, looked up on every REGISTER and SUBSCRIBE.
const shared_string travel_event_name("Event"), travel_event_compact("o");

// Nonces of the digest checks of out-of-dialog MESSAGEs from trunks and
// from sources that are neither a trunk nor a registration.
nonce_set message_nonces;
// Length of the password a MESSAGE of a stranger is challenged with.
constexpr int unmatchable_message_password = 32;

// The global log and the domain's own log have separate levels, so a line may go to either, both
// or neither. Domain 0 writes to the global log only.
void log_line(int category, int level, int32_t domain, const shared_string& text,
              const shared_string& extra = shared_string())
{
    if (log_enabled(category, level))
        log_add_message_global(domain, text, extra, category, level);
    if (domain > 0 && log_domain_enabled(domain, category, level))
        log_add_message_domain(domain, text, extra, category, level);
}

bool is(const sip_message& m, const char* method) { return m.method.equals(method); }

void answer(const sip_message& request, int code, const char* reason, int32_t domain = 0)
{
    sip_message response = sip_message::make_response(code, reason, request);
    // 0 leaves the response with whatever domain make_response gave it.
    if (domain != 0)
        response.domain = domain;
    send_packet(response);
}

void answer_with_allow(const sip_message& request)
{
    sip_message response = sip_message::make_response(200, "Ok", request);
    response.add_header("Allow", "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    send_packet(response);
}

// The port of a reference when it is in use.
call_port* travel_port_in_use(int32_t index)
{
    call_port* port = port_at(index);
    return port && port->port_index == index ? port : nullptr;
}

// The Event value's package: cut at ";", trimmed, lower case.
shared_string event_package(const shared_string& event)
{
    // For example "UA-Profile ;x=1" gives "ua-profile".
    const int semicolon = event.find(";");
    return (semicolon < 0 ? event : event.left(semicolon)).trim_set(travel_line_trim).to_lower();
}

// Tries three takers in turn: a request for a phone's profile, a refresh of a subscription that is
// not known, and the registration table for the rest.
void registration_path(sip_message& request, bool arrived_with_tag)
{
    const shared_string event = request.get_header(travel_event_name, travel_event_compact);
    // A REGISTER has no Event: its package is not cut out to be compared.
    if (!event.empty() && event_package(event).equals("ua-profile") &&
        request.request_uri().number().length() >= 12) {
        take_pnp_request(request, event);
        return;
    }
    int32_t domain = 0;
    // A tag sent by the phone together with an unknown Call-ID means that it refreshes a
    // subscription the exchange does not hold. The flag must come from the caller, since
    // travel_forward has filled in a tag only where none arrived, and the request itself no longer
    // shows which case it was.
    if (is(request, "SUBSCRIBE") && arrived_with_tag && !callport_neighbours.binding_domain(request.call_id(), domain)) {
        const shared_string resubscribe = srv_read_registry(setting_resubscribe);
        if (!resubscribe.equals("false")) {
            // The setting serves as switch and as number: "false" turns the 410 off, "120" asks
            // for a retry after 120 seconds, and a value below 1 gives 3600.
            int32_t seconds = resubscribe.to_int();
            if (seconds < 1)
                seconds = 3600;
            sip_message gone = sip_message::make_response(410, "Gone", request);
            gone.add_header("Retry-After", shared_string(seconds));
            send_packet(gone);
            return;
        }
    }
    callport_neighbours.take_register_request(request);
}

// Runs a request on its port, then sees whether the call is over. New calls come here too, once
// new_call_path has set up their port.
void port_path(call_port& port, sip_message& request)
{
    // Kept because handle_request may erase the port: the slot's port_index then differs, and
    // nothing below may touch it.
    const int32_t index = port.port_index;
    // Each INVITE transaction gets its own 100 "Trying"; the requests that
    // wait beside a held call get none.
    if (is(request, "INVITE"))
        port.trying_sent = false;
    // The port's own tag completes the dialog, so that answers carry the same To tag throughout
    // the call.
    if (request.to().tag().empty())
        request.to().set_tag(port.local_party.tag());
    if (request.websocket)
        port.is_webrtc = true;
    take_ice_credentials(port, request);
    // Compared after handling to catch the moment at which the call is reported. That time starts
    // the wait of a challenged call in setup_admission::admit.
    const bool reported = port.call_reported;
    port.handle_request(request, false);
    if (port.port_index != index)
        return;
    if (!reported && port.call_reported)
        port.reported_at = invite_window_clock();
    // An ACK ends the port only when the call has already ended, as it then confirms the final
    // refusal. A BYE ends it in any state, after handle_request has seen it.
    if ((is(request, "ACK") && port.state_code >= state_ended) || is(request, "BYE"))
        end_call_port(port, "reject");
}

// A new call refused before it has a port: 503 with Retry-After, the
// overload answer that tells a caller (or the proxy in front) when to try
// again.
void refuse_new_call(const sip_message& request, const char* why, const shared_string& address)
{
    if (log_enabled(log_category_sip, 3)) {
        shared_string line;
        if (address.empty())
            format_text(line, "%s: Not accepting more calls", 1, format_arg_text(why));
        else
            format_text(line, "%s: Not accepting more calls from %s", 2, format_arg_text(why),
                        format_arg_string(ip_to_string(address, false)));
        log_line(log_category_sip, 3, 0, line);
    }
    sip_message response = sip_message::make_response(503, "Service Unavailable", request);
    response.add_header("Retry-After", shared_string(refused_call_retry_seconds));
    send_packet(response);
}

// A call from a trunk's provider address but from another port than the
// one the trunk sends to (a provider's second proxy, a port per call) is
// taken as the trunk's call; so its address is trusted too, and the
// provider's calls never add up to blacklisting it, whatever numbers they
// dial.
void trust_trunk_address(const sip_message& request, const shared_string& trunk)
{
    const int type = request.transport == 1 ? access_udp : access_tcp;
    // Skipped when the access list check gives anything but 0, so an entry that already decides
    // about this source is not overridden.
    if (trunk.empty() || request.transport == 0 || access_list_check(request.source, type) != 0)
        return;
    shared_string comment;
    format_text(comment, "Trunk %s", 1, format_arg_string(trunk));
    // Port 0 stands in place of the source port, because the provider's calls may come from
    // several ports.
    post_trusted_address(address_port(request.source.address, 0), type, comment);
}

// Checks a new INVITE and gives it a port. No slot is taken until the checks have passed, so a
// refusal only has to send its answer. Places used up in the rate windows are not given back when
// a later check refuses.
void new_call_path(sip_message& request, bool arrived_with_tag, const shared_string& noted_trunk, bool trunk_noted)
{
    if (request.contact().empty()) {
        // An older (RFC 2543) caller may leave Contact out: the requests of
        // its dialog go to the address of its From.
        const sip_uri& from = request.from().uri();
        const shared_string& scheme = from.scheme();
        if (from.host().empty() || !(scheme.equals_nocase("sip") || scheme.equals_nocase("sips"))) {
            answer(request, 400, "Bad Request");
            return;
        }
        request.contact().push_back(name_addr::from_uri(from));
    }
    // A trunk named by the domain of the request URI alone is no source
    // the exchange knows: anyone can send to that domain.
    const shared_string address_trunk = trunk_noted ? noted_trunk : callport_neighbours.find_trunk(request, true);
    // A noted trunk comes from a looped call and says nothing about who owns the source address,
    // so the address is not added for it.
    if (!trunk_noted)
        trust_trunk_address(request, address_trunk);
    const bool known = request.trusted || !address_trunk.empty() ||
                       callport_neighbours.source_registered(request.transport, request.source);
    // Empty for a known source, which also selects the log text without an address in
    // refuse_new_call.
    const shared_string stranger = known ? shared_string() : request.source.address;
    const int32_t limit = srv_read_registry(setting_max_udp_invite).to_int();
    // A limit of 0 turns the rate check off. Otherwise the same limit applies to all known sources
    // together and to each unknown address by itself.
    if (limit != 0) {
        const int64_t now = invite_window_clock();
        const bool admitted = known ? invite_window.admit(now, counter_frequency, limit)
                                    : stranger_calls.admit_rate(stranger, now, counter_frequency, limit);
        if (!admitted) {
            refuse_new_call(request, "DoS protection", stranger);
            return;
        }
    }
    // Despite its name, admit_call_by_cpu returns true when the call must be refused.
    if (admit_call_by_cpu(request.from().text(), request.to().text())) {
        refuse_new_call(request, "CPU limit", shared_string());
        return;
    }
    // An INVITE with a tag belongs to an existing dialog, yet no port was found for it. Making a
    // new call of it would leave the two ends with different dialogs, so it gets 481.
    if (arrived_with_tag) {
        answer(request, 481, "Call/Transaction Does Not Exist");
        return;
    }
    if (call_setups.arrived_too_long_ago(request.arrived_at, invite_window_clock(), counter_frequency)) {
        refuse_new_call(request, "Queued too long", shared_string());
        return;
    }
    if (!known) {
        // Counts the calls of strangers that are not yet reported, for this address and overall.
        // The two limits keep unauthenticated calls from filling the port table.
        int32_t in_all = 0;
        const int32_t own = stranger_calls.waiting_of(stranger, in_all);
        if (own >= stranger_admission::waiting_per_source || in_all >= stranger_admission::waiting_in_all) {
            refuse_new_call(request, "Calls waiting for authentication", stranger);
            return;
        }
    }
    // New calls stop while port_reserve slots are still free, so the table is not filled to its
    // last slot by first legs.
    const int32_t in_use = int32_t(port_callid_map.size());
    if (in_use >= port_table_size - setup_admission::port_reserve) {
        refuse_new_call(request, "No call ports", shared_string());
        return;
    }
    if (!call_setups.admit(known, invite_window_clock(), counter_frequency)) {
        refuse_new_call(request, "Overload", shared_string());
        return;
    }
    // A call admitted without room for its second leg would wait for an
    // answer that never comes once it is routed.
    if (!call_setups.legs_fit(in_use, port_table_size)) {
        refuse_new_call(request, "No call ports", shared_string());
        return;
    }
    shared_string call_id = request.call_id();
    call_id.isolate();
    shared_string tag = request.to().tag();
    tag.isolate();
    const int32_t index = allocate_call_port(call_id, tag);
    // The allocation can fail in spite of the counts above, so its result is checked before the
    // table is indexed.
    if (!is_port_index(index)) {
        refuse_new_call(request, "No call ports", shared_string());
        return;
    }
    // Entered only once the slot exists, so refused calls never weigh on the later checks.
    call_setups.note(index, call_id, known, invite_window_clock());
    if (!known)
        stranger_calls.note_waiting(index, call_id, stranger);
    call_port& port = port_table[size_t(index)];
    request.port = index;
    load_codec_setting();
    port.prepare(call_id);
    // For an incoming call the caller is the remote side. The To header already carries the tag
    // from travel_forward, which thereby becomes the port's local tag.
    port.remote_party = request.from();
    port.local_party = request.to();
    port.learn_route_set(request);
    port.incoming = true;
    // Asked again with false: here a trunk named only by the domain of the request URI counts as
    // well. It decides how the call is handled, whereas the earlier lookup decided whether the
    // source is known.
    port.set_trunk(trunk_noted ? noted_trunk : callport_neighbours.find_trunk(request, false));
    port.connection = request.connection;
    port.connection.isolate();
    // The packet came from an address other than the one in its Via, as happens behind NAT. Later
    // requests of the call go to the real source, because the address that the caller states may
    // not be reachable.
    if (request.transport == 1 && !request.received.empty()) {
        port.outbound_proxy.clear();
        format_text(port.outbound_proxy, "sip:%s;transport=udp", 1,
                    format_arg_string(ip_port_to_string(request.source)));
        port.always_proxy = true;
        if (port.sip_log_on(8)) {
            shared_string line;
            format_text(line, "Using outbound proxy %s because UDP packet source did not match the via header", 1,
                        format_arg_string(port.outbound_proxy));
            port.sip_log(8, line);
        }
    }
    port_path(port, request);
}

// Handles a MESSAGE outside a call. A trunk must prove its credentials, a registered phone passes
// by its registration, and other senders are challenged and go no further. What passes is posted
// and then answered with 200.
void stray_message(sip_message& request)
{
    const bool transport_authenticated = request.trusted;
    const shared_string trunk_key = callport_neighbours.find_trunk(request, false);
    if (!trunk_key.empty() && !transport_authenticated) {
        srv_run_mutex.must_own("travel_forward", 1);
        const auto it = trunk_map.find(trunk_key);
        // True means that the request must not go on yet, so processing stops here; a later copy
        // with valid credentials runs through from the top.
        if (it != trunk_map.end() &&
            check_authorization_pending(request, message_nonces, request.request_uri().host().to_lower(),
                                        it->second.reg_user, it->second.reg_pass))
            return;
    }
    const shared_string& type = request.content_type();
    // Only the part before the first blank is compared, so "x-pbx-config abc" is held back as
    // well. This type needs a transport that has authenticated the sender.
    const int blank = type.find(" ");
    if (!transport_authenticated && (blank < 0 ? type : type.left(blank)).equals("x-pbx-config")) {
        answer(request, 403, "Authentication Required");
        return;
    }
    const shared_string registration = callport_neighbours.registration_of_request(request);
    if (!transport_authenticated && trunk_key.empty() && registration.empty()) {
        // Neither a trunk nor a phone registered from this source: challenged
        // as a call would be, and no answer passes, so that nothing of a
        // stranger is delivered.
        if (log_enabled(log_category_sip, 5)) {
            shared_string line;
            format_text(line, "MESSAGE from %s without registration or trunk challenged", 1,
                        format_arg_string(ip_port_to_string(request.source)));
            log_line(log_category_sip, 5, 0, line);
        }
        // The result is not used: the password is drawn anew for each request, so the message ends
        // here whatever credentials it carries.
        check_authorization_pending(request, message_nonces, request.request_uri().host().to_lower(),
                                    request.from().uri().number(), random_token(unmatchable_message_password));
        return;
    }
    const std::vector<sip_body_part>& body = request.body();
    // Only the first text of the first body part is passed on; a body without one is posted as an
    // empty text.
    shared_string text;
    if (!body.empty() && !body.front().texts.empty())
        text = body.front().texts.front();
    post_instant_message(request.from().text(), request.to().text(), type, text,
                         request.get_header("Subject", "s"), registration, transport_authenticated);
    // Confirms that the message was taken over, not that anyone has received it.
    answer(request, 200, "Ok");
}

// Takes requests that have no port and start no call. The order matters: the test for a known
// binding comes before the methods, so any request but ACK with such a Call-ID gets 500.
void stray_path(sip_message& request)
{
    // SIP never answers an ACK.
    if (is(request, "ACK"))
        return;
    if (int32_t domain = 0; callport_neighbours.binding_domain(request.call_id(), domain)) {
        answer(request, 500, "Not Implemented", domain);
        return;
    }
    if (is(request, "NOTIFY")) {
        answer(request, 404, "Not Available");
        return;
    }
    if (is(request, "MESSAGE")) {
        stray_message(request);
        return;
    }
    if (is(request, "OPTIONS")) {
        // Without the setting only registered sources and trunks get an answer. Others get none at
        // all, not even a refusal.
        if (srv_read_registry(setting_out_of_dialog_options).equals("true") ||
            callport_neighbours.source_registered(request.transport, request.source) ||
            !callport_neighbours.find_trunk(request, false).empty())
            answer_with_allow(request);
        return;
    }
    if (is(request, "BYE") || is(request, "CANCEL")) {
        answer(request, 481, "Call/Transaction Does Not Exist");
        return;
    }
    answer(request, 501, "Not Supported");
}

// Stores the remote value and its local counterpart together, so the two sides of a pair come from
// one message. An empty remote value leaves what the port holds, and name and password are handled
// separately.
void take_ice_from(const shared_string& ufrag, const shared_string& pwd, const shared_string& local_ufrag,
                   const shared_string& local_pwd, call_port& port)
{
    if (!ufrag.empty()) {
        port.ice_remote_ufrag = ufrag;
        port.ice_remote_ufrag.isolate();
        port.ice_local_ufrag = local_ufrag;
        port.ice_local_ufrag.isolate();
    }
    if (!pwd.empty()) {
        port.ice_remote_pwd = pwd;
        port.ice_remote_pwd.isolate();
        port.ice_local_pwd = local_pwd;
        port.ice_local_pwd.isolate();
    }
}

} // namespace

// Counts calls per address in windows of one second, which is frequency in ticks. A window starts
// with its first call and restarts with the first call after it has expired.
bool stranger_admission::admit_rate(const shared_string& address, int64_t now, int64_t frequency, int32_t limit)
{
    if (frequency <= 0)
        frequency = 1;
    const auto expired = [&](const source_window& w) { return now - w.start >= frequency; };
    auto found = windows.find(address);
    if (found == windows.end()) {
        // Expired windows are cleared only when the table is full, so the usual call does not walk
        // it. If all are still running, a new address is refused while those already listed go on.
        if (windows.size() >= windows_kept)
            for (auto it = windows.begin(); it != windows.end();)
                it = expired(it->second) ? windows.erase(it) : std::next(it);
        if (windows.size() >= windows_kept)
            return false;
        shared_string key = address;
        key.isolate();
        found = windows.emplace(key, source_window{now, 0}).first;
    }
    source_window& w = found->second;
    if (expired(w)) {
        w.start = now;
        w.count = 0;
    }
    // Tested before counting: with limit 10 the counts 0 to 10 pass, which makes eleven calls in
    // one window. Refused calls are not counted.
    if (w.count > limit)
        return false;
    ++w.count;
    return true;
}

// Returns the waiting calls of one address and puts the total into in_all. It clears the list on
// the way, so both numbers cover only calls that still wait.
int32_t stranger_admission::waiting_of(const shared_string& address, int32_t& in_all)
{
    int32_t own = 0;
    for (auto it = waiting.begin(); it != waiting.end();) {
        const call_port* port = travel_port_in_use(it->index);
        // The Call-ID is compared because the slot may meanwhile belong to another call. A
        // reported call has left this stage and no longer counts here.
        if (!port || port->call_reported || !port->call_id.equals(it->call_id)) {
            it = waiting.erase(it);
            continue;
        }
        own += it->address.equals(address) ? 1 : 0;
        ++it;
    }
    in_all = int32_t(waiting.size());
    return own;
}

// Only appends; the entry goes away in a later waiting_of, so nothing has to be undone when the
// call ends.
void stranger_admission::note_waiting(int32_t index, const shared_string& call_id, const shared_string& address)
{
    shared_string key = address;
    key.isolate();
    waiting.push_back({index, call_id, key});
}

// True while an incoming call still waits for the exchange to let it ring or to answer it. From
// state 180 on the wait is over.
bool awaits_exchange(const call_port& port)
{
    if (!port.incoming || port.state_code >= 180)
        return false;
    // Challenged: the caller's retry is awaited, not the exchange.
    return !(port.auth_requested && port.authenticated && !port.call_reported);
}

namespace {

// The entry's call rings or was answered, or its port is gone. A
// challenged call is not done: its retry comes to the same port and waits
// for the exchange again.
bool setup_done(const setup_admission::waiting_port& w)
{
    const call_port* port = travel_port_in_use(w.index);
    return !port || port->state_code >= 180 || !port->call_id.equals(w.call_id);
}

bool setup_counts(const setup_admission::waiting_port& w, bool known_only)
{
    // setup_done must come before the table is read: it shows that the slot still belongs to this
    // call. With known_only set, calls of strangers are passed over.
    return (w.known || !known_only) && !setup_done(w) && awaits_exchange(port_table[size_t(w.index)]);
}

} // namespace

// Also removes the finished entries, so the list is shorter after the count.
int32_t setup_admission::waiting_count(bool known_only)
{
    std::erase_if(waiting, setup_done);
    int32_t count = 0;
    for (const waiting_port& w : waiting)
        count += setup_counts(w, known_only) ? 1 : 0;
    return count;
}

// Refuses when too many calls have waited too long or when the window of waiting calls is full. A
// known caller is measured against known calls only, so waiting strangers cannot keep it out.
bool setup_admission::admit(bool known, int64_t now, int64_t frequency)
{
    if (frequency <= 0)
        frequency = 1;
    // Clears only the front, which is cheap. Finished entries behind a call that still waits stay,
    // and setup_counts passes over them below.
    while (!waiting.empty() && setup_done(waiting.front()))
        waiting.pop_front();
    // Oldest first: the walk ends at the first call admitted later than the
    // limit. A challenged call waits from its retry on (reported_at, never
    // before its admission).
    const int64_t late = int64_t(late_ms) * frequency / 1000;
    // Counts the calls that have waited at least late_ms. Single slow calls do no harm; the new
    // call is refused once late_calls of them are found.
    int32_t late_seen = 0;
    for (const waiting_port& w : waiting) {
        if (now - w.since < late)
            break;
        if (!setup_counts(w, known))
            continue;
        const int64_t waits_since = std::max(w.since, port_table[size_t(w.index)].reported_at);
        if (now - waits_since >= late && ++late_seen >= late_calls)
            return false;
    }
    // The list's size may include finished calls and strangers, so it is never too low. If it is
    // below the window no count is needed, and the exact but slower count is made only otherwise.
    return int32_t(waiting.size()) < window || waiting_count(known) < window;
}

// Makes sure that waiting calls can still get their second leg when they are routed. It reckons
// one more slot for each entry of the list and two for the new call.
bool setup_admission::legs_fit(int32_t in_use, int32_t table_size)
{
    while (!waiting.empty() && setup_done(waiting.front()))
        waiting.pop_front();
    // With 90 slots in use, 8 calls waiting and a table of 100, 90 + 8 + 2 = 100 still fits; a
    // ninth waiting call would not.
    const auto fits = [&] { return int64_t(in_use) + int64_t(waiting.size()) + 2 <= table_size; };
    if (fits())
        return true;
    // The whole list is cleared only when the cheap test fails, since finished entries behind the
    // front may have taken up the missing room.
    std::erase_if(waiting, setup_done);
    return fits();
}

// Remembers when a datagram last came through after a short wait. The first one with a time stamp
// is noted whatever its wait, since 0 means that nothing has been measured yet.
void setup_admission::note_wait(int64_t arrived, int64_t now, int64_t frequency)
{
    // Without an arrival time there is no wait to measure.
    if (arrived <= 0)
        return;
    if (last_short_wait == 0 || (now - arrived) * 1000 < int64_t(arrival_ms) * frequency)
        last_short_wait = now;
}

// True only when this request has waited at least arrival_ms and no short wait was seen for
// standing_ms. A burst that drains by itself thus refuses nobody, while a queue that stays long
// does. Before the first measurement the answer is false.
bool setup_admission::arrived_too_long_ago(int64_t arrived, int64_t now, int64_t frequency) const
{
    if (arrived <= 0 || last_short_wait == 0 || (now - arrived) * 1000 < int64_t(arrival_ms) * frequency)
        return false;
    return (now - last_short_wait) * 1000 >= int64_t(standing_ms) * frequency;
}

void setup_admission::note(int32_t index, const shared_string& call_id, bool known, int64_t now)
{
    // Appending with the current time keeps the list sorted by since, on which the early end of
    // the walk in admit relies.
    waiting.push_back({index, call_id, known, now});
}

// A sliding window of one second over a ring of 256 time stamps, of which read is the oldest and
// write the next free place.
bool invite_rate_window::admit(int64_t now, int64_t frequency, int32_t limit)
{
    if (frequency <= 0)
        frequency = 1;
    while (read != write) {
        // Rounded to the nearest millisecond: at 1000000 ticks a second, an age of 999600 ticks
        // gives 1000, and the stamp leaves the window.
        const int64_t age_ms = ((now - stamps[read]) * 1000 + frequency / 2) / frequency;
        if (age_ms < 1000)
            break;
        read = (read + 1) & 255;
    }
    // The mask makes the difference right across the wrap: write 3 and read 250 give 9 stamps.
    const int32_t count = (write - read) & 255;
    // The ring must never fill up, because read equal to write means empty. So a limit above 253
    // has no further effect: at most 254 calls are in the window.
    if (count >= 254 || count > limit)
        return false;
    // Only admitted calls leave a stamp, so a caller who keeps trying does not prolong its own
    // refusal.
    stamps[write] = now;
    write = (write + 1) & 255;
    return true;
}

namespace {

// The first 10 hex digits of MD5 of the request URI, a blank, the Call-ID
// and, when with_cseq, a blank and the CSeq number: only the five bytes the
// tag shows are written out, and the text is hashed where it is built.
shared_string hashed_to_tag(const sip_message& request, bool with_cseq)
{
    // The tag follows from the request alone, so a repeated request gets the same tag without any
    // state being kept.
    const shared_string& uri = request.request_uri().to_string();
    const shared_string& call_id = request.call_id();
    // Large enough for the longest 32-bit number, 11 characters with its sign.
    char number[12];
    size_t number_length = 0;
    if (with_cseq)
        number_length = size_t(std::to_chars(number, number + sizeof number, int32_t(request.cseq())).ptr - number);
    // Built on the stack when it fits, as a request's text nearly always
    // does.
    const size_t length = size_t(uri.length()) + 1 + size_t(call_id.length()) + (with_cseq ? 1 + number_length : 0);
    char small[512];
    std::string large;
    char* text = small;
    // The string is declared outside this block because text points into it until the hash is
    // done.
    if (length > sizeof small) {
        large.resize(length);
        text = large.data();
    }
    char* at = text;
    const auto put = [&](const char* bytes, size_t n) {
        // An empty string may give a null pointer, which memcpy must not get even for 0 bytes.
        if (n > 0)
            std::memcpy(at, bytes, n);
        at += n;
    };
    put(string_bytes::of(uri), size_t(uri.length()));
    *at++ = ' ';
    put(string_bytes::of(call_id), size_t(call_id.length()));
    if (with_cseq) {
        *at++ = ' ';
        put(number, number_length);
    }
    uint8_t digest[md5_size];
    md5(reinterpret_cast<const uint8_t*>(text), length, digest);
    static constexpr char digits[] = "0123456789abcdef";
    char tag[10];
    // Each byte gives two digits, high half first: 0xA3 becomes "a3". Five bytes fill the ten
    // characters.
    for (int i = 0; i < 5; ++i) {
        tag[2 * i] = digits[digest[i] >> 4];
        tag[2 * i + 1] = digits[digest[i] & 15];
    }
    return shared_string(tag, 10);
}

} // namespace

// The CSeq number is included, so each new REGISTER of a phone gets another tag while a
// retransmission keeps its own.
shared_string register_to_tag(const sip_message& request) { return hashed_to_tag(request, true); }

// Leaves the CSeq out, so an INVITE sent again with a higher CSeq, such as one with credentials,
// keeps its tag as long as URI and Call-ID stay the same.
void assign_to_tag(sip_message& request) { request.to().set_tag(hashed_to_tag(request, false)); }

// Returns true when the call is to be refused and has then already written the log line and posted
// the mail; sending the SIP answer is left to the caller.
bool admit_call_by_cpu(const shared_string& from, const shared_string& to)
{
    const shared_string setting = srv_read_registry(setting_performance_limit);
    if (setting.empty())
        return false;
    const int32_t limit = setting.to_int();
    // Values outside 1 to 99 turn the check off, as an empty setting does.
    if (limit < 1 || limit > 99)
        return false;
    // The meter counts in hundredths of a percent, rounded here: 7949 gives 79 and 7950 gives 80.
    // A load equal to the limit still passes.
    const int32_t load = (media_cpu_meter.load() + 50) / 100;
    if (load <= limit)
        return false;
    if (log_enabled(log_category_general, 2)) {
        shared_string line;
        format_text(line, "CPU usage %d exceeded limit %d, rejecting incoming call", 2, format_arg_int(load),
                    format_arg_int(limit));
        log_add_message_global(0, line, shared_string(), log_category_general, 2);
    }
    shared_string text;
    format_text(text,
                "CPU meter shows %d, which is over the threshold of %d. Therefore, a new call from %s to %s has "
                "been rejected. There are currently %d call legs on the system.",
                5, format_arg_int(load), format_arg_int(limit), format_arg_string(from), format_arg_string(to),
                format_arg_int(port_callid_map.size()));
    post_admin_email(0, "email_cpu_limit", "CPU Limit", text, shared_string());
    return true;
}

// Reports the hangup and frees the slot. The port reference must not be used for this call
// afterwards.
void end_call_port(call_port& port, const shared_string& reason)
{
    const int32_t index = port.port_index;
    // Skipped when the end was already reported, so the exchange gets one hangup per call. The
    // quality report is made from the port and therefore comes before the erasing.
    if (!port.bye_reported)
        post_hangup(index, reason, vq_session_report(port));
    call_port::erase_call_port(index);
}

// Takes the remote ICE values from the first SDP of the first body part and the local ones from
// two headers of the same message. Without an SDP the port keeps what it has.
void take_ice_credentials(call_port& port, sip_message& message)
{
    const shared_string local_ufrag = message.get_header("Local-Ice-Ufrag", shared_string());
    const shared_string local_pwd = message.get_header("Local-Ice-Pwd", shared_string());
    const std::vector<sip_body_part>& body = message.body();
    if (body.empty() || body.front().sdp.empty())
        return;
    const sdp_session& sdp = body.front().sdp.front();
    // Each media section writes to the same fields, so the last one that has values wins.
    for (const sdp_media& media : sdp.media)
        take_ice_from(media.get_attribute("ice-ufrag"), media.get_attribute("ice-pwd"), local_ufrag, local_pwd,
                      port);
    // The session level is a fallback, used while the port still has no local password.
    if (port.ice_local_pwd.empty())
        take_ice_from(sdp.get_attribute("ice-ufrag"), sdp.get_attribute("ice-pwd"), local_ufrag, local_pwd, port);
}

namespace {

// How long a received datagram waited, for the admission of new calls.
// Messages of streams wait in no socket buffer of the exchange's own.
void note_queue_wait(const sip_message& message)
{
    // Transport 1 is UDP, the only one whose wait is measured here.
    if (message.transport == 1)
        call_setups.note_wait(message.arrived_at, invite_window_clock(), counter_frequency);
}

} // namespace

void travel_forward(sip_message& request)
{
    // Comes before any return, so that requests which are dropped or belong to running calls help
    // to measure the queue too.
    note_queue_wait(request);
    // A request without a Via names no way back for an answer, so it is dropped.
    if (request.via().empty())
        return;
    // Done before the paths below, which ask request.trusted.
    if (request.transport == 3)
        callport_neighbours.authenticate_by_transport(request);

    // Read before the code below fills in tags; afterwards the request no longer shows whether its
    // sender named a dialog.
    const bool arrived_with_tag = !request.to().tag().empty();
    shared_string noted_trunk;
    bool trunk_noted = false;
    if (!arrived_with_tag) {
        // A CANCEL repeats the To of its INVITE and so has no tag; it gets the one that the port
        // gave to the call.
        if (is(request, "CANCEL")) {
            if (const call_port* port = travel_port_in_use(request.port))
                if (!port->local_party.tag().empty())
                    request.to().set_tag(port->local_party.tag());
        } else if (is(request, "INVITE")) {
            const shared_string& call_id = request.call_id();
            const shared_string& from_tag = request.from().tag();
            // The From tag is looked up as the local tag of a port. A hit means that the exchange
            // sent this INVITE itself and it has come back.
            const int32_t looped = find_port(call_id, from_tag, shared_string());
            if (looped >= 0) {
                if (!srv_read_registry(setting_loop_detection).equals("false")) {
                    request.port = looped;
                    assign_to_tag(request);
                    answer(request, 482, "Loop Detected");
                    return;
                }
                // With detection off the looped INVITE becomes a call of its own. When no trunk
                // matches, "lo" stands in, so the call still counts as coming from a known source.
                noted_trunk = callport_neighbours.find_trunk(request, false);
                if (noted_trunk.empty())
                    noted_trunk = "lo";
                trunk_noted = true;
            }
            // Now the From tag is looked up as the remote one: a hit is a repeated INVITE of a
            // caller that already has a port, for example with credentials. It joins that port and
            // does not become a second call.
            const int32_t existing = find_port(call_id, shared_string(), from_tag);
            if (call_port* port = travel_port_in_use(existing)) {
                if (port->sip_log_on(8))
                    port->sip_log(8, shared_string("Tagging request with existing tag"));
                request.to().set_tag(port->local_party.tag());
                request.port = existing;
                request.trace_received(port->domain_id, existing);
            } else {
                assign_to_tag(request);
            }
        } else if (is(request, "REGISTER")) {
            request.to().set_tag(register_to_tag(request));
        } else if (is(request, "SUBSCRIBE") || is(request, "PUBLISH") || is(request, "OPTIONS")) {
            assign_to_tag(request);
        }
    }

    // These two are dealt with before the port is looked at, so a port number in the request does
    // not matter to them.
    if (is(request, "REGISTER") || is(request, "SUBSCRIBE")) {
        registration_path(request, arrived_with_tag);
        return;
    }
    if (call_port* port = travel_port_in_use(request.port)) {
        port_path(*port, request);
        return;
    }
    if (is(request, "INVITE"))
        new_call_path(request, arrived_with_tag, noted_trunk, trunk_noted);
    else
        stray_path(request);
}

// Hands a response to the trunk registration, the message or the port that it answers, and ends
// the port when the response finishes the call.
void travel_backward(sip_message& response)
{
    note_queue_wait(response);
    // A 100 only stops retransmissions and changes nothing in a call.
    if (response.via().empty() || response.status == 100)
        return;
    const shared_string& method = response.cseq_method();
    if (method.equals("REGISTER")) {
        srv_run_mutex.must_own("travel_backward", 1);
        const shared_string key = callport_neighbours.find_trunk_of_registration(response.call_id());
        if (!key.empty()) {
            const auto it = trunk_map.find(key);
            // The trunk may have been removed while its registration was under way; the trace then
            // uses domain 0.
            response.trace_received(it == trunk_map.end() ? 0 : it->second.domain, -1);
            callport_neighbours.trunk_registration_response(key, response);
            return;
        }
    }
    // The sender of the message is told for any status but 100; no port is involved.
    if (method.equals("MESSAGE")) {
        post_message_answered(response.call_id());
        return;
    }
    call_port* found = travel_port_in_use(response.port);
    if (!found)
        return;
    call_port& port = *found;
    const int32_t index = port.port_index;
    port.handle_response(response);
    // handle_response may have erased the port, and the slot is then left alone.
    if (port.port_index != index)
        return;
    if (response.websocket) {
        port.is_webrtc = true;
        port.dtls_started = true;
    }
    take_ice_credentials(port, response);

    const int32_t status = response.status;
    shared_string reason;
    // Only a call that was never connected ends here. A refused re-INVITE in a connected call
    // leaves the call as it was.
    if (method.equals("INVITE") && status >= 300 && port.connected_at == 0) {
        if (port.sip_log_on(5)) {
            shared_string line;
            format_text(line, "INVITE Response %d %s: Terminate %s", 3, format_arg_int(status),
                        format_arg_string(response.reason), format_arg_string(response.call_id()));
            port.sip_log(5, line);
        }
        reason = port.hangup_reason;
    } else if (method.equals("CANCEL") && status >= 300 && response.local_response) {
        if (port.sip_log_on(5)) {
            shared_string line;
            format_text(line, "CANCEL Response: Terminate %s", 1, format_arg_string(response.call_id()));
            port.sip_log(5, line);
        }
        reason = "timeout";
    } else if (method.equals("BYE") && status >= 200) {
        if (port.sip_log_on(5)) {
            shared_string line;
            format_text(line, "BYE Response: Terminate %s", 1, format_arg_string(response.call_id()));
            port.sip_log(5, line);
        }
        // Measures how long the other side took to answer the BYE. It is stored before
        // end_call_port, which reads the port for its report and then erases it.
        if (port.bye_time != 0) {
            const int64_t f = counter_frequency > 0 ? counter_frequency : 1;
            // Rounded to the nearest millisecond: 12600 ticks at 1000000 a second give 13.
            port.disconnect_delay = int32_t(((ticks_now() - port.bye_time) * 1000 + f / 2) / f);
        }
        reason = port.hangup_reason;
    } else {
        // Every other response, such as ringing or the answer to an INFO, leaves the port in
        // place.
        return;
    }
    end_call_port(port, reason);
}

} // namespace pbx
