#include "presence/reg_in.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "bus/catalogue.h"
#include "bus/notice_msgs.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "callport/dialog.h"
#include "core/byte_order.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/random.h"
#include "core/string_bytes.h"
#include "core/text_utils.h"
#include "crypto/siphash.h"
#include "plat/clock.h"
#include "presence/neighbours.h"
#include "sip/char_class.h"
#include "sip/dialog_keys.h"
#include "sip/digest_auth.h"
#include "sip/packet_sending.h"
#include "sip/receive_filter.h"

namespace pbx {

registration_map_type registration_map;

namespace {

// The answered registrations by the hash of their address-of-record (the
// user part and the host part, in lower case, of their To), so that every
// 200 lists the other bindings of its address-of-record without a look
// through all of them: an open table of pointers (a pointer a binding, at
// most half of the slots taken with the left ones), the bindings of one
// address-of-record on the run from its slot to the next empty one. Each
// slot keeps the top bits of the hash above the binding's pointer, where
// no address of the process reaches (57 bits at most): a walk steps over
// nearly every other address-of-record on its run without reading their
// bindings, whose To would have to be parsed to tell them apart, and the
// table takes no more room than the pointers.
reg_in* const left_slot = reinterpret_cast<reg_in*>(alignof(reg_in));
static_assert(sizeof(std::uintptr_t) == 8, "the slots keep hash bits in the pointer's top bits");
constexpr int aor_tag_shift = 57;
struct aor_slot {
    std::uintptr_t bits = 0;

    aor_slot() = default;
    aor_slot(reg_in* binding, std::size_t hash)
        : bits(reinterpret_cast<std::uintptr_t>(binding) | (std::uintptr_t(hash) >> aor_tag_shift << aor_tag_shift))
    {
    }
    reg_in* binding() const
    {
        return reinterpret_cast<reg_in*>(bits & ((std::uintptr_t(1) << aor_tag_shift) - 1));
    }
    // False when the hash shows another address-of-record.
    bool may_hold(std::size_t hash) const { return bits >> aor_tag_shift == std::uintptr_t(hash) >> aor_tag_shift; }
    // Leaves a left slot, which carries no hash bits.
    void leave() { bits = reinterpret_cast<std::uintptr_t>(left_slot); }
};
std::vector<aor_slot> aor_slots;
std::size_t aor_used = 0; // bindings and left slots

// FNV-1a over the user part, '@' and the host part in lower case, read in
// place.
std::size_t aor_hash(const sip_uri& aor)
{
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](unsigned char c) { h = (h ^ c) * 0x100000001b3ull; };
    // The parts' bytes as user() and host() give them, read without
    // cutting the URI's parts (most To URIs are hashed and never cut).
    for (const char ch : aor.user_view())
        add(uint8_t(ch));
    add('@');
    for (const char ch : aor.host_view()) {
        const uint8_t c = uint8_t(ch);
        add(c >= 'A' && c <= 'Z' ? uint8_t(c + ('a' - 'A')) : c);
    }
    return std::size_t(h ^ (h >> 32));
}

void aor_place(reg_in* binding, std::size_t hash)
{
    const std::size_t mask = aor_slots.size() - 1;
    std::size_t i = hash & mask;
    while (aor_slots[i].binding() != nullptr && aor_slots[i].binding() != left_slot)
        i = (i + 1) & mask;
    aor_slots[i] = aor_slot(binding, hash);
}

bool same_aor(const sip_uri& a, const sip_uri& b)
{
    return a.user().equals(b.user()) && a.host().equals_nocase(b.host());
}

// The index of the first '>' after the first '<' of a From or To text that
// starts with neither a quote nor white space: the bytes up to it alone
// decide the display name and the URI. -1 for any other text.
int bracketed_uri_end(const shared_string& text)
{
    const std::string_view v(string_bytes::of(text), size_t(text.length()));
    if (v.empty() || v[0] == '"' || v[0] == ' ' || v[0] == '\t' || v[0] == '\r' || v[0] == '\n')
        return -1;
    const size_t open = v.find('<');
    const size_t close = open == std::string_view::npos ? open : v.find('>', open + 1);
    return close == std::string_view::npos ? -1 : int(close);
}

// Lists an answered registration by its address-of-record, once. Another
// registration listed there with the same address-of-record and the same
// route (Path and Contact as sent) is the same binding, which the phone now
// registers under another Call-ID (a restart): the control half keeps the
// two in one row, which now carries the new Call-ID. The earlier one leaves
// the table, so it is no longer listed in the 200s of the address-of-record
// nor removed by its "*", and it ends at the timer's next pass, as a
// lapsed registration does: a phone that takes a new Call-ID for each
// REGISTER leaves no record behind per REGISTER until the old ones expire.
// (A later REGISTER under the earlier Call-ID starts a binding anew.)
// hash: aor_hash(aor), which the caller has at hand.
void aor_insert(reg_in* binding, const sip_uri& aor, const shared_string& to_text, std::size_t hash)
{
    if (!aor_slots.empty()) {
        const shared_string route = binding->route_text();
        // Another binding whose stored To has the same bytes up to the end
        // of the URI has the same address-of-record without a parse (its
        // tag is another, as its Call-ID is).
        const int uri_end = bracketed_uri_end(to_text);
        const std::size_t mask = aor_slots.size() - 1;
        bool listed = false;
        std::size_t free_slot = aor_slots.size();
        for (std::size_t i = hash & mask; aor_slots[i].binding() != nullptr; i = (i + 1) & mask) {
            reg_in* const b = aor_slots[i].binding();
            if (b == binding)
                listed = true;
            else if (b != left_slot && aor_slots[i].may_hold(hash) && b->route_is(route) &&
                     ((uri_end >= 0 && b->to_begins_with(to_text, uri_end + 1)) || same_aor(b->to().uri(), aor))) {
                aor_slots[i].leave();
                b->schedule_expiry(0);
            }
            if (aor_slots[i].binding() == left_slot && free_slot == aor_slots.size())
                free_slot = i;
        }
        if (listed)
            return;
        // A left slot on the run takes it (the one of the earlier binding,
        // mostly): the table fills no further.
        if (free_slot != aor_slots.size()) {
            aor_slots[free_slot] = aor_slot(binding, hash);
            return;
        }
    }
    if (2 * (aor_used + 1) > aor_slots.size()) {
        std::vector<aor_slot> old;
        old.swap(aor_slots);
        std::size_t live = 0;
        for (const aor_slot& slot : old)
            live += slot.binding() != nullptr && slot.binding() != left_slot;
        std::size_t size = 64;
        while (size < 2 * (live + 1))
            size *= 2;
        aor_slots.assign(size, aor_slot());
        aor_used = live;
        for (const aor_slot& slot : old)
            if (slot.binding() != nullptr && slot.binding() != left_slot)
                aor_place(slot.binding(), aor_hash(slot.binding()->to().uri()));
    }
    aor_place(binding, hash);
    ++aor_used;
}

void aor_erase(const reg_in* binding)
{
    if (aor_slots.empty())
        return;
    const std::size_t mask = aor_slots.size() - 1;
    for (std::size_t i = aor_hash(binding->to().uri()) & mask; aor_slots[i].binding() != nullptr; i = (i + 1) & mask)
        if (aor_slots[i].binding() == binding) {
            aor_slots[i].leave();
            return;
        }
}

// A source as its text tells it apart: the transport (0 for any but udp,
// tcp and tls, which have no name), the port, and the address (16 bytes
// of IPv6, else 4 bytes of IPv4; any other length reads as 0.0.0.0).
struct source_key {
    int32_t port = 0;
    uint8_t transport = 0;
    uint8_t length = 4;
    uint8_t address[16] = {};

