#include "net/access_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "core/callback.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "net/neighbours.h"

namespace pbx {

// ---- keys ----

bool access_key::operator==(const access_key& other) const
{
    return port == other.port && bits == other.bits && memcmp(address, other.address, 16) == 0;
}

bool access_key::operator<(const access_key& other) const
{
    const int c = memcmp(address, other.address, 16);
    if (c != 0)
        return c < 0;
    if (port != other.port)
        return port < other.port;
    return bits < other.bits;
}

access_key address_bits(const address_port& address)
{
    access_key key;
    const int n = std::min(address.address.length(), 16);
    memcpy(key.address, address.address.data(), size_t(n));
    key.port = uint16_t(address.port);
    key.bits = uint16_t(8 * n + 16);
    return key;
}

access_key address_prefix(const access_key& key, int n)
{
    access_key out;
    if (n < 0)
        n = 0;
    const int whole = std::min(n / 8, 16);
    memcpy(out.address, key.address, size_t(whole));
    if (whole < 16 && n % 8)
        out.address[whole] = uint8_t(key.address[whole] & (0xff00 >> (n % 8)));
    out.port = 0;
    out.bits = uint16_t(n);
    return out;
}

namespace {

struct key_hash {
    std::size_t operator()(const access_key& k) const
    {
        uint64_t a, b;
        memcpy(&a, k.address, 8);
        memcpy(&b, k.address + 8, 8);
        uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ull) ^ (uint64_t(k.port) << 16 | k.bits)) * 0xff51afd7ed558ccdull;
        return std::size_t(h ^ (h >> 29));
    }
};

struct manual_entry {
    int32_t row_id = 0;
    bool allow = false;
};

struct timed_entry {
    bool allow = false;
    timeout timer;
    shared_string comment;
};

using manual_map = std::unordered_map<access_key, manual_entry, key_hash>;
using timed_map = std::unordered_map<access_key, timed_entry, key_hash>;

constexpr int ipv4_lengths[] = {32, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 16, 8, 0};
constexpr int ipv6_lengths[] = {128, 96, 64, 0};
constexpr int ipv4_count = int(sizeof ipv4_lengths / sizeof ipv4_lengths[0]);
constexpr int ipv6_count = int(sizeof ipv6_lengths / sizeof ipv6_lengths[0]);
const char* const type_names[] = {"udp", "tcp", "http"};

// The lists and their lock. Every operation holds the lock for its whole
// run; the timer lock is only ever taken inside it.
std::shared_mutex list_lock;
manual_map ipv4_lists[ipv4_count];
manual_map ipv6_lists[ipv6_count];
timed_map timed_lists[3];

// The IPv4 manual lists compiled for the check: the address range is cut at
// every start and end of a listed prefix, and each piece holds the answer of
// its longest listed prefix (0 when none). Rebuilt on the first check after
// a change of the manual lists.
std::vector<uint32_t> ipv4_piece_starts;
std::vector<int8_t> ipv4_piece_values;
std::atomic<bool> ipv4_pieces_stale{false};

manual_map* manual_list(int bits, bool ipv4)
{
    if (ipv4) {
        for (int i = 0; i < ipv4_count; ++i)
            if (ipv4_lengths[i] == bits)
                return &ipv4_lists[i];
    } else {
        for (int i = 0; i < ipv6_count; ++i)
            if (ipv6_lengths[i] == bits)
                return &ipv6_lists[i];
    }
    return nullptr;
}

int find_manual(const manual_map* lists, const int* lengths, int count, const access_key& key)
{
    for (int i = 0; i < count; ++i) {
        if (lists[i].empty())
            continue;
        auto found = lists[i].find(address_prefix(key, lengths[i]));
        if (found != lists[i].end())
            return found->second.allow ? 1 : -1;
    }
    return 0;
}

