#pragma once
// The SIP-side registrar: one binding record, a reg_in, for every SIP
// dialog that a phone opens with REGISTER or SUBSCRIBE, keyed by the
// request's Call-ID. The record holds what this side needs to answer
// refreshes itself, to check the phone's digest, to reach the phone again
// and to remove the binding when it lapses. Whether a binding may exist and
// what lifetime it gets is the control half's decision: it is asked with bus
// messages 33 and 42, told of quick refreshes with 43 and of removals with
// 41, and answers with 74 (the policy), 44 (the answer) and 69 (new
// passwords).
//
// Requests to registered phones (NOTIFY, MESSAGE, REFER) are built from the
// record and routed back along its route set, over the phone's own
// connection and, behind NAT, through the address it registered from.
//
// Server half only: every function here runs under srv_run_mutex, on the
// SIP timer thread. The maps have no lock of their own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/exact_blocks.h"
#include "core/shared_string.h"
#include "core/string_bytes.h"
#include "core/text_hash.h"
#include "core/timeout.h"
#include "net/address.h"
#include "presence/binding_timer.h"
#include "presence/packed_texts.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"

namespace pbx {

struct register_policy;
struct registration_send;

// A (user name, password) pair a phone may authenticate with.
using credential = std::pair<shared_string, shared_string>;

// The values of a forwarded request that an unchanged refresh repeats.
// A binding keeps only their digest (the request entry takes it of the
// values where they are, without this record).
constexpr int request_value_count = 11;
struct request_values {
    shared_string source;        // the transport, port and address bytes
    shared_string from;          // From text
    shared_string to;            // To text
    shared_string contact;       // the contact text with its path
    shared_string event;
    shared_string event_params;
    shared_string instance;
    shared_string web_contact;
    shared_string user_agent;
    shared_string supported;
    shared_string proxy_require;

    bool operator==(const request_values& other) const;
    // SipHash-2-4 over every value with its length, under a key the
    // process draws at random: equal digests, equal values (a sender who
    // cannot know the key finds a changed request that keeps its digest
    // only by chance, one in 2^64 a try).
    std::array<uint8_t, 8> digest() const;
};

// Requests waiting for the policy, and requests at the control half, each
// list at most this long (the oldest goes).
constexpr int reg_in_queue_limit = 10;

class source_bindings;

// The links of a binding in the ring of its source's bindings (and the
// ring's head, which the source's entry holds).
struct source_link {
    source_link* prev = nullptr;
    source_link* next = nullptr;
};

class reg_in : private source_link {
public:
    reg_in() = default;
    reg_in(const reg_in&) = delete;
    reg_in& operator=(const reg_in&) = delete;
    // Leaves the list of its source.
    ~reg_in();

    // (Members are in an order that leaves no padding: a binding record
    // lives as long as its registration.)
private:
    // The source in place: the address's bytes (4 or 16 from a socket; a
    // longer one keeps its first 16), their count and the port.
    uint8_t source_address_[16] = {};
    int32_t source_port_ = 0;
    uint8_t source_length_ = 0;

public:
    // 1 udp, 2 tcp, 3 tls (set with the source).
    uint8_t transport = 0;

    // The binding's texts, kept in one buffer (packed_texts.h); read as
    // views, set through set_NAME.
    enum text_slot : int {
        route_text_slot,
        socket_slot,
        from_text_slot,
        to_text_slot,
        event_slot,
        event_params_slot,
        user_agent_slot,
        allowed_addresses_slot,
        realm_slot,
        auth_user_slot,
        credentials_slot,
        text_slot_count
    };