    source_key(int32_t transport_value, const address_port& source) : port(source.port)
    {
        transport = transport_value >= 1 && transport_value <= 3 ? uint8_t(transport_value) : 0;
        const int n = source.address.length();
        if (n == 16 || n == 4) {
            length = uint8_t(n);
            for (int i = 0; i < n; ++i)
                address[i] = uint8_t(source.address.at(i));
        }
    }
    bool operator==(const source_key& o) const
    {
        return port == o.port && transport == o.transport && length == o.length &&
               std::memcmp(address, o.address, length) == 0;
    }
};

// One source's entry: the head of the ring of its bindings, oldest first.
struct source_entry {
    explicit source_entry(const source_key& k) : key(k) {}
    mutable source_link ring;
    source_key key;
};

struct source_entry_hash {
    size_t operator()(const source_entry& e) const
    {
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
        const source_key& k = e.key;
        for (int shift = 0; shift < 32; shift += 8)
            mix(uint8_t(uint32_t(k.port) >> shift));
        mix(k.transport);
        for (int i = 0; i < k.length; ++i)
            mix(k.address[i]);
        return size_t(h);
    }
};
struct source_entry_equal {
    bool operator()(const source_entry& a, const source_entry& b) const { return a.key == b.key; }
};

// The sources with bindings. An entry lives as long as its ring has a
// binding; its place in the set does not move, so the bindings link to its
// ring head.
std::unordered_set<source_entry, source_entry_hash, source_entry_equal, exact_allocator<source_entry>>&
    binding_sources = *new std::unordered_set<source_entry, source_entry_hash, source_entry_equal,
                                              exact_allocator<source_entry>>;

struct waiting_lists {
    std::set<shared_string> nonces;
    std::list<sip_message> held_requests;
    std::list<sip_message> pending_requests;
};

// The waiting lists of the bindings that have any.
std::unordered_map<const reg_in*, waiting_lists>& waiting_of = *new std::unordered_map<const reg_in*, waiting_lists>;

const waiting_lists* waiting_lists_of(const reg_in* b)
{
    if (waiting_of.empty())
        return nullptr;
    const auto it = waiting_of.find(b);
    return it == waiting_of.end() ? nullptr : &it->second;
}

// A binding that the caller goes on with after a call that may end
// bindings (a send that closes a connection, a replayed request, ...): a
// binding's record clears the watches on it as it goes, so that the caller
// need not look its Call-ID up again (the map's records stay in place while
// others come and go). Watches nest; server half only, like the map.
class binding_watch {
public:
    explicit binding_watch(reg_in& binding) : binding_(&binding), outer_(innermost_) { innermost_ = this; }
    ~binding_watch() { innermost_ = outer_; }
    binding_watch(const binding_watch&) = delete;
    binding_watch& operator=(const binding_watch&) = delete;
    // The binding; null once it went.
    reg_in* binding() const { return binding_; }
    // Called by a record as it goes.
    static void ending(const reg_in* binding)
    {
        for (binding_watch* w = innermost_; w != nullptr; w = w->outer_)
            if (w->binding_ == binding)
                w->binding_ = nullptr;
    }

private:
    reg_in* binding_;
    binding_watch* outer_;
    static inline binding_watch* innermost_ = nullptr;
};

// A REGISTER with several binding Contacts: each Contact is handed to a
// binding of its own, and the request gets one answer once every one of
// them has its answer. Kept beside the bindings, by the binding that
// checked the request (few are under way at a time).
struct contact_group {
    // The binding that checked the request (its " query" binding); the
    // group goes with it.
    const reg_in* owner = nullptr;
    // The request, answered at the end.
    sip_message request;
    uint32_t cseq = 0;
    // The keys of the bindings whose answer is still to come.
    std::vector<shared_string> waiting;
    // Contacts are still being handed out.
    bool open = true;
    // The first refusal of a binding (0: none) and its reason.
    int32_t code = 0;
    shared_string reason;
    // A binding's request listed path in Supported.
    bool path = false;
};

std::list<contact_group>& contact_groups = *new std::list<contact_group>;

// The answer of a binding to its part of a group's request: true when the
// request with that CSeq was one.
bool answer_in_group(const reg_in& member, uint32_t cseq, int32_t code, const shared_string& reason)
{
    const shared_string& key = member.call_id();
    for (contact_group& g : contact_groups) {
        if (g.cseq != cseq)
            continue;
        const auto it = std::find_if(g.waiting.begin(), g.waiting.end(),
                                     [&](const shared_string& k) { return k.equals(key); });
        if (it == g.waiting.end())
            continue;
        g.waiting.erase(it);
        if (code >= 300 && g.code == 0) {
            g.code = code;
            g.reason = reason;
        }
        g.path |= member.path_supported;
        return true;
    }
    return false;
}

// The bindings under a key of one Contact among several (contact_key's:
// a blank and the URI in angle brackets behind the Call-ID), counted where
// the map takes them and where they end, so that a REGISTER of a single
// Contact looks for one only while there is any. Counted by the key's
// shape at both ends: a Call-ID of that shape (which no phone sends) is
// counted too and only costs that lookup.
long contact_keyed_bindings = 0;

bool has_contact_key_shape(const shared_string& key)
{
    return key.length() > 3 && key.at(key.length() - 1) == '>' && key.find(" <") >= 0;
}

} // namespace

reg_in::~reg_in()
{
    if (has_contact_key_shape(call_id()))
        --contact_keyed_bindings;
    binding_watch::ending(this);
    leave_source();
    // An answered registration is listed by its address-of-record (a
    // subscription's record is not found there: nothing changes).
    if (answered)
        aor_erase(this);
    if (!waiting_of.empty())
        waiting_of.erase(this);
    if (!contact_groups.empty())
        contact_groups.remove_if([this](const contact_group& g) { return g.owner == this; });
}

void reg_in::leave_source()
{
    if (!next)
        return;
    source_link* before = prev;
    source_link* after = next;
    before->next = after;
    after->prev = before;
    prev = next = nullptr;
    // Only the head is left: the source has no binding any more (the head
    // is the first member of its entry).
    if (before == after)
        binding_sources.erase(*reinterpret_cast<const source_entry*>(before));
}

address_port reg_in::source() const
{
    return address_port(shared_string(reinterpret_cast<const char*>(source_address_), source_length_), source_port_);
}

bool reg_in::at_source(int32_t transport_value, const address_port& source_value) const
{
    if (transport != transport_value || source_port_ != source_value.port ||
        source_length_ != source_value.address.length())
        return false;
    for (int i = 0; i < source_length_; ++i)
        if (source_address_[i] != uint8_t(source_value.address.at(i)))
            return false;
    return true;
}

void reg_in::set_source(int32_t transport_value, const address_port& source_value)
{
    if (next && at_source(transport_value, source_value))
        return;
    leave_source();
    transport = uint8_t(transport_value);
    source_port_ = source_value.port;
    const int n = source_value.address.length();
    source_length_ = uint8_t(n < 16 ? n : 16);
    for (int i = 0; i < source_length_; ++i)
        source_address_[i] = uint8_t(source_value.address.at(i));
    // Looked up before it is made: emplace makes the entry (a block) first
    // and gives it back when the source has one, as most have (many
    // phones behind one address, a phone's binding of a new Call-ID).
    const source_entry probe{source_key(transport_value, source_value)};
    auto at = binding_sources.find(probe);
    if (at == binding_sources.end())
        at = binding_sources.insert(probe).first;
    const source_entry& entry = *at;
    source_link* head = &entry.ring;
    if (!head->next)
        head->prev = head->next = head;
    prev = head->prev;
    next = head;
    head->prev->next = this;
    head->prev = this;
}

source_bindings bindings_at(int32_t transport, const address_port& source)
{
    const auto it = binding_sources.find(source_entry(source_key(transport, source)));
    return source_bindings(it == binding_sources.end() ? nullptr : &it->ring);
}

size_t source_bindings::size() const
{
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it)
        ++n;
    return n;
}

size_t binding_source_count() { return binding_sources.size(); }

std::vector<shared_string> header_values_in_order(const sip_message& request, const shared_string& name,
                                                  const shared_string& compact);

namespace {

// Server settings read here.
constexpr int setting_sub_expires = 152;
constexpr int setting_nat_udp = 178;
constexpr int setting_nat_tcp2 = 179;
constexpr int setting_register_via_count = 210;

constexpr int tag_call_id = 19;

// Seconds between the answer of the control half and the end of the
// binding's life on this side.
constexpr int32_t idle_seconds = 15;
constexpr int32_t challenge_seconds = 15;
constexpr int32_t after_check_seconds = 1;
constexpr int32_t reg_in_grace_seconds = 15;

// Length of the password an unknown account's binding is challenged with.
constexpr int unmatchable_password_length = 32;

// A line into the global log and the domain's log, each when it takes the
// category at that level.
void reg_in_log_both(int32_t domain, int category, int level, const shared_string& text,
              const shared_string& extra = shared_string())
{
    if (log_enabled(category, level))
        log_add_message_global(domain, text, extra, category, level);
    if (domain > 0 && log_domain_enabled(domain, category, level))
        log_add_message_domain(domain, text, extra, category, level);
}

// Written by the string's own decimal writer: the text "%d" gives, without
// a pass through the formatter.
shared_string decimal(int64_t value) { return shared_string(value); }

shared_string random_decimal() { return decimal(random_int()); }

// The names and texts that every REGISTER looks up or writes, made once: a
// text made from a literal per request costs a block and its release.
struct register_texts {
    const shared_string blanks{" \t"};
    const shared_string event{"Event"}, event_compact{"o"};
    const shared_string supported{"Supported"}, supported_compact{"k"};
    const shared_string path{"path"}, eventlist{"eventlist"};
    const shared_string proxy_require{"Proxy-Require"}, user_agent{"User-Agent"};
    const shared_string default_expires{"3600"};
    const shared_string date{"Date"}, server{"Server"}, require{"Require"};
    const shared_string ok{"Ok"};
};

const register_texts& register_text()
{
    static const register_texts texts;
    return texts;
}

shared_string trimmed(const shared_string& text) { return text.trim_set(register_text().blanks); }

// The part of a header value before its first ";", trimmed.
shared_string before_semicolon(const shared_string& text)
{
    const int at = text.find(";");
    return trimmed(at < 0 ? text : text.left(at));
}

// Read in place: a Contact's URI is asked for its scheme on every request,
// and for little else.
bool is_sip_scheme(const name_addr& contact)
{
    const std::string_view scheme = contact.uri().scheme_view();
    return is_word_nocase<"sip">(scheme) || is_word_nocase<"sips">(scheme);
}

// A Contact that makes a binding: a sip or sips URI without expires=0 in
// the URI (the first expires parameter counts, read where it stands).
bool binding_contact(const name_addr& contact)
{
    if (!is_sip_scheme(contact))
        return false;
    const sip_parameter* expires = find_sip_parameter(contact.uri().parameters(), "expires");
    return expires == nullptr || expires->value.length() != 1 || expires->value.at(0) != '0';
}

bool is_star(const name_addr& contact)
{
    return trimmed(contact.text()).equals("*") || trimmed(contact.uri().to_string()).equals("*");
}

bool has_header_parameter(const name_addr& value, const char* name)
{
    for (const sip_parameter& p : value.parameters())
        if (shared_string(p.name).equals_nocase(shared_string(name)))
            return true;
    return false;
}

// The Contacts of a request that make a binding, and whether one is "*";
// first (when given) gets the index of the first that makes one.
int count_binding_contacts(const sip_message& request, bool& star, size_t* first = nullptr)
{
    int count = 0;
    star = false;
    const std::vector<name_addr>& contacts = request.contact();
    for (size_t i = 0; i < contacts.size(); ++i) {
        const name_addr& c = contacts[i];
        if (binding_contact(c)) {
            if (count++ == 0 && first)
                *first = i;
        } else if (is_star(c)) {
            star = true;
        }
    }
    return count;
}

void send_simple_answer(sip_message& request, int code, const char* reason)
{
    if (request.to().tag().empty())
        request.to().set_tag(random_decimal());
    send_packet(sip_message::make_response(code, reason, request));
}

// The Contact of our own requests and answers, which the sending side fills
// with the address, port and transport it leaves by.
name_addr placeholder_contact()
{
    sip_uri uri = sip_uri::from_parts("sip", shared_string(), "{x-pre-adr}");
    uri.set_port("{x-pre-port}");
    uri.set_parameter("transport", "{x-pre-trans}");
    return name_addr::from_uri(uri);
}

shared_string retry_after_seconds()
{
    const shared_string value = srv_read_registry(setting_sub_expires);
    return value.to_int() == 0 ? shared_string("3600") : value;
}

shared_string first_body_text(const sip_message& request)
{
    const std::vector<sip_body_part>& body = request.body();
    if (body.empty() || body.front().texts.empty())
        return shared_string();
    return body.front().texts.front();
}

// The port of a Via's sent-by ("host:port", "[v6]:port"); empty when none.
shared_string sent_by_port(const shared_string& sent_by)
{
    int colon = -1;
    if (sent_by.at(0) == '[') {
        const int close = sent_by.find("]");
        if (close >= 0 && sent_by.at(close + 1) == ':')
            colon = close + 1;
    } else {
        colon = sent_by.find(":");
    }
    return colon < 0 ? shared_string() : trimmed(sent_by.substr_from(colon + 1));
}

// Whether "received" or "rport" stands anywhere in text, ASCII case
// ignored: one walk for both, eight bytes a step past those where neither
// can start (no "r" or "R" among them).
bool mentions_received_or_rport(std::string_view text)
{
    const char* p = text.data();
    const size_t n = text.size();
    constexpr uint64_t ones = 0x0101010101010101ull;
    size_t at = 0;
    while (at + 5 <= n) {
        if (at + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + at, 8);
            // A zero byte where a byte is 'r' or 'R'.
            const uint64_t x = (word | 0x20 * ones) ^ ('r' * ones);
            if (((x - ones) & ~x & 0x80 * ones) == 0) {
                at += 8;
                continue;
            }
        }
        if ((p[at] | 0x20) == 'r' && (is_word_nocase<"rport">(std::string_view(p + at, 5)) ||
                                      (at + 8 <= n && is_word_nocase<"received">(std::string_view(p + at, 8)))))
            return true;
        ++at;
    }
    return false;
}