void rebuild_ipv4_pieces()
{
    std::vector<uint64_t> points{0};
    for (int i = 0; i < ipv4_count; ++i)
        for (const auto& entry : ipv4_lists[i]) {
            const uint64_t start = load_be32(entry.first.address);
            points.push_back(start);
            points.push_back(start + (uint64_t(1) << (32 - ipv4_lengths[i])));
        }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    ipv4_piece_starts.clear();
    ipv4_piece_values.clear();
    for (uint64_t point : points) {
        if (point > UINT32_MAX)
            break;
        access_key key;
        store_be32(key.address, uint32_t(point));
        key.bits = 48;
        ipv4_piece_starts.push_back(uint32_t(point));
        ipv4_piece_values.push_back(int8_t(find_manual(ipv4_lists, ipv4_lengths, ipv4_count, key)));
    }
    ipv4_pieces_stale = false;
}

int find_ipv4_piece(const access_key& key)
{
    const uint32_t a = load_be32(key.address);
    auto after = std::upper_bound(ipv4_piece_starts.begin(), ipv4_piece_starts.end(), a);
    return after == ipv4_piece_starts.begin() ? 0 : ipv4_piece_values[std::size_t(after - ipv4_piece_starts.begin()) - 1];
}

access_key make_key(const address_port& address, int bits)
{
    access_key key = address_bits(address);
    if (bits != 48 && bits != 144)
        key = address_prefix(key, bits);
    return key;
}

void remove_locked(const access_key& key, int type)
{
    if (type == 0) {
        if (manual_map* list = manual_list(key.bits, key.is_ipv4()))
            list->erase(key);
        ipv4_pieces_stale = true;
    } else if (type >= 1 && type <= 3) {
        timed_lists[type - 1].erase(key); // the timer disarms with its entry
    }
}

void access_list_log_general(int level, const char* text)
{
    if (log_enabled(log_category_general, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_general, level);
}

// The key travels in the timer's text as its 20 bytes in memory.
shared_string key_text(const access_key& key)
{
    char bytes[20];
    memcpy(bytes, key.address, 16);
    memcpy(bytes + 16, &key.port, 2);
    memcpy(bytes + 18, &key.bits, 2);
    return shared_string(bytes, 20);
}

} // namespace

void access_list_expire(const shared_string& text, int type)
{
    if (type < 1 || type > 3)
        return;
    if (text.length() != 20) {
        access_list_log_general(0, "Bitstring length does not match");
        return;
    }
    access_key key;
    memcpy(key.address, text.data(), 16);
    memcpy(&key.port, text.data() + 16, 2);
    memcpy(&key.bits, text.data() + 18, 2);
    std::unique_lock guard(list_lock);
    timed_map& list = timed_lists[type - 1];
    auto found = list.find(key);
    // An entry whose timer was armed again after this one fired stays.
    if (found == list.end())
        return;
    timeout_lock.lock("access_list_expire", 1);
    const bool rearmed = found->second.timer.armed();
    timeout_lock.unlock("access_list_expire", 2);
    if (!rearmed)
        list.erase(found);
}