    // The way back to the phone: Path (REGISTER) or Record-Route
    // (SUBSCRIBE) entries, then the Contact; parsed when used.
    std::vector<name_addr> route_set() const;
    void set_route_set(const std::vector<name_addr>& route);
    // The entries' texts, each ended by a line feed but the last.
    shared_string route_text() const { return texts_.get(route_text_slot); }
    // Whether the route text is route's bytes (read in place).
    bool route_is(const shared_string& route) const { return texts_.holds(route_text_slot, route); }
    // The route's last entry as it was sent (the binding's Contact); empty
    // without a route.
    shared_string route_contact_text() const;
    void set_route_text(const shared_string& value) { texts_.set(route_text_slot, value); }
    // Where the binding's requests come from (a copy), and whether that is
    // the transport and source given; changed through set_source.
    address_port source() const;
    bool at_source(int32_t transport_value, const address_port& source_value) const;
    int32_t source_port() const { return source_port_; }
    // Fires expire_registration with the Call-ID (its last 4 bytes are
    // padding that domain takes).
    [[no_unique_address]] binding_timer expiry;
    int32_t domain = 0;
    // 0: the next request must authenticate; n > 0: so many more pass
    // without a challenge; -1: never challenge.
    int32_t auth_skip = 0;
    // Lifetime granted by the control half's last 200 answer.
    int32_t granted_expires = 20;
    // Requests to the phone go to source over socket.
    bool use_flow = false;
    bool path_supported = false;
    // A 200 was sent at least once.
    bool answered = false;
    bool policy_received = false;
    bool policy_requested = false;
    bool account_found = false;
    // The next 200 carries a Date header.
    bool send_date = false;

private:
    // The bytes at the start of To that are From's (at most 255).
    uint8_t to_prefix_ = 0;

public:
    // The connection text of the last request ("tcp:12", ...).
    shared_string socket() const { return texts_.get(socket_slot); }
    void set_socket(const shared_string& value) { texts_.set(socket_slot, value); }
    // From and To of the binding's first request (To with our tag), kept
    // as text and parsed when used. To keeps only what follows the bytes
    // it shares with From (a REGISTER's To is its From up to the tag).
    name_addr from() const { return name_addr::from_text(from_text()); }
    name_addr to() const { return name_addr::from_text(to_text()); }
    shared_string from_text() const { return texts_.get(from_text_slot); }
    void set_from_text(const shared_string& value);
    shared_string to_text() const;
    // Whether text is the stored To, compared in place.
    bool to_text_is(const shared_string& text) const;
    // Whether the stored To begins with the first n bytes of text, compared
    // in place.
    bool to_begins_with(const shared_string& text, int n) const;
    void set_to_text(const shared_string& value);
    // The binding's Call-ID: the key of its entry in registration_map
    // (which the expiry timer holds), also the one the control half knows
    // it by; for one Contact of several, the Call-ID with its URI behind
    // (see take_register_request). Empty before set_call_id.
    const shared_string& call_id() const;
    // key stays in place for the binding's life.
    void set_call_id(const shared_string* key) { expiry.set_key(key); }
    // Event package of a subscription in lower case; empty for a
    // registration.
    shared_string event() const { return texts_.get(event_slot); }
    void set_event(const shared_string& value) { texts_.set(event_slot, value); }
    shared_string event_params() const { return texts_.get(event_params_slot); }
    void set_event_params(const shared_string& value) { texts_.set(event_params_slot, value); }
    shared_string user_agent() const { return texts_.get(user_agent_slot); }
    void set_user_agent(const shared_string& value) { texts_.set(user_agent_slot, value); }
    shared_string allowed_addresses() const { return texts_.get(allowed_addresses_slot); }
    void set_allowed_addresses(const shared_string& value) { texts_.set(allowed_addresses_slot, value); }
    shared_string realm() const { return texts_.get(realm_slot); }
    void set_realm(const shared_string& value) { texts_.set(realm_slot, value); }
    // The (user name, password) pairs a request may answer with, kept in
    // the packed texts (each text behind its length, 4 bytes big-endian);
    // read as views of them.
    std::vector<credential> credentials() const;
    // Whether the first credential has an empty password and the setting
    // lets empty passwords in: the check passes then without the list (it
    // tries the credentials in order).
    bool passes_by_empty_password() const;
    void set_credentials(const std::vector<credential>& list);
    shared_string auth_user() const { return texts_.get(auth_user_slot); }
    void set_auth_user(const shared_string& value) { texts_.set(auth_user_slot, value); }
    // What waits on the binding: the nonces of challenges not answered
    // yet, requests held for the policy and requests at the control half.
    // Made when first used and let go once all three are empty again
    // (release_waiting), so that a binding at rest does not carry them;
    // kept beside the bindings, by binding (few have any at a time).
    std::set<shared_string>& nonces();
    std::list<sip_message>& held_requests();
    std::list<sip_message>& pending_requests();
    const std::list<sip_message>& held_requests() const;
    const std::list<sip_message>& pending_requests() const;
    // Lets the waiting lists go when they are empty; called at the end of
    // each entry from outside (request, answer, policy).
    void release_waiting();
    // Sets source and transport and lists the binding last among the
    // bindings of that source (bindings_at); nothing when it is listed
    // there already.
    void set_source(int32_t transport_value, const address_port& source_value);
    // Digest of the values of the last forwarded or refreshed request; all
    // zero before the first.
    std::array<uint8_t, 8> last_request{};

private:
    friend class source_bindings;
    void leave_source();