// Whether a UDP request's top Via shows a NAT: a "received" value, or an
// "rport" value that differs from the port it says it sent from.
bool udp_via_shows_nat(const shared_string& via)
{
    const int semicolon = via.find(";");
    if (semicolon < 0)
        return false;
    // Where neither name stands in the parameters' bytes, no item can bear
    // it: the list needs no walk.
    const std::string_view parameters = view_of(via).substr(size_t(semicolon) + 1);
    if (!mentions_received_or_rport(parameters))
        return false;
    // Both parameters in one walk of the list.
    static constexpr std::string_view names[] = {"received", "rport"};
    shared_string values[2];
    get_list_parameters(via.substr_from(semicolon + 1), names, values, 2, ';');
    if (!values[0].empty())
        return true;
    const shared_string& rport = values[1];
    if (rport.empty())
        return false;
    // sent-by: behind the protocol, up to the first ";".
    const shared_string head = trimmed(via.left(semicolon));
    const int blank = head.find(" ");
    const shared_string sent_by = blank < 0 ? head : trimmed(head.substr_from(blank + 1));
    return !rport.equals(sent_by_port(sent_by));
}

// The user name of the first Authorization header that names one, in
// header order.
shared_string authorization_user(const sip_message& request)
{
    static const shared_string header("Authorization");
    static const shared_string no_compact;
    static constexpr std::string_view username[] = {"username"};
    std::vector<shared_string> values = request.get_headers(header, no_compact, false);
    // The list holds the parsed lines last first.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        const shared_string value = trimmed(*it);
        const int blank = value.find(" ");
        // A view of the name where it needs no unquoting: the binding keeps
        // a copy of its own.
        shared_string user;
        get_list_parameters(blank < 0 ? value : value.substr_from(blank + 1), username, &user, 1, ',');
        if (!user.empty())
            return user;
    }
    return shared_string();
}

// The same for a request that passed (digest_pass): the username the check
// read when the request passed by its only Authorization value and that
// value has no blank or tab at either end (the value authorization_user
// would read, its parameters behind the same first blank).
shared_string authorization_user(const sip_message& request, const digest_pass& passed)
{
    const std::string_view value = view_of(passed.value);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (value.empty() || blank(value.front()) || blank(value.back()))
        return authorization_user(request);
    return passed.username;
}

// The web contact of a request: the first WWW-Contact URI, replaced by each
// later https one; without that header, the same over the Contacts of
// other schemes that are http or https URIs.
shared_string web_contact_of(const sip_message& request)
{
    shared_string found;
    static const shared_string header("WWW-Contact");
    static const shared_string no_compact;
    const std::vector<shared_string> values = header_values_in_order(request, header, no_compact);
    if (!values.empty()) {
        for (auto it = values.begin(); it != values.end(); ++it) {
            const name_addr value = name_addr::from_text(trimmed(*it));
            const shared_string uri = value.uri().to_string();
            if (found.empty() || uri.left(5).equals("https"))
                found = uri;
        }
        return found;
    }
    for (const name_addr& contact : request.contact()) {
        if (is_sip_scheme(contact))
            continue;
        shared_string text = trimmed(contact.text());
        if (text.at(0) == '<')
            text = text.substr_from(1);
        if (text.length() > 0 && text.at(text.length() - 1) == '>')
            text = text.left(text.length() - 1);
        const int colon = text.find(":");
        const shared_string scheme = colon < 0 ? shared_string() : text.left(colon);
        if (!scheme.equals("http") && !scheme.equals("https"))
            continue;
        if (found.empty() || scheme.equals("https"))
            found = text;
    }
    return found;
}

void post_registration_gone(const shared_string& call_id)
{
    tlv_builder b(call_id.length() + 8);
    b.add(tag_call_id, call_id);
    out_post(b.message(to_control::registration_gone));
}

void expire_callback(const shared_string& call_id) { expire_registration(call_id); }

// Whether a request with r's CSeq and method is held or at the control half.
bool request_under_way(const reg_in& b, const sip_message& r)
{
    for (const std::list<sip_message>* waiting : {&b.held_requests(), &b.pending_requests()})
        for (const sip_message& m : *waiting)
            if (m.cseq() == r.cseq() && m.method.equals(r.method))
                return true;
    return false;
}

// The key of the request digests: drawn once per process.
struct digest_key {
    uint64_t k0 = 0, k1 = 0;
    digest_key()
    {
        const shared_string bytes = random_bytes(16);
        for (int i = 7; i >= 0; --i) {
            k0 = (k0 << 8) | uint8_t(bytes.at(i));
            k1 = (k1 << 8) | uint8_t(bytes.at(8 + i));
        }
    }
};

// The source of a request as its digest takes it: the transport (a byte),
// the port (4 bytes, big-endian) and the address's bytes. Two sources with
// another text (source_text) have other bytes; made without the text, in
// room (of 5 + the address's length bytes).
std::string_view source_digest_bytes(int32_t transport, const address_port& source, char* room)
{
    const int n = source.address.length();
    room[0] = char(uint8_t(transport));
    store_be32(reinterpret_cast<uint8_t*>(room + 1), uint32_t(source.port));
    if (n > 0)
        std::memcpy(room + 5, string_bytes::of(source.address), size_t(n));
    return std::string_view(room, size_t(5 + n));
}

} // namespace

namespace {

// The digest of request_values, over the values' bytes in its order.
std::array<uint8_t, 8> digest_of_values(const std::string_view (&values)[request_value_count])
{
    static const digest_key key;
    siphash24 hash(key.k0, key.k1);
    // Each text behind its length, gathered into whole pieces for the hash:
    // the same bytes in the same order as one piece per length and text.
    uint8_t gathered[256];
    size_t used = 0;
    const auto feed = [&](const uint8_t* bytes, size_t n) {
        if (used + n > sizeof gathered) {
            hash.update(gathered, used);
            used = 0;
            if (n > sizeof gathered) {
                hash.update(bytes, n);
                return;
            }
        }
        std::memcpy(gathered + used, bytes, n);
        used += n;
    };
    for (const std::string_view value : values) {
        const uint32_t n = uint32_t(value.size());
        uint8_t length[4];
        store_be32(length, n);
        feed(length, sizeof length);
        if (n > 0)
            feed(reinterpret_cast<const uint8_t*>(value.data()), n);
    }
    hash.update(gathered, used);
    const uint64_t h = hash.final();
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(h >> (8 * i));
    return out;
}

} // namespace

std::array<uint8_t, 8> request_values::digest() const
{
    const std::string_view values[request_value_count] = {
        view_of(source),       view_of(from),        view_of(to),         view_of(contact),
        view_of(event),        view_of(event_params), view_of(instance),  view_of(web_contact),
        view_of(user_agent),   view_of(supported),   view_of(proxy_require)};
    return digest_of_values(values);
}

bool request_values::operator==(const request_values& o) const
{
    return source.equals(o.source) && from.equals(o.from) && to.equals(o.to) && contact.equals(o.contact) &&
           event.equals(o.event) && event_params.equals(o.event_params) && instance.equals(o.instance) &&
           web_contact.equals(o.web_contact) && user_agent.equals(o.user_agent) && supported.equals(o.supported) &&
           proxy_require.equals(o.proxy_require);
}

shared_string source_text(int32_t transport, const address_port& source)
{
    return transport_ip_port_to_string(transport, source);
}

std::vector<shared_string> header_values_in_order(const sip_message& request, const shared_string& name,
                                                  const shared_string& compact)
{
    // The message lists parsed lines last first; each line is cut at
    // commas (a run counts as one) as the message cuts them.
    const std::vector<shared_string> lines = request.get_headers(name, compact, false);
    std::vector<shared_string> out;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        shared_string rest = *line;
        while (!rest.empty()) {
            const int comma = rest.find(",");
            const shared_string piece = comma < 0 ? rest : rest.left(comma);
            if (!piece.empty())
                out.push_back(piece);
            if (comma < 0)
                break;
            rest = rest.substr_from(comma + 1);
        }
    }
    return out;
}