namespace {

void expire_udp(const shared_string& text) { access_list_expire(text, 1); }
void expire_tcp(const shared_string& text) { access_list_expire(text, 2); }
void expire_http(const shared_string& text) { access_list_expire(text, 3); }
callback_argument::text_function const expiry_functions[] = {expire_udp, expire_tcp, expire_http};

// ---- failure accounting (control half only) ----

using failure_log_map = std::multimap<int64_t, shared_string>;

// A name's part of a record's weight: the failures of one account or login
// name tried from the source, kept by the hash of the name.
struct named_weight {
    std::size_t name = 0;
    int32_t weight = 0;
};

// Names a record tells apart; the weight of further names stays in the
// record's weight without a name's part, and no success forgives it.
constexpr std::size_t names_per_record = 32;

struct failure_record {
    int64_t first = 0;
    // The weights of failures (wrong passwords, refused requests), which
    // add up until the source is blocked, listed or forgiven.
    int32_t weight = 0;
    // The parts of weight that came with the name tried: a success of that
    // name from the source forgives its part, never another name's.
    std::vector<named_weight> names;
    // The part of weight that came without a name (a challenge to a
    // request that carried no credentials): any success forgives it, as
    // it guessed nothing.
    int32_t unnamed = 0;
    // The weights of accepted connections ("accept") since accepted_since:
    // they count within one blacklist_period only, so that a client that
    // reconnects now and then is never blocked while a burst still is.
    int32_t accepted = 0;
    int64_t accepted_since = 0;
    // This record's entries in failure_log, oldest first, from head on.
    std::vector<failure_log_map::iterator> entries;
    std::size_t head = 0;
};

std::map<shared_string, failure_record> failure_records;
failure_log_map failure_log;

shared_string failure_key(const address_port& address, int type)
{
    // Failures count per address on every transport: over TCP every
    // connection comes from a new port, and a guesser over UDP can take a
    // new source port for every guess just as well. The transport stays
    // part of the key.
    const int transport = type == access_udp ? access_udp : access_tcp;
    shared_string key = address.address;
    key.append(char(transport));
    return key;
}

// Drops the record's oldest entry when it is the given log entry.
void drop_front_entry(failure_record& record, failure_log_map::iterator entry)
{
    if (record.head < record.entries.size() && record.entries[record.head] == entry) {
        ++record.head;
        if (record.head * 2 >= record.entries.size() && record.head >= 16) {
            record.entries.erase(record.entries.begin(), record.entries.begin() + long(record.head));
            record.head = 0;
        }
    }
}

using record_map = std::map<shared_string, failure_record>;

// Removes a record together with its log entries.
void remove_record(record_map::iterator record)
{
    failure_record& r = record->second;
    for (std::size_t i = r.head; i < r.entries.size(); ++i)
        failure_log.erase(r.entries[i]);
    failure_records.erase(record);
}

// Removes the record with the oldest log entry together with its entries.
void evict_oldest_record()
{
    while (!failure_log.empty()) {
        auto entry = failure_log.begin();
        auto record = failure_records.find(entry->second);
        if (record != failure_records.end() && record->second.head < record->second.entries.size() &&
            record->second.entries[record->second.head] == entry) {
            remove_record(record);
            return;
        }
        failure_log.erase(entry); // left behind by a record that is gone
    }
    if (!failure_records.empty())
        failure_records.erase(failure_records.begin());
}

// Keeps the log within four entries per record: the oldest entries leave,
// and a record left without any leaves with its last one.
void trim_failure_log()
{
    while (failure_record_cap && failure_log.size() > 4 * failure_record_cap) {
        auto entry = failure_log.begin();
        auto record = failure_records.find(entry->second);
        if (record != failure_records.end()) {
            drop_front_entry(record->second, entry);
            if (record->second.head >= record->second.entries.size())
                failure_records.erase(record);
        }
        failure_log.erase(entry);
    }
}

void add_log_entry(failure_record& record, int64_t now, const shared_string& key)
{
    record.entries.push_back(failure_log.emplace(now, key));
}

void erase_failure_records(const address_port& address)
{
    for (const int transport : {access_udp, access_tcp}) {
        auto record = failure_records.find(failure_key(address, transport));
        if (record != failure_records.end())
            remove_record(record);
    }
}

// The part of a record's weight that a name brought in.
named_weight* name_part(failure_record& record, std::size_t name)
{
    for (named_weight& part : record.names)
        if (part.name == name)
            return &part;
    return nullptr;
}

int32_t add_clamped(int32_t a, int64_t b) { return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX)); }

