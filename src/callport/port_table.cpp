/*
 * Hands out records of a fixed table and finds them again by Call-ID and tags. A slot counts as
 * taken while its record has a port_index or the map still lists it, and allocate_call_port sets
 * both. Edits of the map and noted sockets are gathered in port_changes, from which take fetches
 * the indices touched since the last call. create_port_table has to run first, since allocation
 * refuses a table that is too small. Lookup and allocation require the server's run mutex, while
 * port_changes has a mutex of its own.
 */
#include "callport/port_table.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"

namespace pbx {

port_records port_table;
callid_map port_callid_map;
port_socket_changes port_changes;

void port_socket_changes::mark(int32_t index)
{
    if (!is_port_index(index))
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    // The flag keeps an index from being listed twice, however often it is marked between two
    // calls of take.
    if (!is_marked_[index]) {
        is_marked_[index] = true;
        marked_.push_back(index);
    }
}

void port_socket_changes::mark_all()
{
    std::lock_guard<std::mutex> hold(mutex_);
    all_ = true;
}

// Returns true when everything has to be treated as changed, whatever out lists. List, flags and
// all_ are handed over under one lock, so a mark made meanwhile falls wholly into this round or
// the next.
bool port_socket_changes::take(std::vector<int32_t>& out)
{
    out.clear();
    std::lock_guard<std::mutex> hold(mutex_);
    out.swap(marked_);
    for (const int32_t index : out)
        is_marked_[index] = false;
    const bool all = all_;
    all_ = false;
    return all;
}

void port_socket_changes::note_socket(const udp_socket& socket)
{
    // The records stay where create_port_table put them.
    const uintptr_t at = reinterpret_cast<uintptr_t>(&socket);
    const uintptr_t first = reinterpret_cast<uintptr_t>(port_table.data());
    const uintptr_t end = first + port_table.size() * sizeof(call_port);
    if (at < first || at >= end)
        return;
    // Finds the record that contains the socket by its offset: with records of 1000 bytes, a
    // socket 2300 bytes past the first one belongs to index 2. A socket outside the table was
    // turned away above and is not counted.
    const int32_t index = int32_t((at - first) / sizeof(call_port));
    // mark cannot be called from here on, because it locks the same mutex, which is not recursive.
    std::lock_guard<std::mutex> hold(mutex_);
    ++noted_;
    if (!is_marked_[index]) {
        is_marked_[index] = true;
        marked_.push_back(index);
    }
}

uint64_t port_socket_changes::sockets_noted() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return noted_;
}

bool has_call_id_port(const shared_string& call_id)
{
    const auto ports = port_callid_map.equal_range(call_id);
    return ports.first != ports.second;
}
// Where the next search for a free slot begins.
int32_t port_cursor = 0;

namespace {

void must_own_server(const char* label)
{
    srv_run_mutex.must_own(label, 1);
}

// The kind of dialog key that call ports register.
constexpr int dialog_kind_call_port = 1;

} // namespace

void callid_map::insert(const shared_string& call_id, int32_t index)
{
    // One Call-ID may have several entries, for instance two ports of the same call. index_counts_
    // has to follow each insert and erase to stay equal to the entries that name an index.
    entries_.emplace(call_id, index);
    ++changes_;
    port_changes.mark(index);
    if (is_port_index(index))
        ++index_counts_[index];
}

bool callid_map::erase(const shared_string& call_id, int32_t index)
{
    auto [it, last] = entries_.equal_range(call_id);
    for (; it != last; ++it) {
        if (it->second == index) {
            // The iterator is invalid after this, so the method returns without going on; one call
            // removes one entry.
            entries_.erase(it);
            ++changes_;
            port_changes.mark(index);
            if (is_port_index(index))
                --index_counts_[index];
            return true;
        }
    }
    return false;
}

void callid_map::clear()
{
    entries_.clear();
    ++changes_;
    port_changes.mark_all();
    for (int32_t& count : index_counts_)
        count = 0;
}