shared_string joined_header_values(const sip_message& request, const shared_string& name,
                                   const shared_string& compact)
{
    shared_string out;
    for (const shared_string& value : header_values_in_order(request, name, compact)) {
        if (!out.empty())
            out.append(',');
        out.append(value);
    }
    return out;
}

shared_string parse_event_support(const sip_message& request)
{
    const register_texts& t = register_text();
    const shared_string event = request.get_header(t.event, t.event_compact);
    // Compared without a lower-case copy; a REGISTER has no Event at all.
    static const shared_string dialog("dialog");
    if (event.empty() || !before_semicolon(event).equals_nocase(dialog))
        return shared_string();
    for (const shared_string& value : request.get_headers(t.supported, t.supported_compact, true))
        if (before_semicolon(value).equals_nocase(t.eventlist))
            return t.eventlist;
    return shared_string();
}

std::vector<name_addr> reg_in::route_set() const
{
    std::vector<name_addr> route;
    shared_string rest = route_text();
    while (!rest.empty()) {
        const int end = rest.find("\n");
        route.push_back(name_addr::from_text(end < 0 ? rest : rest.left(end)));
        if (end < 0)
            break;
        rest = rest.substr_from(end + 1);
    }
    return route;
}

shared_string reg_in::route_contact_text() const
{
    // The last line found in place and cut from the buffer at once.
    const std::string_view route = texts_.view(route_text_slot);
    const size_t newline = route.rfind('\n');
    const size_t line = newline == std::string_view::npos ? 0 : newline + 1;
    shared_string contact;
    texts_.part_into(route_text_slot, int(line), int(route.size() - line), contact);
    return contact;
}

void reg_in::set_route_set(const std::vector<name_addr>& route)
{
    shared_string text;
    for (const name_addr& step : route) {
        if (!text.empty())
            text.append('\n');
        text.append(step.text());
    }
    set_route_text(text);
}

void reg_in::compact_texts(std::initializer_list<std::pair<int, const shared_string*>> changes)
{
    // The Call-ID too, the key of the binding's entry in registration_map:
    // the key needs no buffer of its own.
    static const shared_string no_key;
    const shared_string* key = expiry.key();
    texts_.pack({key ? key : &no_key}, changes);
}

namespace {

// The credentials as the packed texts keep them: each text behind its
// length, 4 bytes big-endian.
shared_string credentials_text(const std::vector<credential>& list)
{
    // Written in one pass into room made at once, each value read in place.
    int64_t total = 0;
    for (const credential& c : list)
        total += 8 + int64_t(c.first.length()) + c.second.length();
    shared_string text;
    if (total == 0)
        return text;
    char* p = text.extend(int(total));
    auto put = [&p](const shared_string& value) {
        const uint32_t n = uint32_t(value.length());
        for (int k = 0; k < 4; ++k)
            p[k] = char((n >> (24 - 8 * k)) & 0xff);
        if (n > 0)
            std::memcpy(p + 4, string_bytes::of(value), n);
        p += 4 + n;
    };
    for (const credential& c : list) {
        put(c.first);
        put(c.second);
    }
    return text;
}

} // namespace

namespace {

// The bytes at the start of b that a has too, at most 255.
uint8_t shared_prefix(const shared_string& a, const shared_string& b)
{
    int n = a.length() < b.length() ? a.length() : b.length();
    if (n > 255)
        n = 255;
    const char* pa = string_bytes::of(a);
    const char* pb = string_bytes::of(b);
    // Eight bytes a step up to the first word that differs, then its bytes.
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t wa, wb;
        std::memcpy(&wa, pa + k, 8);
        std::memcpy(&wb, pb + k, 8);
        if (wa != wb)
            break;
    }
    while (k < n && pa[k] == pb[k])
        ++k;
    return uint8_t(k);
}

} // namespace

shared_string reg_in::to_text() const
{
    if (to_prefix_ == 0)
        return texts_.get(to_text_slot);
    // A To that From begins with (the same address, From's tag behind it)
    // is a view of From's bytes, with nothing to copy.
    if (texts_.empty(to_text_slot))
        return texts_.left(from_text_slot, to_prefix_);
    return shared_string::concat(texts_.get(from_text_slot).left(to_prefix_), texts_.get(to_text_slot));
}

bool reg_in::to_text_is(const shared_string& text) const
{
    const int n = text.length();
    if (n < to_prefix_)
        return false;
    return (to_prefix_ == 0 || texts_.holds_bytes(from_text_slot, text, 0, to_prefix_, false)) &&
           texts_.holds_bytes(to_text_slot, text, to_prefix_, n - to_prefix_, true);
}

bool reg_in::to_begins_with(const shared_string& text, int n) const
{
    if (n > text.length())
        return false;
    if (n <= to_prefix_)
        return texts_.holds_bytes(from_text_slot, text, 0, n, false);
    return texts_.holds_bytes(from_text_slot, text, 0, to_prefix_, false) &&
           texts_.holds_bytes(to_text_slot, text, to_prefix_, n - to_prefix_, false);
}

void reg_in::set_from_text(const shared_string& value)
{
    // To is cut anew against the new From.
    const shared_string to = to_text();
    const uint8_t prefix = shared_prefix(value, to);
    const shared_string rest = to.substr_from(prefix);
    texts_.set({{from_text_slot, &value}, {to_text_slot, &rest}});
    to_prefix_ = prefix;
}

void reg_in::set_to_text(const shared_string& value)
{
    const uint8_t prefix = shared_prefix(from_text(), value);
    texts_.set(to_text_slot, value.substr_from(prefix));
    to_prefix_ = prefix;
}

namespace {

// The 4-byte big-endian length at at of a credentials text, a byte out of
// the text reading as 0.
int credential_length_at(std::string_view text, int at)
{
    // Read at once where all four bytes are in the text (every length of a
    // text that credentials_text wrote).
    if (at >= 0 && size_t(at) + 4 <= text.size())
        return int(load_be32(text.data() + at));
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const int i = at + k;
        v = (v << 8) | (i >= 0 && i < int(text.size()) ? uint8_t(text[size_t(i)]) : 0u);
    }
    return int(v);
}

} // namespace

std::vector<credential> reg_in::credentials() const
{
    std::vector<credential> out;
    // Read in place; only the users and passwords are cut from the buffer.
    const std::string_view text = texts_.view(credentials_slot);
    const int n = int(text.size());
    // Counted first: the list is made at its size, with no growth.
    int pairs = 0;
    for (int at = 0; at + 8 <= n; ++pairs) {
        at += 4 + credential_length_at(text, at);
        at += 4 + credential_length_at(text, at);
    }
    out.reserve(size_t(pairs));
    // Each pair made where it stays (the list does not grow), its texts
    // cut into it: no view is made first and moved in.
    for (int at = 0; at + 8 <= n;) {
        credential& pair = out.emplace_back();
        const int user_length = credential_length_at(text, at);
        texts_.part_into(credentials_slot, at + 4, user_length, pair.first);
        at += 4 + user_length;
        const int password_length = credential_length_at(text, at);
        texts_.part_into(credentials_slot, at + 4, password_length, pair.second);
        at += 4 + password_length;
    }
    return out;
}

bool reg_in::passes_by_empty_password() const
{
    // The first pair as credentials() cuts it: its password is empty when
    // the clamped cut behind the user holds no byte.
    const std::string_view text = texts_.view(credentials_slot);
    const int n = int(text.size());
    if (n < 8)
        return false;
    const int at = 4 + credential_length_at(text, 0);
    const int password_length = credential_length_at(text, at);
    return substr_length(n, at + 4, password_length) == 0 && empty_passwords_allowed();
}

void reg_in::set_credentials(const std::vector<credential>& list)
{
    texts_.set(credentials_slot, credentials_text(list));
}


std::set<shared_string>& reg_in::nonces() { return waiting_of[this].nonces; }

std::list<sip_message>& reg_in::held_requests() { return waiting_of[this].held_requests; }

std::list<sip_message>& reg_in::pending_requests() { return waiting_of[this].pending_requests; }

const std::list<sip_message>& reg_in::held_requests() const
{
    static const std::list<sip_message> none;
    const waiting_lists* w = waiting_lists_of(this);
    return w ? w->held_requests : none;
}

const std::list<sip_message>& reg_in::pending_requests() const
{
    static const std::list<sip_message> none;
    const waiting_lists* w = waiting_lists_of(this);
    return w ? w->pending_requests : none;
}

void reg_in::release_waiting()
{
    if (waiting_of.empty())
        return;
    const auto it = waiting_of.find(this);
    if (it != waiting_of.end() && it->second.nonces.empty() && it->second.held_requests.empty() &&
        it->second.pending_requests.empty())
        waiting_of.erase(it);
}

const shared_string& reg_in::call_id() const
{
    static const shared_string none;
    return expiry.key() ? *expiry.key() : none;
}

void reg_in::schedule_expiry(int32_t seconds)
{
    expiry.callback(int64_t(seconds) * plat::counter_frequency, expire_callback, &call_id());
}