// Adds a failure's weight to the record, to the part of its name or to
// the part without a name.
void add_failure(failure_record& record, int32_t weight, const shared_string& name)
{
    record.weight = add_clamped(record.weight, weight);
    if (name.empty()) {
        record.unnamed = add_clamped(record.unnamed, weight);
        return;
    }
    const std::size_t hash = shared_string_hash()(name);
    if (named_weight* part = name_part(record, hash)) {
        part->weight = add_clamped(part->weight, weight);
        return;
    }
    if (record.names.size() < names_per_record)
        record.names.push_back(named_weight{hash, weight});
}

int setting_int(int index) { return ctrl_read_registry(index).to_int(); }

} // namespace

// ---- the lists ----

int access_list_check(const address_port& address, int type)
{
    const access_key key = address_bits(address);
    const bool v6 = address.address.length() == 16;
    if (!v6 && ipv4_pieces_stale.load()) {
        std::unique_lock rebuild(list_lock);
        if (ipv4_pieces_stale.load())
            rebuild_ipv4_pieces();
    }
    std::shared_lock guard(list_lock);
    const int manual = v6 ? find_manual(ipv6_lists, ipv6_lengths, ipv6_count, key) : find_ipv4_piece(key);
    if (manual != 0)
        return manual;
    if (type < 1 || type > 3)
        return 0;
    const timed_map& list = timed_lists[type - 1];
    if (list.empty())
        return 0;
    auto found = list.find(key);
    if (found == list.end())
        found = list.find(address_prefix(key, key.bits - 16));
    if (found == list.end())
        return 0;
    return found->second.allow ? 1 : -1;
}

void access_list_add_temporary(const address_port& address, int bits, bool allow, int type, int duration,
                               const shared_string& comment)
{
    // A blocked source counts afresh once its block ends. Trusting one
    // address and port forgives nothing: what a login proves is forgiven
    // by access_list_report_success, for the name that proved it.
    if (!allow)
        erase_failure_records(address);
    const access_key key = make_key(address, bits);
    if (type < 1 || type > 3)
        return;
    std::unique_lock guard(list_lock);
    auto [position, added] = timed_lists[type - 1].try_emplace(key);
    timed_entry& entry = position->second;
    entry.allow = allow;
    if (!comment.empty())
        entry.comment = comment;
    if (duration == 0) {
        entry.timer.clear();
        return;
    }
    if (duration < 0)
        return;
    timeout_lock.lock("timeout::callback", 1);
    if (added || (entry.timer.armed() && entry.timer.seconds_until(ticks_now()) < duration))
        entry.timer.callback(ctrl_timer_queue, ticks_from_seconds(duration),
                             callback_argument(expiry_functions[type - 1], key_text(key)));
    timeout_lock.unlock("timeout::callback", 2);
}

void access_list_add_manual(const address_port& address, int bits, bool allow, int32_t row_id)
{
    erase_failure_records(address);
    const access_key key = make_key(address, bits);
    std::unique_lock guard(list_lock);
    if (manual_map* list = manual_list(key.bits, key.is_ipv4()))
        (*list)[key] = manual_entry{row_id, allow};
    ipv4_pieces_stale = true;
}

void access_list_remove(const access_key& key, int type)
{
    std::unique_lock guard(list_lock);
    remove_locked(key, type);
}

void access_list_clear()
{
    std::unique_lock guard(list_lock);
    for (auto& list : ipv4_lists)
        list.clear();
    for (auto& list : ipv6_lists)
        list.clear();
    for (auto& list : timed_lists)
        list.clear();
    ipv4_pieces_stale = true;
}

namespace {

shared_string key_address_text(const access_key& key)
{
    const access_key masked = address_prefix(key, key.bits);
    const int n = key.is_ipv4() ? 4 : 16;
    return ip_to_string(shared_string(reinterpret_cast<const char*>(masked.address), n), true);
}

template <class Map>
std::vector<typename Map::const_iterator> sorted(const Map& list)
{
    std::vector<typename Map::const_iterator> out;
    out.reserve(list.size());
    for (auto i = list.begin(); i != list.end(); ++i)
        out.push_back(i);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->first < b->first; });
    return out;
}

