/*
 * Connects ports by pairing an index in the sender's set with a source slot in the receiver, whose
 * holder is the sender's index. Frames then wait in the slot's ring: queue_source_frame sorts them
 * in by stamp, while push_listen_frame appends them with stamps it makes itself. Read and write
 * positions wrap by masking, and equal positions mean an empty ring, so one place stays unused.
 * The remaining methods take received frames out and switch playback and recording, after which
 * determine_pt_mode runs again.
 */
#include "callport/port_links.h"

#include <algorithm>
#include <climits>

#include "callport/port_table.h"
#include "core/files.h"
#include "core/string_lists.h"
#include "core/text_utils.h"

namespace pbx {

namespace {

constexpr int32_t ring_mask = frame_ring_size - 1;
static_assert((frame_ring_size & ring_mask) == 0, "the rings wrap by masking");

// Links one more port into the set and gives it a slot of kind.
void link_port(call_port& from, std::set<int32_t>& links, int32_t index, int32_t kind)
{
    // A target that does not exist or is already linked changes nothing, so a repeated add cannot
    // take a second slot.
    call_port* target = port_at(index);
    if (!target || links.count(index))
        return;
    take_source_slot(*target, from.port_index, kind);
    links.insert(index);
}

} // namespace

int32_t queued_entries(const source_slot& slot)
{
    // Masking keeps the count right after the write position has wrapped: in a ring of 8 with
    // write at 1 and read at 6, -5 & 7 gives 3 entries.
    return (slot.write_position - slot.read_position) & ring_mask;
}

void take_source_slot(call_port& target, int32_t holder, int32_t kind)
{
    for (source_slot& slot : target.source_slots) {
        if (slot.is_free()) {
            slot.read_position = 0;
            slot.write_position = 0;
            slot.holder = holder;
            slot.kind = kind;
            return;
        }
    }
}

void call_port::add_media_target(int32_t index) { link_port(*this, media_targets, index, slot_kind_talk); }

void call_port::add_listen_target(int32_t index)
{
    if (!port_at(index))
        return;
    link_port(*this, listen_targets, index, slot_kind_listen);
    determine_pt_mode();
}

void call_port::remove_listen_target(int32_t index)
{
    if (!listen_targets.count(index))
        return;
    // The listener may be gone already; the index leaves the set either way.
    if (call_port* listener = port_at(index))
        listener->release_source_slot(port_index, slot_kind_listen);
    listen_targets.erase(index);
    determine_pt_mode();
}

// Drops what the holder has queued for talking but leaves the slot in its hands. A listen slot of
// the same holder is not touched.
void call_port::reset_source_slot(int32_t holder)
{
    for (source_slot& slot : source_slots) {
        if (slot.holder == holder && slot.kind == slot_kind_talk) {
            slot.read_position = 0;
            slot.write_position = 0;
            return;
        }
    }
}

void call_port::queue_source_frame(int32_t holder, int32_t codec, uint32_t stamp, const shared_string& payload)
{
    for (source_slot& slot : source_slots) {
        if (slot.holder != holder || slot.kind != slot_kind_talk)
            continue;
        // When the ring is full the new frame is dropped and the queued ones stay. One more entry
        // would make the positions equal, which reads as empty.
        if (queued_entries(slot) >= frame_ring_size - 1)
            return;
        // From the newest down, every entry not earlier than stamp moves up
        // one place: equal stamps keep the new entry in front.
        int32_t place = slot.write_position & ring_mask;
        const int32_t oldest = slot.read_position & ring_mask;
        while (place != oldest) {
            const int32_t below = (place - 1) & ring_mask;
            // The signed difference keeps the order across the 32-bit wrap: 0xFFFFFFB0 against a
            // new stamp of 0 gives -80, so it counts as earlier. With 160 and 320 queued, a new
            // 240 moves 320 up (80) and stops at 160 (-80), landing between them.
            if (int32_t(uint32_t(slot.frame_stamps[below]) - stamp) < 0)
                break;
            slot.frames[place] = slot.frames[below];
            slot.frame_codecs[place] = slot.frame_codecs[below];
            slot.frame_stamps[place] = slot.frame_stamps[below];
            place = below;
        }
        slot.frames[place] = payload;
        slot.frame_codecs[place] = codec;
        slot.frame_stamps[place] = int32_t(stamp);
        slot.write_position = (slot.write_position + 1) & ring_mask;
        return;
    }
}

void call_port::push_listen_frame(int32_t holder, int32_t kind, const shared_string& frame)
{
    for (source_slot& slot : source_slots) {
        if (slot.holder != holder || slot.kind != kind)
            continue;
        if (queued_entries(slot) >= frame_ring_size - 1)
            return;
        const int32_t place = slot.write_position & ring_mask;
        // The mask makes the place before 0 the last one of the ring. The new stamp is 80 beyond
        // the one found there, so no sorting is needed.
        const uint32_t previous = uint32_t(slot.frame_stamps[(place - 1) & ring_mask]);
        slot.frames[place] = frame;
        slot.frame_codecs[place] = codec_linear;
        slot.frame_stamps[place] = int32_t(previous + 80);
        slot.write_position = (place + 1) & ring_mask;
        return;
    }
}

void call_port::feed_listeners(const shared_string& frame)
{
    for (int32_t index : listen_targets)
        if (call_port* listener = port_at(index))
            listener->push_listen_frame(port_index, slot_kind_listen, frame);
}

shared_string call_port::pop_rx_frame()
{
    frame_ring& ring = rx_frame_ring;
    // An empty string tells the caller that nothing is queued.
    if ((ring.read_position & ring_mask) == (ring.write_position & ring_mask))
        return shared_string();
    const int32_t place = ring.read_position & ring_mask;
    ring.read_position = (place + 1) & ring_mask;
    return ring.frames[place];
}

void call_port::set_play_files(const shared_string& list, bool open_flag)
{
    // The same list again leaves the running playback alone, even when open_flag differs.
    if (list.equals(play_files))
        return;
    play_file.read_close();
    play_open_flag = open_flag;
    play_list = split_list(list, ' ');
    if (!play_list.empty()) {
        // This must be a copy, because pop_front destroys the element it came from.
        const shared_string first = play_list.front();
        play_list.pop_front();
        play_file.read_open(first, open_flag);
        if (!play_file.is_open())
            play_end_pending = true;
    }
    play_files = list;
    determine_pt_mode();
}

void call_port::set_recording(const shared_string& key, const shared_string& file, bool gsm, int32_t size_value,
                              bool append)
{
    // An empty file name ends the recording of this key; any other name starts one, closing the
    // file the key had before.
    if (file.empty()) {
        auto found = recordings.find(key);
        if (found != recordings.end()) {
            found->second.file.close();
            recordings.erase(found);
        }
    } else {
        write_file& w = recordings.try_emplace(key).first->second.file;
        w.close();
        w.file_name = file;
        w.format = gsm ? 49 : 7;
        // The product is formed in 64 bits and then clamped: 30,000,000 would give 3,000,000,000
        // and becomes INT32_MAX instead of a negative limit.
        w.frame_limit = int32_t(std::clamp<int64_t>(int64_t(size_value) * 100, INT32_MIN, INT32_MAX));
        // An existing file is continued when append is set; in all other cases a new one is
        // created.
        w.create = !(append && file_exists(file));
    }
    determine_pt_mode();
}

} // namespace pbx