void reg_in::handle_register_request(sip_message& r, std::list<sip_message>* replayed,
                                     std::list<sip_message>::iterator at)
{
    srv_run_mutex.must_own("reg_in::handle_register_request", 0);
    r.trace_received(domain, -1);
    if (!expiry.armed())
        schedule_expiry(idle_seconds);

    // Read once the request passes the policy gate and its check (a held
    // request is read again when it is replayed).
    shared_string web_contact;
    bool web_contact_read = false;
    const bool is_register = r.method.equals("REGISTER");
    const std::vector<name_addr>& contacts = r.contact();
    for (size_t index = 0; index < contacts.size(); ++index) {
        const name_addr& c = contacts[index];
        if (!binding_contact(c))
            continue;
        // The request is kept without a copy when no other binding contact
        // follows (the entry lets only requests with one through).
        bool last_binding = true;
        for (size_t later = index + 1; later < contacts.size() && last_binding; ++later)
            last_binding = !binding_contact(contacts[later]);
        // The To as the phone sent it: a tag chosen here for a request that
        // came without one differs on every request and must not make an
        // unchanged refresh look changed. A copy only then: else the
        // request's own text, which stays as it is while it is read here
        // (the request moves on only after its last use).
        const bool tagged_here = r.to().tag().empty();
        const shared_string received_copy = tagged_here ? r.to().text() : shared_string();
        const shared_string& received_to = tagged_here ? received_copy : r.to().text();
        if (tagged_here)
            r.to().set_tag(random_decimal());
        // The binding's texts of this request, stored in one step, each read
        // where it is. From and To are kept as the first request gave them.
        const bool first_from = texts_.empty(from_text_slot);
        const bool first_to = texts_.empty(to_text_slot) && to_prefix_ == 0;
        const shared_string no_text;
        const shared_string& from_now = first_from ? r.from().text() : no_text;
        // To without the bytes it shares with From.
        uint8_t to_prefix_now = to_prefix_;
        shared_string to_now;
        if (first_to) {
            const shared_string& to_whole = r.to().text();
            to_prefix_now = shared_prefix(first_from ? from_now : from_text(), to_whole);
            to_now = to_whole.substr_from(to_prefix_now);
        }
        // Without steps before it the route is the Contact's text itself.
        const std::vector<name_addr>& steps = is_register ? r.path() : r.record_route();
        shared_string route_made;
        for (const name_addr& step : steps) {
            route_made.append(step.text());
            route_made.append('\n');
        }
        if (!steps.empty())
            route_made.append(c.text());
        const shared_string& route = steps.empty() ? c.text() : route_made;
        const shared_string no_event;
        shared_string event_now, event_params_now;
        if (!is_register) {
            const shared_string header = r.get_header(register_text().event, register_text().event_compact);
            const int semicolon = header.find(";");
            event_now = trimmed(semicolon < 0 ? header : header.left(semicolon)).to_lower();
            event_params_now = semicolon < 0 ? shared_string() : trimmed(header.substr_from(semicolon + 1));
        }
        texts_.set({{from_text_slot, first_from ? &from_now : nullptr},
                    {to_text_slot, first_to ? &to_now : nullptr},
                    {route_text_slot, &route},
                    {event_slot, is_register ? &no_event : &event_now},
                    {event_params_slot, is_register ? nullptr : &event_params_now},
                    {socket_slot, &r.connection}});
        to_prefix_ = to_prefix_now;

        // Policy gate: nothing passes before the control half has said what
        // this binding may do.
        if (!policy_received) {
            if (!policy_requested) {
                // The request's connection: the binding's socket text was
                // just set to it.
                post_register_authorize(call_id(), source_text(r.transport, r.source), r.from().text(),
                                        r.to().text(), r.connection);
                policy_requested = true;
            }
            std::list<sip_message>& held = held_requests();
            keep_request(held, std::move(r));
            if (tagged_here)
                held.back().to() = name_addr::from_text(received_to);
            if (int(held.size()) > reg_in_queue_limit) {
                shared_string text;
                format_text(text, "Security has %d pending packets", 1, format_arg_int(int(held.size())));
                reg_in_log_both(domain, log_category_sip, 4, text);
                held.pop_front();
            }
            return;
        }

        // Authentication. An account the policy does not know is challenged
        // like a known one (apply_policy gave it credentials no answer can
        // match), so that the answers do not tell which accounts exist.
        // A request held while another source passed proves itself too.
        if (auth_skip > 0 &&
            !at_source(r.transport, r.source))
            auth_skip = 0;
        const bool skip_was_zero = auth_skip == 0;
        // The texts this request adds, stored with the others at the end.
        shared_string auth_user_now = auth_user();
        if (auth_skip == 0) {
            bool passed = r.trusted;
            if (!passed) {
                // Without a list of addresses any source may try: nothing
                // to read.
                if (!texts_.empty(allowed_addresses_slot) && check_allowed_address(r, allowed_addresses())) {
                    schedule_expiry(challenge_seconds);
                    return;
                }
                passed = r.trusted;
            }
            digest_pass digest;
            if (!passed && !passes_by_empty_password() &&
                check_authorization_taking(r, nonces(), realm(), credentials(), &digest)) {
                schedule_expiry(challenge_seconds);
                return;
            }
            schedule_expiry(after_check_seconds);
            send_date = true;
            auth_skip = 96 + (random_int() & 63);
            if (auth_user_now.empty())
                auth_user_now = authorization_user(r, digest);
        }
        r.trusted = true;
        if (auth_skip > 0)
            --auth_skip;
        // A request held from an earlier source moves the binding to the
        // list of the request's source.
        set_source(r.transport, r.source);

        const register_texts& t = register_text();
        const shared_string no_compact;
        const shared_string supported = joined_header_values(r, t.supported, t.supported_compact);
        for (const shared_string& element : r.get_headers(t.supported, t.supported_compact, true))
            if (before_semicolon(element).equals_nocase(t.path))
                path_supported = true;
        const shared_string proxy_require = joined_header_values(r, t.proxy_require, no_compact);
        shared_string agent = r.get_header(t.user_agent, no_compact);
        if (agent.empty())
            agent = user_agent();

        // NAT: requests to the phone go back through the address it came
        // from.
        use_flow = false;
        const std::vector<shared_string>& vias = r.via();
        const bool examine =
            vias.size() == 1 || (vias.size() > 1 && srv_read_registry(setting_register_via_count).equals("false"));
        if (examine) {
            if (transport == 2 || transport == 3)
                use_flow = srv_read_registry(setting_nat_tcp2).is_number() || has_header_parameter(c, "reg-id");
            else if (transport == 1)
                use_flow = udp_via_shows_nat(vias.front());
        }

        // The Contact's text itself without steps before it, and the
        // expires where it stands: the request moves on only after their
        // last use.
        shared_string contact_made;
        for (const name_addr& step : steps) {
            contact_made.append(step.text());
            contact_made.append(',');
        }
        if (!steps.empty())
            contact_made.append(c.text());
        const shared_string& contact_text = steps.empty() ? c.text() : contact_made;

        shared_string expires_made;
        if (is_register)
            expires_made = c.get_parameter("expires");
        const shared_string* expires_at = &expires_made;
        if (expires_at->empty())
            expires_at = &r.expires();
        if (expires_at->empty())
            expires_at = &t.default_expires;
        shared_string instance = is_register ? c.get_parameter("+sip.instance") : shared_string();
        if (use_flow) {
            const shared_string nat = srv_read_registry(transport == 1 ? setting_nat_udp : setting_nat_tcp2);
            if (nat.is_number() && expires_at->to_int() != 0) {
                expires_made = trimmed(nat);
                expires_at = &expires_made;
            }
        }
        const shared_string& expires = *expires_at;

        // Read only for a request that passed: a challenged one needs none.
        if (!web_contact_read) {
            web_contact = web_contact_of(r);
            web_contact_read = true;
        }

        // The values' digest (request_values), read where they are.
        char source_room[5 + 16];
        std::string longer_source;
        char* room = source_room;
        if (r.source.address.length() > 16) {
            longer_source.resize(size_t(5 + r.source.address.length()));
            room = longer_source.data();
        }
        const std::string_view values[request_value_count] = {
            source_digest_bytes(r.transport, r.source, room),
            view_of(r.from().text()),
            view_of(received_to),
            view_of(contact_text),
            texts_.view(event_slot),
            texts_.view(event_params_slot),
            view_of(instance),
            view_of(web_contact),
            view_of(agent),
            view_of(supported),
            view_of(proxy_require)};
        const std::array<uint8_t, 8> now_digest = digest_of_values(values);
        if (!skip_was_zero && now_digest == last_request && expires.to_int() > 0) {
            post_registration_update(call_id(), r.cseq(), expires, first_body_text(r), r.source,
                                     transport_name(transport));
            // The last binding's request is not needed after its answer.
            const shared_string required = parse_event_support(r);
            if (last_binding)
                send_response(std::move(r), required);
            else
                send_response(r, required);
        } else {
            // The connection is the request's (the binding's socket text
            // was set to it above).
            post_register_request(r.source, transport_name(transport), r.from().text(), r.to().text(), call_id(),
                                  r.cseq(), expires, contact_text, event(), instance, web_contact, agent,
                                  first_body_text(r), r.connection, auth_user_now, event_params(), supported,
                                  proxy_require);
            std::list<sip_message>& pending = pending_requests();
            if (last_binding && replayed != nullptr)
                pending.splice(pending.end(), *replayed, at);
            else if (last_binding)
                keep_request(pending, std::move(r));
            else
                pending.push_back(r);
            if (int(pending.size()) > reg_in_queue_limit) {
                shared_string text;
                format_text(text, "%d registration messages pending", 1,
                            format_arg_int(int(pending.size())));
                reg_in_log_both(domain, log_category_sip, 4, text);
                pending.pop_front();
            }
        }
        last_request = now_digest;
        compact_texts({{auth_user_slot, &auth_user_now}, {user_agent_slot, &agent}});
        if (last_binding)
            return;
    }
}

void reg_in::list_bindings(sip_message& answer, const std::vector<aor_binding>& bindings)
{
    for (const aor_binding& b : bindings) {
        name_addr listed = name_addr::from_uri(b.contact.uri());
        listed.set_expires(decimal(b.seconds));
        answer.contact().push_back(std::move(listed));
    }
}

std::vector<reg_in::aor_binding> reg_in::bindings_of_aor(const sip_uri& aor) const
{
    return aor_slots.empty() ? std::vector<aor_binding>() : bindings_of_aor(aor, aor_hash(aor));
}