void add_manual_json(std::vector<shared_string>& objects, const manual_map& list)
{
    for (const auto& i : sorted(list)) {
        const shared_string comment = net_neighbours.table_get
                                          ? net_neighbours.table_get("accesslist", i->second.row_id, "comment")
                                          : shared_string();
        shared_string object;
        format_text(object, "{\"adr\":%j,\"mask\":%d,\"type\":\"manual\",\"comment\":%j,\"enabled\":%j,\"id\":%d}",
                    5, format_arg_string(key_address_text(i->first)), format_arg_int(i->first.bits),
                    format_arg_string(comment), format_arg_bool(i->second.allow), format_arg_int(i->second.row_id));
        objects.push_back(object);
    }
}

} // namespace

shared_string access_list_json()
{
    std::vector<shared_string> objects;
    std::shared_lock guard(list_lock);
    const int64_t now = ticks_now();
    for (int type = 0; type < 3; ++type) {
        for (const auto& i : sorted(timed_lists[type])) {
            timeout_lock.lock("access_list_json", 1);
            const int duration = i->second.timer.seconds_until(now);
            timeout_lock.unlock("access_list_json", 2);
            shared_string format("{\"adr\":%j,\"port\":%d,\"mask\":%d,\"type\":\"");
            format.append(type_names[type]);
            format.append("\",\"duration\":%d,\"enabled\":%j,\"comment\":%j}");
            shared_string object;
            format_text_from(object, format,
                             {format_arg_string(key_address_text(i->first)), format_arg_int(i->first.port),
                              format_arg_int(i->first.bits), format_arg_int(duration),
                              format_arg_bool(i->second.allow), format_arg_string(i->second.comment)});
            objects.push_back(object);
        }
    }
    for (const auto& list : ipv4_lists)
        add_manual_json(objects, list);
    for (const auto& list : ipv6_lists)
        add_manual_json(objects, list);
    guard.unlock();
    shared_string out("[");
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i)
            out.append(',');
        out.append(objects[i]);
    }
    out.append(']');
    return out;
}

// ---- failure accounting ----

std::size_t failure_record_cap = 65536;

std::size_t failure_record_count() { return failure_records.size(); }
std::size_t failure_log_count() { return failure_log.size(); }

int32_t failure_weight(const address_port& address, int type)
{
    auto found = failure_records.find(failure_key(address, type));
    if (found == failure_records.end())
        return 0;
    return int32_t(std::clamp<int64_t>(int64_t(found->second.weight) + found->second.accepted, INT32_MIN, INT32_MAX));
}

void failure_records_clear()
{
    failure_records.clear();
    failure_log.clear();
}

void access_list_report_failure(int64_t now, const address_port& address, int weight, int type,
                                const shared_string& kind, const shared_string& packet, const shared_string& name)
{
    const shared_string key = failure_key(address, type);
    const bool accept = kind.equals("accept");
    auto found = failure_records.find(key);
    if (found == failure_records.end()) {
        while (failure_record_cap && failure_records.size() >= failure_record_cap)
            evict_oldest_record();
        failure_record& record = failure_records[key];
        record.first = now;
        if (accept)
            record.accepted = weight;
        else
            add_failure(record, weight, name);
        record.accepted_since = now;
        add_log_entry(record, now, key);
        trim_failure_log();
        return;
    }
    failure_record& record = found->second;
    if (accept) {
        if (ms_from_ticks(now - record.accepted_since) >= setting_int(setting_blacklist_period)) {
            // The connections of an earlier period are forgotten.
            record.accepted = 0;
            record.accepted_since = now;
        }
        record.accepted = add_clamped(record.accepted, weight);
    } else {
        add_failure(record, weight, name);
    }
    add_log_entry(record, now, key);
    const int64_t limit = 16 * int64_t(setting_int(setting_blacklist_attempts));
    const bool reached = int64_t(record.weight) + record.accepted >= limit;
    trim_failure_log();
    if (!reached)
        return;

    shared_string comment = kind;
    sip_packet_summary summary;
    if (kind.equals("SIP") && net_neighbours.read_sip_packet && net_neighbours.read_sip_packet(packet, summary)) {
        const shared_string& user = summary.from_scheme.equals_nocase("tel") ? summary.from_host : summary.from_user;
        format_text(comment, "%s %s@%s", 3, format_arg_string(summary.first_word), format_arg_string(user),
                    format_arg_string(summary.from_host.to_lower()));
    }
    access_list_blacklist(now, address, type, packet, comment);
}

