#pragma once
// The port table of the server half: port_table_size call_port records, the
// Call-ID map that finds the port of an arriving request or response, and
// the round-robin cursor that hands out free slots, so that a slot that was
// just freed is not reused at once.
//
// Everything here is used only with srv_run_mutex held (the SIP timer
// thread and the RTP thread); the three operations assert it.
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "callport/call_port.h"
#include "core/shared_string.h"
#include "plat/pages.h"

namespace pbx {

// Call-ID -> port index, several ports per Call-ID (forked or looped
// dialogs, told apart by their tags), in byte order of the Call-IDs. Every
// port in use has exactly one entry. The map also knows, for each slot of
// the table, whether an entry carries it.
class callid_map {
public:
    using entries = std::multimap<shared_string, int32_t>;
    using const_iterator = entries::const_iterator;

    void insert(const shared_string& call_id, int32_t index);
    // Removes the one entry (call_id, index); false when there is none.
    bool erase(const shared_string& call_id, int32_t index);
    void clear();

    int32_t size() const { return int32_t(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    // The entries of one Call-ID, in map order.
    std::pair<const_iterator, const_iterator> equal_range(const shared_string& call_id) const
    {
        return entries_.equal_range(call_id);
    }

    // Whether an entry carries this slot's index.
    bool lists_index(int32_t index) const { return is_port_index(index) && index_counts_[index] > 0; }
    // The Call-ID of the first entry that carries index; empty when none.
    // Walks the whole map.
    shared_string call_id_of(int32_t index) const;
    // Insertions, erasures and clearings so far: a reader that keeps what
    // it found in the map (the media loop's sockets) looks again when the
    // count has moved.
    uint64_t changes() const { return changes_; }

private:
    entries entries_;
    uint64_t changes_ = 0;
    int32_t index_counts_[port_table_size] = {};
};

// The records' memory: huge pages (plat/pages.h). The media thread reads
// the ports of every relayed packet all over the table's 30 MB; in small
// pages nearly every packet would miss the processor's address
// translations.
using port_records = std::vector<call_port, huge_page_allocator<call_port>>;
extern port_records port_table;
extern callid_map port_callid_map;

// The ports whose media sockets may have changed since the media loop last
// looked: a socket of the port's record opened, closed or moved, or an entry
// of the port put into or taken out of the Call-ID map. The loop then
// collects those ports' sockets again, not every port's. Any thread.
class port_socket_changes {
public:
    // Marks the port of index (outside the table: nothing).
    void mark(int32_t index);
    // Every port may have changed (the map was emptied, the table made
    // afresh).
    void mark_all();
    // Hands over the ports marked since the last take, each once, and
    // forgets them; true when every port was marked.
    bool take(std::vector<int32_t>& out);
    // The socket of a port's record changed (udp_socket_changed): marks the
    // port. A socket outside the table is no port's.
    void note_socket(const udp_socket& socket);
    // The socket changes note_socket found in the table so far: what
    // udp_socket_changes counts beyond them is other sockets'.
    uint64_t sockets_noted() const;

private:
    mutable std::mutex mutex_;
    std::vector<int32_t> marked_;
    bool is_marked_[port_table_size] = {};
    bool all_ = true;
    uint64_t noted_ = 0;
};
extern port_socket_changes port_changes;
// Whether a port is filed under the Call-ID in port_callid_map.
bool has_call_id_port(const shared_string& call_id);
// The slot that allocate_call_port tries next.
extern int32_t port_cursor;

// Makes the port_table_size records afresh, empties the Call-ID map and
// puts the cursor on slot 0. Start-up calls it before the threads start.
void create_port_table();

// The record of a slot; null for an index outside the table.
inline call_port* port_at(int32_t index)
{
    return is_port_index(index) && size_t(index) < port_table.size() ? &port_table[size_t(index)] : nullptr;
}

// The port of a dialog: among the ports of the Call-ID, the first (in map
// order) whose local party's tag equals a non-empty from_tag, or whose
// remote party's tag equals a non-empty to_tag. -1 when none; with both tags
// empty nothing matches.
int32_t find_port(const shared_string& call_id, const shared_string& from_tag, const shared_string& to_tag);

// Takes the next free slot from the cursor on, enters (call_id, slot) into
// the map, registers the dialog key of the Call-ID and local_tag and returns
// the slot. -1, without a log line, when every port is in use. The caller
// prepares the port next.
int32_t allocate_call_port(const shared_string& call_id, const shared_string& local_tag);

struct sip_port_info;
// What the SIP core reads of a call port index (its call_port_info seam): in
// use (the slot holds that index), Call-ID, domain and local RTP port; false
// outside the table. The WebRTC mark is false: the port record has none yet.
bool call_port_info(int32_t index, sip_port_info& out);
// The port's connect time (0 outside the table), and its hangup through the
// call port table's hangup service (nothing outside the table): what a
// transaction time-out of the SIP core reaches.
int64_t call_port_connected_at(int32_t index);
void hangup_call_port(int32_t index, const shared_string& reason);

} // namespace pbx
