#pragma once
// Mixing groups: conferences of call ports. The receive path hands each
// member's received audio to its group in 10 ms frames; every 20 ms the
// group mixes two frames, and each member hears the sum of all others (its
// own voice taken out) plus the group's announcement, through the group
// slot of its own port. A level gate drops the input of a member that is
// quiet while it hears a loud conference.
//
// call_port::join_mix_group is declared in callport/call_port.h. Joins
// and leaves run in server commands, ticks on the RTP thread's timer
// queue, all under srv_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/timeout.h"
#include "media/play_sources.h"

namespace pbx {

class call_port;

constexpr int32_t member_ring_size = 8;
// Frames queued at most per member.
constexpr int32_t member_queue_limit = 6;

struct group_member {
    int32_t read_position = 0;
    int32_t write_position = 0;
    shared_string frames[member_ring_size];
    // The frame mixed in this tick; empty when none.
    shared_string current;
    // Smoothed peaks of the member's input and of what it hears, and its
    // adaptive gate.
    int32_t in_level = 0;
    int32_t out_level = 0;
    int32_t gate_level = 1024;
};

class mixing_group {
public:
    mixing_group() = default;
    mixing_group(const mixing_group&) = delete;
    mixing_group& operator=(const mixing_group&) = delete;

    // One received frame of the member at port index; dropped by the gate
    // or when 6 frames wait.
    void put_frame(int32_t index, const shared_string& frame);
    // One 10 ms mixing step: each member gets the sum of the others and the
    // announcement, limited to -32768 ... 32767.
    void tick();
    // The group timer: two steps, then the next timer 20 ms on.
    static void on_timer(int32_t id);
    void schedule();
    void start();
    // Plays the blank-separated list of announcements after what plays.
    void play_announcement(const shared_string& list);

    int32_t id = 0;
    timeout timer;
    // Counter time of the next tick; 0 before the first.
    int64_t next_tick = 0;
    read_file announcement;
    // Names still to play, separated by blanks.
    shared_string pending;
    // Only members with group_talk are heard.
    bool conf_muted = false;
    std::map<int32_t, group_member> members;
};

// Groups by id (never 0). The map outlives every port record: a port
// destroyed at the end of the process still leaves its group.
extern std::map<int32_t, mixing_group>& mix_groups;

// The group of an id; null when there is none.
mixing_group* find_mix_group(int32_t id);

// The mute flag of the group; false when there is no such group.
bool set_mix_group_mute(int32_t id, bool mute);
// Cancels every group's timer and empties the map.
void clear_mix_groups();

// The receive path's frame of a member port (dropped while the group is
// muted and the port has no group_talk); the member's queue and levels
// emptied after a telephone event; the port leaves its group without
// touching its time-out (clearing and destroying a port).
void mix_group_put_frame(call_port& port, const shared_string& frame);
void mix_group_event_end(call_port& port);
void mix_group_leave(call_port& port);

} // namespace pbx