void access_list_report_success(const address_port& address, int type, const shared_string& name)
{
    auto found = failure_records.find(failure_key(address, type));
    if (found == failure_records.end())
        return;
    failure_record& record = found->second;
    int64_t forgiven = record.unnamed;
    record.unnamed = 0;
    if (!name.empty()) {
        const std::size_t hash = shared_string_hash()(name);
        if (named_weight* part = name_part(record, hash)) {
            forgiven += part->weight;
            *part = record.names.back();
            record.names.pop_back();
        }
    }
    record.weight = int32_t(std::clamp<int64_t>(int64_t(record.weight) - forgiven, 0, INT32_MAX));
    record.accepted = 0;
    if (record.weight == 0)
        remove_record(found);
}

void access_list_blacklist(int64_t now, const address_port& address, int type, const shared_string& description,
                           const shared_string& comment)
{
    (void)now;
    if (is_unspecified_address(address.address))
        return;
    // The trust a registration or login gave this very port for a while
    // gives way: a registered port that guesses at other accounts is
    // blocked like any port. Manual entries, trust without an expiry (a
    // trunk's provider) and trust of the whole address stay.
    if (type >= 1 && type <= 3) {
        std::unique_lock guard(list_lock);
        timed_map& list = timed_lists[type - 1];
        auto found = list.find(address_bits(address));
        if (found != list.end() && found->second.allow) {
            timeout_lock.lock("access_list_blacklist", 1);
            const bool lasting = !found->second.timer.armed();
            timeout_lock.unlock("access_list_blacklist", 2);
            if (!lasting)
                list.erase(found);
        }
    }
    if (access_list_check(address, type) != 0)
        return;

    // Nothing of the other sources is touched: their records stay until
    // they are blocked, listed or forgiven themselves, and the record cap
    // bounds what is kept.
    const int expires = setting_int(setting_blacklist_expires);
    shared_string text;
    if (type >= 1 && type <= 3) {
        const bool v6 = address.address.length() == 16;
        bool trusted_whole = false;
        {
            std::shared_lock guard(list_lock);
            const timed_map& list = timed_lists[type - 1];
            auto found = list.find(address_prefix(address_bits(address), v6 ? 128 : 32));
            trusted_whole = found != list.end() && found->second.allow;
        }
        const int bits = trusted_whole ? (v6 ? 144 : 48) : (v6 ? 128 : 32);
        access_list_add_temporary(address, bits, false, type, expires, comment);
        text = ip_port_to_string(address);
    }
    const int attempts = setting_int(setting_blacklist_attempts);
    shared_string subject, body;
    format_text(subject, "Address %s has been blacklisted", 1, format_arg_string(text));
    format_text(body,
                "The IP address %s has been blacklisted for %d minutes because there were %d unsuccessful "
                "authentication attempts.",
                3, format_arg_string(text), format_arg_int(int((int64_t(expires) + 30) / 60)),
                format_arg_int(attempts));
    if (log_enabled(log_category_app, 4))
        log_add_message_global(0, body, description, log_category_app, 4);
    if (net_neighbours.notify_admin)
        net_neighbours.notify_admin(0, setting_email_blacklist_ip, subject, body, description);
}

} // namespace pbx