    // The rest of send_response: the 200 made of the request with its
    // contacts. expiring is the same list when it belongs to a request that
    // ends with its answer: the URIs move from it into the echoed contacts.
    void send_ok(sip_message&& answer, const std::vector<name_addr>& contacts, std::vector<name_addr>* expiring,
                 const shared_string& required);
    // handle_register_request of a request that lives at `at` of the list
    // replayed (a held request): it goes on to the pending requests with
    // its node, not moved into a new one.
    void handle_register_request(sip_message& request, std::list<sip_message>* replayed,
                                 std::list<sip_message>::iterator at);

    [[no_unique_address]] packed_texts<text_slot_count> texts_;

public:
    // Next CSeq of this binding's NOTIFYs (in the padding of texts_).
    int32_t notify_cseq = 1;

private:

public:

    // Moves the binding's texts (From, To, route, connection, event, User-
    // Agent, policy texts, credentials) and the Call-ID (the map's key) into
    // one buffer of their own, so that they keep
    // neither the buffers of the requests they came from nor a block each;
    // nothing when they are so already. changes (slot, value) are set in
    // the same step.
    void compact_texts(std::initializer_list<std::pair<int, const shared_string*>> changes = {});

    // A REGISTER or SUBSCRIBE of this binding (the entry has set transport,
    // source and call_id). A request that waits (for the policy or for the
    // control half) is kept by moving it: the caller's message may be left
    // empty.
    void handle_register_request(sip_message& request) { handle_register_request(request, nullptr, {}); }
    // A REGISTER without exactly one binding Contact, on a binding of its
    // own (see take_register_request): held for the policy and challenged
    // as a binding's request is; once it proves its From party, which must
    // be its To's, a query (no Contact, or none of a sip URI) is answered
    // 200 with every binding of the address-of-record and its expires, a
    // "*" removes them all, and several Contacts each go to a binding of
    // their own, as a single Contact does (the control half told of each,
    // an expires of 0 removing that one), the request checked here once:
    // its one answer, once every binding has its own, is the first
    // refusal or 200 with every binding of the address-of-record.
    void handle_contactless_request(sip_message& request, int binding_contacts, bool star);
    // Another answered registration of an address-of-record: its Call-ID,
    // its Contact and the seconds it has left.
    struct aor_binding {
        shared_string call_id;
        name_addr contact;
        int32_t seconds = 0;
    };
    // The answered registrations of the address-of-record but this one
    // (none that is ending).
    std::vector<aor_binding> bindings_of_aor(const sip_uri& aor) const;
    // The same with the address-of-record's hash (its table's) at hand.
    std::vector<aor_binding> bindings_of_aor(const sip_uri& aor, std::size_t hash) const;
    // Adds each as a Contact with its expires.
    static void list_bindings(sip_message& answer, const std::vector<aor_binding>& bindings);
    // The control half's answer to the pending request with that CSeq.
    void register_response(uint32_t cseq, int32_t code, const shared_string& reason, int32_t expires);
    // The 200 for a request, with "Require" = required when not empty: its
    // own Contacts with the grant, then the other bindings of its
    // address-of-record with the seconds they have left (bindings_of_aor).
    void send_response(const sip_message& request, const shared_string& required);
    // The same for a request the caller drops afterwards: the request
    // becomes the answer in place (sip_message::become_response), its
    // fields taken instead of copied, and is left as the answer sent.
    void send_response(sip_message&& request, const shared_string& required);
    // The control half's policy (message 74); replays the held requests.
    void apply_policy(const register_policy& policy);