shared_string callid_map::call_id_of(int32_t index) const
{
    // Walks the whole map, since it is ordered for the other direction. An empty string means that
    // the index is not listed.
    for (const auto& [call_id, listed] : entries_)
        if (listed == index)
            return call_id;
    return shared_string();
}

void create_port_table()
{
    // Puts new records at new addresses, so the map and the cursor start over with them.
    port_table = port_records(size_t(port_table_size));
    port_callid_map.clear();
    port_cursor = 0;
}

int32_t find_port(const shared_string& call_id, const shared_string& from_tag, const shared_string& to_tag)
{
    must_own_server("find_port");
    auto [it, last] = port_callid_map.equal_range(call_id);
    for (; it != last; ++it) {
        // An entry outside the table names no record.
        const call_port* port = port_at(it->second);
        if (!port)
            continue;
        // One matching tag is enough, and an empty tag matches nothing. from_tag is held against
        // the local party and to_tag against the remote one, so callers pass the tags as seen from
        // this side.
        if (!from_tag.empty() && port->local_party.tag().equals(from_tag))
            return it->second;
        if (!to_tag.empty() && port->remote_party.tag().equals(to_tag))
            return it->second;
    }
    return -1;
}

int32_t allocate_call_port(const shared_string& call_id, const shared_string& local_tag)
{
    must_own_server("allocate_call_port");
    if (port_callid_map.size() >= port_table_size || port_table.size() < size_t(port_table_size))
        return -1;
    for (int32_t tries = 0; tries < port_table_size; ++tries) {
        if (!is_port_index(port_cursor))
            port_cursor = 0;
        const int32_t slot = port_cursor;
        // The cursor moves on before the slot is examined, so a slot just freed is not the first
        // to be reused. In a table of 4, slot 3 is followed by 0.
        port_cursor = slot + 1 == port_table_size ? 0 : slot + 1;
        call_port& port = port_table[size_t(slot)];
        if (port.port_index >= 0)
            continue;
        if (port_callid_map.lists_index(slot)) {
            // A port that was freed without leaving the map: its entry stays
            // and the slot is not used until it is gone.
            if (log_enabled(log_category_media, 0)) {
                shared_string text;
                format_text(text, "Port %d: Slot seems to be empty, but Call-ID %s ist still listed (%d ports active)",
                            3, format_arg_int(slot), format_arg_string(port_callid_map.call_id_of(slot)),
                            format_arg_int(port_callid_map.size()));
                log_add_message_global(0, text, shared_string(), log_category_media, 0);
            }
            continue;
        }
        // From here the slot is taken in both senses, by the map and by port_index. The record's
        // other fields are not set here; call_port::prepare does that.
        port_callid_map.insert(call_id, slot);
        port.port_index = slot;
        register_dialog_id(call_id, local_tag, dialog_kind_call_port);
        if (log_enabled(log_category_media, 6)) {
            shared_string text;
            format_text(text, "Port %d: Allocating port for SIP Call-ID %s", 2, format_arg_int(slot),
                        format_arg_string(call_id));
            log_add_message_global(0, text, shared_string(), log_category_media, 6);
        }
        return slot;
    }
    return -1;
}

bool call_port_info(int32_t index, sip_port_info& out)
{
    const call_port* port = port_at(index);
    if (port == nullptr)
        return false;
    // A free slot still returns true and fills the other fields, so the caller has to look at
    // in_use before using them.
    out.in_use = port->port_index == index;
    out.webrtc = port->is_webrtc;
    out.call_id = port->call_id;
    out.domain = port->domain_id;
    out.rtp_port = port->rtp_port;
    return true;
}

int64_t call_port_connected_at(int32_t index)
{
    const call_port* port = port_at(index);
    return port == nullptr ? 0 : port->connected_at;
}

void hangup_call_port(int32_t index, const shared_string& reason)
{
    call_port* port = port_at(index);
    if (port != nullptr)
        port->hangup(reason);
}

} // namespace pbx