std::vector<reg_in::aor_binding> reg_in::bindings_of_aor(const sip_uri& aor, std::size_t hash) const
{
    std::vector<aor_binding> out;
    if (aor_slots.empty())
        return out;
    const std::size_t mask = aor_slots.size() - 1;
    for (std::size_t i = hash & mask; aor_slots[i].binding() != nullptr; i = (i + 1) & mask) {
        if (aor_slots[i].binding() == left_slot || !aor_slots[i].may_hold(hash))
            continue;
        const reg_in& b = *aor_slots[i].binding();
        if (&b == this || !b.answered || !b.event().empty() || b.granted_expires == 0 ||
            !same_aor(b.to().uri(), aor))
            continue;
        const shared_string contact = b.route_contact_text();
        if (contact.empty())
            continue;
        out.push_back({b.call_id(), name_addr::from_text(contact),
                       std::max<int32_t>(1, b.expiry.remaining_seconds() - reg_in_grace_seconds)});
    }
    return out;
}

namespace {
void register_contacts(reg_in& owner, sip_message& request, const shared_string& received_to);
} // namespace

void reg_in::handle_contactless_request(sip_message& r, int binding_contacts, bool star)
{
    srv_run_mutex.must_own("reg_in::handle_contactless_request", 0);
    r.trace_received(domain, -1);
    if (!expiry.armed())
        schedule_expiry(idle_seconds);
    if (texts_.empty(from_text_slot)) {
        set_from_text(r.from().text());
        set_to_text(r.to().text());
    }
    // The To as the phone sent it, for the bindings of several Contacts
    // (see handle_register_request).
    const shared_string received_to = r.to().text();
    const bool tagged_here = r.to().tag().empty();
    if (tagged_here)
        r.to().set_tag(random_decimal());

    if (!policy_received) {
        if (!policy_requested) {
            post_register_authorize(call_id(), source_text(r.transport, r.source), r.from().text(), r.to().text(),
                                    r.connection);
            policy_requested = true;
        }
        std::list<sip_message>& held = held_requests();
        keep_request(held, std::move(r));
        if (tagged_here)
            held.back().to() = name_addr::from_text(received_to);
        if (int(held.size()) > reg_in_queue_limit)
            held.pop_front();
        return;
    }
    // Authenticated as a binding's request is, every time: this binding
    // is never answered, so nothing passes without a challenge.
    if (auth_skip >= 0 && !r.trusted) {
        if (!texts_.empty(allowed_addresses_slot) && check_allowed_address(r, allowed_addresses())) {
            schedule_expiry(challenge_seconds);
            return;
        }
        if (!r.trusted && !passes_by_empty_password() &&
            check_authorization_taking(r, nonces(), realm(), credentials())) {
            schedule_expiry(challenge_seconds);
            return;
        }
    }
    schedule_expiry(after_check_seconds);

    // Only the party itself asks for or removes its bindings.
    const sip_uri& aor = r.to().uri();
    const sip_uri& party = r.from().uri();
    if (!aor.user().equals(party.user()) || !aor.host().equals_nocase(party.host())) {
        send_simple_answer(r, 403, "Forbidden");
        return;
    }
    if (binding_contacts > 1) {
        register_contacts(*this, r, tagged_here ? received_to : shared_string());
        return;
    }
    std::vector<aor_binding> bindings = bindings_of_aor(aor);
    const shared_string connection = r.connection;
    sip_message answer = sip_message::make_response(200, register_text().ok, std::move(r));
    if (!star)
        list_bindings(answer, bindings);
    answer.add_header(register_text().server, pbx::user_agent());
    answer.connection = connection;
    answer.domain = domain;
    send_packet(std::move(answer));
    if (star) {
        shared_string text;
        format_text(text, "Removing %d registrations of %s", 2, format_arg_int(int(bindings.size())),
                    format_arg_string(aor.to_string()));
        reg_in_log_both(domain, log_category_register, 5, text);
        for (aor_binding& b : bindings) {
            b.call_id.isolate();
            expire_registration(b.call_id);
        }
    }
}

void reg_in::register_response(uint32_t cseq, int32_t code, const shared_string& reason, int32_t expires)
{
    srv_run_mutex.must_own("reg_in::register_response", 0);
    std::list<sip_message>& pending = pending_requests();
    auto it = pending.begin();
    while (it != pending.end() && it->cseq() != cseq)
        ++it;
    if (it == pending.end()) {
        shared_string text;
        format_text(text, "RegisterResponse %d not found", 1, format_arg_unsigned(cseq));
        reg_in_log_both(domain, log_category_sip, 4, text);
        return;
    }
    if (code >= 300 && !contact_groups.empty() && answer_in_group(*this, cseq, code, reason)) {
        schedule_expiry(after_check_seconds);
    } else if (code >= 300) {
        if (it->to().tag().empty())
            it->to().set_tag(random_decimal());
        sip_message answer = sip_message::make_response(code, reason, std::move(*it));
        if (code == 404 || code == 480)
            answer.add_header("Retry-After", retry_after_seconds());
        answer.domain = domain;
        send_packet(std::move(answer));
        schedule_expiry(after_check_seconds);
    } else {
        granted_expires = expires;
        const shared_string required = parse_event_support(*it);
        send_response(std::move(*it), required);
    }
    pending.erase(it);
}

void reg_in::send_response(const sip_message& r, const shared_string& required)
{
    send_ok(sip_message::make_response(200, register_text().ok, r), r.contact(), nullptr, required);
}

void reg_in::send_response(sip_message&& r, const shared_string& required)
{
    // The request becomes its answer in place (none of the texts the answer
    // takes moves); its Contacts, which the answer echoes, move out first.
    std::vector<name_addr> contacts = std::move(r.contact());
    r.become_response(200, register_text().ok);
    send_ok(std::move(r), contacts, &contacts, required);
}

void reg_in::send_ok(sip_message&& answer, const std::vector<name_addr>& contacts, std::vector<name_addr>* expiring,
                     const shared_string& required)
{
    schedule_expiry(granted_expires == 0 ? 0 : granted_expires + reg_in_grace_seconds);
    // To parsed once for the table and the listing: the answer's own when
    // it is the stored one (a binding's first answer) or has the stored
    // bytes up to the end of its URI, which alone decide the URI (a later
    // request's tag is another); else the stored text (made only then).
    std::optional<name_addr> stored_to;
    const name_addr* to_now = &answer.to();
    if (const shared_string& answer_to = answer.to().text(); !to_text_is(answer_to)) {
        const int uri_end = bracketed_uri_end(answer_to);
        if (uri_end < 0 || !to_begins_with(answer_to, uri_end + 1)) {
            to_now = &stored_to.emplace(to());
        }
    }
    // Hashed once for the table and the listing below (the URI does not
    // change in between).
    const std::size_t hash = event().empty() ? aor_hash(to_now->uri()) : 0;
    if (event().empty())
        aor_insert(this, to_now->uri(), to_now->text(), hash);
    answered = true;
    // One Contact of a request with several: the request's one answer
    // lists this binding with the others once all have theirs.
    if (!contact_groups.empty() && event().empty() &&
        answer_in_group(*this, answer.cseq(), 200, shared_string())) {
        send_date = false;
        return;
    }
    int32_t granted = 0;
    if (granted_expires != 0) {
        granted = granted_expires + int32_t((random_int() & 0xffff) % 5) - 2;
        // An expiry of 0 or less would tell the phone it is not registered.
        if (granted_expires > 0 && granted < 1)
            granted = 1;
    }

    if (!event().empty()) {
        answer.path().clear();
        answer.expires() = decimal(granted);
        answer.contact().push_back(placeholder_contact());
    } else {
        answer.record_route().clear();
        if (granted_expires > 0) {
            const shared_string value = decimal(granted);
            for (size_t i = 0; i < contacts.size(); ++i) {
                const name_addr& c = contacts[i];
                name_addr echoed = expiring ? name_addr::from_uri(std::move((*expiring)[i].uri()))
                                            : name_addr::from_uri(c.uri());
                if (!c.display_name().empty())
                    echoed.set_display_name(c.display_name());
                echoed.set_expires(value);
                answer.contact().push_back(std::move(echoed));
            }
        } else {
            answer.path().clear();
        }
        // The other bindings of the address-of-record, each with its time.
        list_bindings(answer, bindings_of_aor(to_now->uri(), hash));
    }
    const register_texts& t = register_text();
    // Room for every header added here at once.
    answer.other_headers().reserve(answer.other_headers().size() + 4);
    if (path_supported)
        answer.add_header(t.supported, t.path);
    if (send_date) {
        answer.add_header(t.date, presence_neighbours.format_rfc1123_date());
        send_date = false;
    }
    answer.add_header(t.server, pbx::user_agent());
    if (!required.empty())
        answer.add_header(t.require, required);
    answer.connection = socket();
    answer.domain = domain;
    send_packet(std::move(answer));
}

void reg_in::apply_policy(const register_policy& policy)
{
    policy_received = true;
    account_found = policy.allowed;
    domain = policy.domain;
    if (policy.no_challenge)
        auth_skip = -1;
    // The policy's texts go into the binding's buffer in one step, read
    // where they are; a null one keeps the binding's text.
    const shared_string* addresses = nullptr;
    const shared_string* realm_now = nullptr;
    shared_string realm_made, credentials_now;
    if (account_found) {
        addresses = &policy.allowed_addresses;
        realm_now = &policy.realm;
        credentials_now = credentials_text(policy.credentials);
    }
    if (!account_found || credentials_now.empty()) {
        // Challenged like any account, with a password no answer matches.
        const name_addr from_now = from();
        if (realm_now ? realm_now->empty() : texts_.empty(realm_slot)) {
            realm_made = from_now.uri().host().to_lower();
            realm_now = &realm_made;
        }
        credentials_now =
            credentials_text({credential(from_now.uri().number(), random_token(unmatchable_password_length))});
    }
    compact_texts({{allowed_addresses_slot, addresses}, {realm_slot, realm_now}, {credentials_slot, &credentials_now}});
    std::list<sip_message> held;
    held.swap(held_requests());
    // The binding of a request that binds nothing has " query" behind its
    // Call-ID.
    const shared_string& key = call_id();
    static constexpr std::string_view query_mark = " query";
    const bool query = key.length() > int(query_mark.size()) &&
                       std::string_view(string_bytes::of(key) + key.length() - query_mark.size(), query_mark.size()) ==
                           query_mark;
    for (auto it = held.begin(); it != held.end();) {
        // The request may leave for the pending list.
        const auto at = it++;
        if (query) {
            bool star = false;
            const int binding_contacts = count_binding_contacts(*at, star);
            handle_contactless_request(*at, binding_contacts, star);
        } else {
            handle_register_request(*at, &held, at);
        }
    }
}