    // A NOTIFY on the binding.
    void send_notify(const shared_string& event_name, const shared_string& content_type, const shared_string& body);
    // An out-of-dialog request to the phone; headers by name, each replacing
    // one of the same name.
    void send_request(const shared_string& method, const shared_string& to_text, const shared_string& from_text,
                      const shared_string& request_call_id, const shared_string& content_type,
                      const shared_string& body, const std::map<shared_string, shared_string>& headers);
    // Routes a request along the binding and sends it.
    void route_and_send(sip_message& request);
    // The routing part of route_and_send: request URI, Route list,
    // strict-routing flag, outbound proxy of a flow, connection, the
    // credentials of auth_user and the domain. False (logged) when the
    // route set is empty: nothing may be sent.
    bool route_request(sip_message& request);

    // Arms expiry in seconds (0: at once).
    void schedule_expiry(int32_t seconds);
};

// The hash of a binding's Call-ID. It cannot throw, and so the map keeps
// no hash beside each entry (8 bytes a binding); a probe hashes the few
// Call-IDs it steps over again instead.
//
// A lookup hashes the Call-ID it asks for and each one it steps over, forty
// bytes and more each, several times a request (text_hash).
struct call_id_hash {
    size_t operator()(const shared_string& call_id) const noexcept
    {
        return size_t(text_hash(string_bytes::of(call_id), size_t(call_id.length())));
    }
};

// Call-ID -> binding (hashed: one probe per request instead of a descent
// through every binding). Its entries live as long as their bindings: each
// is taken at its exact size (exact_blocks.h), not from a pool class.
using registration_map_type =
    std::unordered_map<shared_string, reg_in, call_id_hash, std::equal_to<shared_string>,
                       exact_allocator<std::pair<const shared_string, reg_in>>>;
extern registration_map_type registration_map;

// The bindings whose requests come from one source (transport, address and
// port; the same source as source_text gives the same text), oldest first:
// found with one probe, and each binding leaves its source's list in a
// step, also among many phones behind one address. A binding is in the
// list of its source from its first request on (reg_in::set_source) until
// it goes. Do not end bindings while walking the list.
class source_bindings {
public:
    class iterator {
    public:
        explicit iterator(const source_link* at) : at_(at) {}
        reg_in& operator*() const { return *static_cast<reg_in*>(const_cast<source_link*>(at_)); }
        reg_in* operator->() const { return &**this; }
        iterator& operator++()
        {
            at_ = at_->next;
            return *this;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const source_link* at_;
    };
    // ring: the head of the source's ring; null when the source has none.
    explicit source_bindings(const source_link* ring) : ring_(ring) {}
    iterator begin() const { return iterator(ring_ ? ring_->next : nullptr); }
    iterator end() const { return iterator(ring_); }
    bool empty() const { return ring_ == nullptr; }
    size_t size() const;

private:
    const source_link* ring_;
};

source_bindings bindings_at(int32_t transport, const address_port& source);
// Sources with bindings (tests).
size_t binding_source_count();

// ---- the SIP request entry ----

// The REGISTER or SUBSCRIBE entry. A request whose Contacts are not
// exactly one sip or sips URI without the URI parameter expires=0 goes to a
// binding of its own under the Call-ID with " query" behind it
// (reg_in::handle_contactless_request), after a "*" that is not alone or
// comes without "Expires: 0" is answered 400 "Invalid Request"; otherwise
// finds or makes the binding of the Call-ID, notes a change of the phone's
// source address (log, administrator notice, a new digest check) and hands
// the request to reg_in::handle_register_request. One Contact of a
// REGISTER with several has a binding of its own under the Call-ID, a
// blank and "<" URI ">" beside the Call-ID's binding (which keeps the
// Contact it has); a single Contact refreshes the binding of its URI under
// the Call-ID, else the Call-ID's. The caller has answered a SUBSCRIBE that
// it refuses for an unknown Call-ID (find_binding tells) before. The
// request may be taken (moved from).
void take_register_request(sip_message& request);

// The binding of a Call-ID; null when none.
reg_in* find_binding(const shared_string& call_id);

// What a call port reads of a binding to reach the phone.
struct binding_route {
    shared_string socket;
    address_port source;
    int32_t transport = 0;
    bool use_flow = false;
    shared_string user_agent;
};
// False when no binding has that Call-ID.
bool read_binding_route(const shared_string& call_id, binding_route& out);

// Whether a binding has that Call-ID.
bool has_binding(const shared_string& call_id);

// Removes the binding of the Call-ID: its dialog keys, bus message 41, its
// place among its source's bindings. The callback of every binding's expiry;
// remove_stream_bindings calls it for each binding of a closed connection.
void expire_registration(const shared_string& call_id);

// A TCP (transport 2) or TLS (3) connection from source closed: every
// binding whose last request came over it is removed, each logged as
// "Registration %s closed connection, removing it" (REGISTER level 5, also
// in the binding's domain log).
void remove_stream_bindings(int32_t transport, const address_port& source);

// The Call-ID of the REGISTER binding the request came from (same source,
// same From user); "" when none. Several matches are logged and the last
// one wins (the bindings of one REGISTER's Contacts count as one).
shared_string find_registration_of_request(const sip_message& request);

// The domain of the binding of a Call-ID; false when there is none.
bool binding_domain(const shared_string& call_id, int32_t& domain);
// Whether any binding lists that transport and source.
bool source_registered(int32_t transport, const address_port& source);

// A request over TLS from the source of a registration that passed its
// digest check, naming that registration's address-of-record, counts as
// authenticated by the transport (marked trusted).
void authenticate_by_transport(sip_message& request);

// The values of the header in the order of the request's text, each line
// cut at commas.
std::vector<shared_string> header_values_in_order(const sip_message& request, const shared_string& name,
                                                  const shared_string& compact);
// All values of the header, split at commas, joined with ",".
shared_string joined_header_values(const sip_message& request, const shared_string& name,
                                   const shared_string& compact);

// "eventlist" for a dialog SUBSCRIBE that lists eventlist in Supported;
// else "".
shared_string parse_event_support(const sip_message& request);

// "udp:192.0.2.7:5060": transport name, ":" and the address with its port.
shared_string source_text(int32_t transport, const address_port& source);

// ---- server commands (wired into the bus) ----

// Message 74; false when no binding has the Call-ID.
bool set_register_policy(const shared_string& call_id, const register_policy& policy);
// Message 44; false when no binding has the Call-ID.
bool registration_response(const shared_string& call_id, uint32_t cseq, int32_t code, const shared_string& reason,
                           int32_t expiry);
// Message 69: new credentials, and the next request is challenged again.
void set_registration_credentials(const shared_string& call_id,
                                  const std::vector<std::pair<shared_string, shared_string>>& credentials);
// Message 52; false when no binding has the Call-ID.
bool registration_send_notify(const shared_string& call_id, const shared_string& event,
                              const shared_string& content_type, const shared_string& body);
// Message 51, once per target binding; false when there is none.
bool registration_send_request(const shared_string& call_id, const registration_send& request);
// Message 48: every binding goes, the control half is not told.
void clear_registrations();

} // namespace pbx
