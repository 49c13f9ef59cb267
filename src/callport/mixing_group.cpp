#include "callport/mixing_group.h"

#include <algorithm>
#include <cstring>

#include "callport/call_port.h"
#include "callport/port_table.h"
#include "bus/queues.h"
#include "core/mutex.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "callport/media_timers.h"
#include "callport/port_links.h"
#include "callport/rtp_clock.h"

namespace pbx {

namespace {

constexpr int32_t mixing_group_frame_samples = 80;
constexpr int32_t mixing_group_frame_bytes = 2 * mixing_group_frame_samples;

// The largest sample of the frame, at least 0.
int32_t peak_of(const int16_t* samples)
{
    int32_t peak = 0;
    for (int32_t i = 0; i < mixing_group_frame_samples; ++i)
        peak = std::max<int32_t>(peak, samples[i]);
    return peak;
}

void copy_samples(int16_t* out, const shared_string& frame)
{
    std::memcpy(out, frame.data(), mixing_group_frame_bytes);
}

int32_t queued(const group_member& m) { return (m.write_position - m.read_position) & (member_ring_size - 1); }

bool holds_group_slot(const call_port& port)
{
    for (const source_slot& slot : port.source_slots)
        if (slot.holder == port.port_index && slot.kind == slot_kind_group)
            return true;
    return false;
}

// The port's member entry and the group leave; a group left without
// members stops its timer and goes.
void leave_group(call_port& port)
{
    port.release_source_slot(port.port_index, slot_kind_group);
    const auto found = mix_groups.find(port.mix_group);
    if (found == mix_groups.end())
        return;
    mixing_group& group = found->second;
    group.members.erase(port.port_index);
    if (group.members.empty()) {
        group.timer.clear();
        group.announcement.read_close();
        mix_groups.erase(found);
    }
}

} // namespace

std::map<int32_t, mixing_group>& mix_groups = *new std::map<int32_t, mixing_group>;

mixing_group* find_mix_group(int32_t id)
{
    const auto found = mix_groups.find(id);
    return found == mix_groups.end() ? nullptr : &found->second;
}

bool set_mix_group_mute(int32_t id, bool mute)
{
    mixing_group* group = find_mix_group(id);
    if (!group)
        return false;
    group->conf_muted = mute;
    return true;
}

void clear_mix_groups()
{
    for (auto& [id, group] : mix_groups)
        group.timer.clear();
    mix_groups.clear();
}

void call_port::join_mix_group(int32_t id)
{
    srv_run_mutex.must_own("call_port::join_mix_group", 0);
    if (id == mix_group)
        return;
    if (mix_group != 0)
        leave_group(*this);
    mix_group = id;
    if (id != 0) {
        const auto [place, created] = mix_groups.try_emplace(id);
        mixing_group& group = place->second;
        group.id = id;
        const bool first = group.members.empty();
        group.members.try_emplace(port_index);
        if (!holds_group_slot(*this))
            take_source_slot(*this, port_index, slot_kind_group);
        if (first)
            group.start();
    }
    set_rtp_timeout(media_timeout_seconds(setting_timeout_conference));
}

void mixing_group::put_frame(int32_t index, const shared_string& frame)
{
    const auto found = members.find(index);
    if (found == members.end() || frame.empty())
        return;
    group_member& m = found->second;
    if (frame.length() == mixing_group_frame_bytes) {
        int16_t samples[mixing_group_frame_samples];
        copy_samples(samples, frame);
        const int32_t d = peak_of(samples);
        const int32_t e = m.in_level;
        m.in_level = e < d ? (d + 7 * e) / 8 : (d + 127 * e) / 128;
        const int32_t g = m.gate_level;
        if (m.in_level < g) {
            if (m.out_level >= 1024 && m.out_level / 2 >= d && m.out_level / 2 >= m.in_level) {
                if (g > 1024)
                    m.gate_level = int32_t(int64_t(g) * 2047 / 2048);
                return;
            }
        } else if (m.in_level > 4 * g) {
            m.gate_level = int32_t(int64_t(g) * 256 / 255);
        }
    }
    if (queued(m) >= member_queue_limit)
        return;
    m.frames[m.write_position] = frame;
    m.write_position = (m.write_position + 1) & (member_ring_size - 1);
}

void mixing_group::tick()
{
    int32_t sum[mixing_group_frame_samples] = {};
    int16_t samples[mixing_group_frame_samples];
    for (auto& [index, m] : members) {
        if (queued(m) == 0) {
            m.current.clear();
            continue;
        }
        m.current = m.frames[m.read_position];
        m.frames[m.read_position].clear();
        m.read_position = (m.read_position + 1) & (member_ring_size - 1);
        if (m.current.length() == mixing_group_frame_bytes) {
            copy_samples(samples, m.current);
            for (int32_t i = 0; i < mixing_group_frame_samples; ++i)
                sum[i] += samples[i];
        }
    }

    if (announcement.is_open()) {
        const shared_string frame = announcement.read_frame();
        if (frame.length() == mixing_group_frame_bytes) {
            copy_samples(samples, frame);
            for (int32_t i = 0; i < mixing_group_frame_samples; ++i)
                sum[i] += samples[i];
        } else {
            announcement.read_close();
            if (!pending.empty()) {
                const shared_string next = pending.field(0, ' ');
                const int32_t blank = pending.find(" ");
                pending = blank < 0 ? shared_string() : pending.substr_from(blank + 1);
                announcement.read_open(next, false);
            }
        }
    }

    for (auto& [index, m] : members) {
        if (!is_port_index(index))
            continue;
        const bool own = m.current.length() == mixing_group_frame_bytes;
        if (own)
            copy_samples(samples, m.current);
        int16_t out[mixing_group_frame_samples];
        for (int32_t i = 0; i < mixing_group_frame_samples; ++i)
            out[i] = int16_t(std::clamp(sum[i] - (own ? samples[i] : 0), -32768, 32767));
        const int32_t p = peak_of(out);
        const int32_t h = m.out_level;
        m.out_level = h < p ? (p + 3 * h) / 4 : (p + 63 * h) / 64;
        if (call_port* port = port_at(index))
            port->push_listen_frame(index, slot_kind_group,
                                    shared_string(reinterpret_cast<const char*>(out), mixing_group_frame_bytes));
    }
}

void mixing_group::on_timer(int32_t id)
{
    mixing_group* group = find_mix_group(id);
    if (!group)
        return;
    group->tick();
    group->tick();
    group->schedule();
}

void mixing_group::schedule()
{
    const int64_t now = rtp_clock_counter();
    const int64_t interval = rtp_clock_interval();
    next_tick = next_tick == 0 ? now + interval : next_tick + 2 * interval;
    // A tick already past runs at once.
    if (next_tick <= now)
        next_tick = now;
    timer.callback(rtp_timer_queue, at_ticks{next_tick}, callback_argument(on_timer, id));
}

void mixing_group::start()
{
    next_tick = rtp_clock_counter();
    schedule();
}

void mixing_group::play_announcement(const shared_string& list)
{
    // Names are kept one blank apart, however the list separated them.
    string_list names = split_list(list, ' ');
    if (names.empty())
        return;
    if (!announcement.is_open()) {
        announcement.read_open(names.front(), false);
        names.pop_front();
    }
    for (const shared_string& name : names) {
        if (!pending.empty())
            pending.append(' ');
        pending.append(name);
    }
}

// ---- what the receive path and the port call ----

void mix_group_put_frame(call_port& port, const shared_string& frame)
{
    mixing_group* group = find_mix_group(port.mix_group);
    if (!group || (group->conf_muted && !port.group_talk))
        return;
    group->put_frame(port.port_index, frame);
}

void mix_group_event_end(call_port& port)
{
    mixing_group* group = find_mix_group(port.mix_group);
    if (!group)
        return;
    const auto found = group->members.find(port.port_index);
    if (found != group->members.end())
        found->second = group_member();
}

void mix_group_leave(call_port& port)
{
    if (port.mix_group == 0)
        return;
    leave_group(port);
    port.mix_group = 0;
}

} // namespace pbx