void reg_in::send_notify(const shared_string& event_name, const shared_string& content_type,
                         const shared_string& body)
{
    shared_string notify_call_id;
    if (!event().empty()) {
        notify_call_id = call_id();
        register_dialog_id(call_id(), to().tag(), 0);
    } else {
        notify_call_id = random_token(10);
        notify_call_id.append("@pbx");
    }
    sip_message q = sip_message::make_request("NOTIFY", to(), from(), notify_call_id, "NOTIFY");
    q.max_forwards() = 70;
    q.contact().push_back(placeholder_contact());
    q.add_header("Event", event_name);
    q.body().push_back(sip_body_part(body, content_type));
    if (before_semicolon(content_type).to_lower().equals("multipart/mixed"))
        q.add_header("MIME-Version", "1.0");
    if (event_name.equals(event()) && expiry.armed()) {
        shared_string state("active;expires=");
        state.append(decimal(expiry.remaining_seconds()));
        q.add_header("Subscription-State", state);
    } else {
        q.add_header("Subscription-State", "terminated;reason=noresource");
        q.to().set_tag(shared_string());
    }
    q.cseq() = uint32_t(notify_cseq);
    ++notify_cseq;
    route_and_send(q);
}

void reg_in::send_request(const shared_string& method, const shared_string& to_text, const shared_string& from_text,
                          const shared_string& request_call_id, const shared_string& content_type,
                          const shared_string& body, const std::map<shared_string, shared_string>& headers)
{
    sip_message q = sip_message::make_request(method, name_addr::from_text(from_text), name_addr::from_text(to_text),
                                              request_call_id, method);
    if (q.from().tag().empty())
        q.from().set_tag(random_decimal());
    for (const auto& [name, value] : headers)
        q.set_header(name, value);
    q.contact().push_back(placeholder_contact());
    q.body().push_back(sip_body_part(body, content_type));
    route_and_send(q);
}

void reg_in::route_and_send(sip_message& q)
{
    if (route_request(q))
        send_packet(q);
}

bool reg_in::route_request(sip_message& q)
{
    if (route_text().empty()) {
        reg_in_log_both(domain, log_category_sip, 5, shared_string("Empty Route set, not sending NOTIFY"));
        return false;
    }
    q.route() = route_set();
    if (q.route().front().uri().has_parameter("lr")) {
        q.request_uri() = q.route().back().uri();
        q.route().pop_back();
        q.strict_route = false;
    } else {
        q.request_uri() = q.route().front().uri();
        q.route().erase(q.route().begin());
        q.strict_route = true;
    }
    if (use_flow) {
        shared_string proxy("sip:");
        proxy.append(ip_port_to_string(source()));
        proxy.append(";transport=");
        proxy.append(transport_name(transport));
        q.next_hop = proxy;
        if (log_enabled(log_category_sip, 9) || (domain > 0 && log_domain_enabled(domain, log_category_sip, 9))) {
            shared_string text;
            format_text(text, "Using outbound proxy %s because of flow-label", 1, format_arg_string(proxy));
            reg_in_log_both(domain, log_category_sip, 9, text);
        }
    }
    q.connection = socket();
    for (const credential& c : credentials())
        if (c.first.equals(auth_user()))
            q.credentials.push_back(c);
    q.domain = domain;
    return true;
}

// ---- the entry ----

reg_in* find_binding(const shared_string& call_id)
{
    auto it = registration_map.find(call_id);
    return it == registration_map.end() ? nullptr : &it->second;
}

bool has_binding(const shared_string& call_id) { return find_binding(call_id) != nullptr; }

bool read_binding_route(const shared_string& call_id, binding_route& out)
{
    const reg_in* binding = find_binding(call_id);
    if (!binding)
        return false;
    out.socket = binding->socket();
    out.source = binding->source();
    out.transport = binding->transport;
    out.use_flow = binding->use_flow;
    out.user_agent = binding->user_agent();
    return true;
}

namespace {

// A REGISTER that makes no single binding proves itself on a binding of
// its own, apart from the Call-ID's binding (whose expiry a challenge would
// cut short) and from the source's list of bindings (it binds nothing).
void take_contactless_request(sip_message& request, int binding_contacts, bool star)
{
    if (!request.method.equals("REGISTER")) {
        send_simple_answer(request, 500, "Expecting One Contact");
        return;
    }
    shared_string key = request.call_id();
    key.append(" query");
    key.isolate();
    auto it = registration_map.try_emplace(key).first;
    reg_in& binding = it->second;
    binding.set_call_id(&it->first);
    const binding_watch watch(binding);
    binding.handle_contactless_request(request, binding_contacts, star);
    if (reg_in* still = watch.binding())
        still->release_waiting();
}

// The key of the binding of one Contact among several: the Call-ID, a
// blank and the contact URI in angle brackets (so that it never reads as
// the " query" binding's).
shared_string contact_key(const shared_string& call_id, const name_addr& contact)
{
    const shared_string uri = contact.uri().to_string();
    shared_string key;
    key.reserve_exact(call_id.length() + uri.length() + 3);
    key.append(call_id);
    key.append(" <");
    key.append(uri);
    key.append('>');
    return key;
}

// Whether the binding's Contact (the last entry of its route) is the URI of
// contact: the text as it came first, the URI only when the texts differ.
bool binds_contact(const reg_in& binding, const name_addr& contact)
{
    const shared_string last = binding.route_contact_text();
    if (last.equals(contact.text()))
        return true;
    return !last.empty() && name_addr::from_text(last).uri().to_string().equals(contact.uri().to_string());
}

// The key of the binding a REGISTER's Contact refreshes. The Call-ID's own
// binding keeps the Contact it has, and a Contact that has a binding of its
// own under this Call-ID (from a request with several) keeps that one, so
// that a refresh finds its bindings in any order and a single Contact later
// refreshes or removes just its own. A new Contact takes the Call-ID's
// binding while there is none; beside it, one of several takes a binding of
// its own, while a single one moves the Call-ID's binding (a phone whose
// address changed).
// found is the key's entry (end when it has none), for the caller to take
// without a second lookup. The key is the request's Call-ID itself or, for
// a key of one Contact, made is set to it: no copy of the Call-ID is made
// to look it up.
const shared_string& binding_key(const sip_message& request, const name_addr& contact, bool several,
                                 registration_map_type::iterator& found, shared_string& made)
{
    const shared_string& id = request.call_id();
    const auto plain = registration_map.find(id);
    found = plain;
    if (plain != registration_map.end() && binds_contact(plain->second, contact))
        return id;
    if (plain == registration_map.end() || !several) {
        // The Contact's own binding under this Call-ID, if any binding
        // has such a key.
        if (contact_keyed_bindings != 0) {
            shared_string key = contact_key(id, contact);
            if (const auto own = registration_map.find(key); own != registration_map.end()) {
                found = own;
                made = std::move(key);
                return made;
            }
        }
        return id;
    }
    made = contact_key(id, contact);
    const auto own = registration_map.find(made);
    found = own;
    return made;
}

// The binding of key takes the request (with exactly one binding Contact):
// a source that changed is noted, and a new binding of a request checked
// elsewhere (policy_of) takes that binding's policy. False when the request
// is a copy of one under way, which the binding absorbs. it is the key's
// entry as the caller found it (end when there is none yet).
bool take_binding_request(sip_message& request, const shared_string& key, const reg_in* policy_of,
                          registration_map_type::iterator it)
{
    // A repeated request whose first copy still waits (for the policy or
    // for the control half's answer) belongs to a transaction that has not
    // answered yet: the copy is absorbed, so that the phone never gets a
    // second, different answer (a second challenge with another nonce).
    if (it != registration_map.end() && request_under_way(it->second, request))
        return false;
    if (it != registration_map.end()) {
        reg_in& b = it->second;
        if (!b.at_source(request.transport, request.source)) {
            if (b.answered) {
                const shared_string from_uri = b.from().uri().to_string();
                shared_string text, extra;
                format_text(text, "Address change for %s", 1, format_arg_string(from_uri));
                format_text(extra, "Source address for %s has changed from %s:%s to %s:%s", 5,
                            format_arg_string(from_uri), format_arg_string(transport_name(b.transport)),
                            format_arg_string(ip_port_to_string(b.source())),
                            format_arg_string(transport_name(request.transport)),
                            format_arg_string(ip_port_to_string(request.source)));
                reg_in_log_both(b.domain, log_category_register, 3, text, extra);
                if (request.method.equals("REGISTER"))
                    post_admin_email(b.domain, "email_address_change", text, extra, shared_string());
            }
            // A new sender proves itself before it may use the binding.
            if (b.auth_skip > 0)
                b.auth_skip = 0;
        }
    }
    if (it == registration_map.end()) {
        // The binding's key in a buffer of its own: a view into the
        // request would keep the whole request text for the binding's life
        // (at its exact size).
        shared_string own;
        own.reserve_exact(key.length());
        own.append(key);
        it = registration_map.try_emplace(own).first;
        if (has_contact_key_shape(it->first))
            ++contact_keyed_bindings;
    }
    reg_in& binding = it->second;
    // A binding that stays at its source keeps its place (and its copy of
    // the address); one that moved is listed last at the new source.
    binding.set_source(request.transport, request.source);
    binding.set_call_id(&it->first);
    if (policy_of != nullptr && !binding.policy_received) {
        // The same party from the same source: the control half's policy
        // for the checked request holds for this binding too.
        binding.policy_received = binding.policy_requested = true;
        binding.account_found = policy_of->account_found;
        binding.domain = policy_of->domain;
        if (policy_of->auth_skip < 0)
            binding.auth_skip = -1;
        binding.set_allowed_addresses(policy_of->allowed_addresses());
        binding.set_realm(policy_of->realm());
        binding.set_credentials(policy_of->credentials());
        binding.compact_texts();
    }
    // The request may end the binding.
    const binding_watch watch(binding);
    binding.handle_register_request(request);
    if (reg_in* still = watch.binding())
        still->release_waiting();
    return true;
}

// The one answer of a request with several Contacts, once each binding
// has its own: the first refusal, or 200 with every binding of the
// address-of-record and the seconds it has left.
void answer_group(contact_group& g)
{
    reg_in& owner = const_cast<reg_in&>(*g.owner);
    sip_message& r = g.request;
    const shared_string connection = r.connection;
    const register_texts& t = register_text();
    sip_message answer;
    if (g.code >= 300) {
        answer = sip_message::make_response(g.code, g.reason, std::move(r));
        if (g.code == 404 || g.code == 480)
            answer.add_header("Retry-After", retry_after_seconds());
    } else {
        const std::vector<reg_in::aor_binding> bindings = owner.bindings_of_aor(r.to().uri());
        answer = sip_message::make_response(200, t.ok, std::move(r));
        answer.record_route().clear();
        if (bindings.empty())
            answer.path().clear();
        reg_in::list_bindings(answer, bindings);
        if (g.path)
            answer.add_header(t.supported, t.path);
        // The request passed a check (the " query" binding checks each).
        if (owner.auth_skip >= 0)
            answer.add_header(t.date, presence_neighbours.format_rfc1123_date());
        answer.add_header(t.server, pbx::user_agent());
    }
    answer.connection = connection;
    answer.domain = owner.domain;
    owner.schedule_expiry(after_check_seconds);
    send_packet(std::move(answer));
}

// Answers the groups whose bindings all have their answers.
void answer_finished_groups()
{
    for (;;) {
        auto it = std::find_if(contact_groups.begin(), contact_groups.end(),
                               [](const contact_group& g) { return !g.open && g.waiting.empty(); });
        if (it == contact_groups.end())
            return;
        contact_group g = std::move(*it);
        contact_groups.erase(it);
        answer_group(g);
    }
}

void register_contacts(reg_in& owner, sip_message& r, const shared_string& received_to)
{
    // Each Contact once, in the request's order.
    std::vector<name_addr> contacts;
    for (const name_addr& c : r.contact()) {
        if (!binding_contact(c))
            continue;
        const shared_string uri = c.uri().to_string();
        if (std::none_of(contacts.begin(), contacts.end(),
                         [&](const name_addr& seen) { return seen.uri().to_string().equals(uri); }))
            contacts.push_back(c);
    }
    contact_group& g = contact_groups.emplace_back();
    g.owner = &owner;
    g.cseq = r.cseq();
    const binding_watch watch(owner);
    for (const name_addr& c : contacts) {
        sip_message part = r;
        part.contact() = {c};
        if (!received_to.empty())
            part.to() = name_addr::from_text(received_to);
        // Checked here once for all of its Contacts.
        part.trusted = true;
        registration_map_type::iterator found;
        shared_string made;
        const shared_string& key = binding_key(part, c, true, found, made);
        g.waiting.push_back(key);
        g.waiting.back().isolate();
        const bool taken = take_binding_request(part, key, &owner, found);
        // The group goes with its binding.
        if (watch.binding() == nullptr)
            return;
        if (!taken) {
            const auto absorbed = std::find_if(g.waiting.begin(), g.waiting.end(),
                                               [&](const shared_string& k) { return k.equals(key); });
            if (absorbed != g.waiting.end())
                g.waiting.erase(absorbed);
        }
    }
    g.request = std::move(r);
    g.open = false;
    // The answers of the control half may take a while.
    if (!g.waiting.empty())
        owner.schedule_expiry(idle_seconds);
    answer_finished_groups();
}

} // namespace

void take_register_request(sip_message& request)
{
    bool star = false;
    size_t first = 0;
    const int binding_contacts = count_binding_contacts(request, star, &first);
    // "*" removes every binding: alone, and only with Expires: 0.
    if (star && (request.contact().size() != 1 || !trimmed(request.expires()).equals("0"))) {
        send_simple_answer(request, 400, "Invalid Request");
        return;
    }
    if (binding_contacts != 1) {
        take_contactless_request(request, binding_contacts, star);
        return;
    }
    if (!request.method.equals("REGISTER")) {
        take_binding_request(request, request.call_id(), nullptr, registration_map.find(request.call_id()));
        return;
    }
    registration_map_type::iterator found;
    shared_string made;
    const shared_string& key = binding_key(request, request.contact()[first], false, found, made);
    take_binding_request(request, key, nullptr, found);
}

void expire_registration(const shared_string& call_id)
{
    // The key may be a view into the record that goes.
    const shared_string key = call_id;
    auto it = registration_map.find(key);
    if (it == registration_map.end()) {
        log_global_text(log_category_sip, 4, "Cannot find registration %s", key);
        return;
    }
    reg_in& b = it->second;
    unregister_dialog_id(key, shared_string());
    unregister_dialog_id(key, b.to().tag());
    post_registration_gone(key);
    registration_map.erase(it);
}

void remove_stream_bindings(int32_t transport, const address_port& source)
{
    std::set<shared_string> keys;
    for (const reg_in& binding : bindings_at(transport, source)) {
        shared_string id = binding.call_id();
        id.isolate();
        keys.insert(id);
    }
    for (const shared_string& id : keys) {
        const reg_in* binding = find_binding(id);
        if (binding == nullptr)
            continue;
        shared_string text;
        format_text(text, "Registration %s closed connection, removing it", 1, format_arg_string(id));
        if (log_enabled(log_category_register, 5))
            log_add_message_global(0, text, shared_string(), log_category_register, 5);
        if (binding->domain != 0 && log_domain_enabled(binding->domain, log_category_register, 5))
            log_add_message_domain(binding->domain, text, shared_string(), log_category_register, 5);
    }
    for (const shared_string& id : keys)
        expire_registration(id);
}

bool binding_domain(const shared_string& call_id, int32_t& domain)
{
    const reg_in* binding = find_binding(call_id);
    if (binding)
        domain = binding->domain;
    return binding != nullptr;
}

bool source_registered(int32_t transport, const address_port& source)
{
    return !bindings_at(transport, source).empty();
}

void authenticate_by_transport(sip_message& request)
{
    const shared_string preferred = request.get_header("P-Preferred-Identity", shared_string());
    const name_addr identity = preferred.empty() ? request.from() : name_addr::from_text(preferred);
    for (const reg_in& binding : bindings_at(request.transport, request.source)) {
        if (!binding.answered)
            continue;
        if (identity.uri().equals(binding.to().uri()) && binding.auth_skip > 0) {
            request.trusted = true;
            reg_in_log_both(binding.domain, log_category_sip, 8,
                            shared_string("Packet authenticated by transport layer"));
            return;
        }
    }
}

shared_string find_registration_of_request(const sip_message& request)
{
    const shared_string& user = request.from().uri().number();
    shared_string found, first_call_id;
    int matches = 0;
    for (const reg_in& b : bindings_at(request.transport, request.source)) {
        if (!b.event().empty())
            continue;
        if (b.from().uri().number().equals(user)) {
            found = b.call_id();
            // The bindings of the Contacts of one REGISTER are one
            // registration (their keys start with its Call-ID).
            const int blank = found.find(" <");
            const shared_string call_id = blank < 0 ? found : found.left(blank);
            if (matches == 0)
                first_call_id = call_id;
            if (matches == 0 || !call_id.equals(first_call_id))
                ++matches;
        }
    }
    if (matches > 1 && log_enabled(log_category_sip, 5))
        log_add_message_global(0, shared_string("Cannot determine from what registration the request was sent"),
                               shared_string(), log_category_sip, 5);
    return found;
}

// ---- server commands ----

bool set_register_policy(const shared_string& call_id, const register_policy& policy)
{
    reg_in* b = find_binding(call_id);
    if (!b)
        return false;
    const binding_watch watch(*b);
    b->apply_policy(policy);
    if (reg_in* still = watch.binding())
        still->release_waiting();
    answer_finished_groups();
    return true;
}

bool registration_response(const shared_string& call_id, uint32_t cseq, int32_t code, const shared_string& reason,
                           int32_t expiry)
{
    reg_in* b = find_binding(call_id);
    if (!b)
        return false;
    const binding_watch watch(*b);
    b->register_response(cseq, code, reason, expiry);
    if (reg_in* still = watch.binding())
        still->release_waiting();
    answer_finished_groups();
    return true;
}

void set_registration_credentials(const shared_string& call_id,
                                  const std::vector<std::pair<shared_string, shared_string>>& credentials)
{
    reg_in* b = find_binding(call_id);
    if (!b)
        return;
    b->set_credentials(credentials);
    b->auth_skip = 0;
    b->compact_texts();
}

bool registration_send_notify(const shared_string& call_id, const shared_string& event,
                              const shared_string& content_type, const shared_string& body)
{
    reg_in* b = find_binding(call_id);
    if (!b)
        return false;
    b->send_notify(event, content_type, body);
    return true;
}

bool registration_send_request(const shared_string& call_id, const registration_send& request)
{
    reg_in* b = find_binding(call_id);
    if (!b)
        return false;
    b->send_request(request.method, request.to, request.from, request.call_id, request.content_type, request.body,
                    request.headers);
    return true;
}

void clear_registrations()
{
    registration_map.clear();
}

} // namespace pbx
