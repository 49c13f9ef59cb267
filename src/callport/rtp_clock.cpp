/*
 * Paces outgoing media in 10 ms steps and builds each port's next packet. A tick walks the ports,
 * and a port whose packet time has run out goes through produce_rtp, which sends fax data,
 * keep-alives, a relayed telephone event or mixed audio. Audio is mixed as 16-bit linear frames of
 * 80 samples, encoded one frame at a time and joined into one payload. The clock stops when a tick
 * finds no sending port, and start_sending or restart_rtp_clock sets it going again. Clock state
 * and port queues are shared, so callers must hold srv_run_mutex.
 */
#include "callport/rtp_clock.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bus/media_cmds.h"
#include "bus/queues.h"
#include "callport/port_table.h"
#include "core/string_lists.h"
#include "core/time_ms.h"
#include "media/codec_registry.h"
#include "callport/port_links.h"
#include "callport/rtp_packet.h"
#include "net/ip_utils.h"
#include "net/udp_socket.h"

namespace pbx {

int64_t (*rtp_clock_counter)() = ticks_now;
timeout rtp_clock_timer;
int64_t rtp_clock_due = 0;

namespace {

// 80 samples in 10 ms means 8000 samples a second; at two bytes each a linear frame takes 160
// bytes.
constexpr int32_t rtp_clock_frame_samples = 80;
constexpr int32_t rtp_clock_frame_bytes = 2 * rtp_clock_frame_samples;
// Packets in a row that a port whose only source is silent leaves out.
constexpr int32_t silent_packet_limit = 50;
// Longest RTCP canonical name: its SDES item carries a one-byte length.
constexpr int32_t cname_max_bytes = 255;
// Packets after which a play list starts even before the answer.
constexpr uint32_t play_start_packets = 50;
// Ticks the clock catches up at most; an older backlog is dropped.
constexpr int32_t catch_up_ticks = 4;

void schedule_tick(int64_t deadline)
{
    // The deadline is absolute, so the time a tick spends working does not add up to drift.
    rtp_clock_timer.callback(rtp_timer_queue, at_ticks{deadline}, callback_argument(&call_port::next_rtp_batch));
}

// "user@host" of the local party (the number of a tel URI as the user, the
// host in lower case), the host alone without a user, "PBX" without a
// host; at most 255 bytes.
shared_string canonical_name(const name_addr& party)
{
    const sip_uri& uri = party.uri();
    const bool tel = uri.scheme().equals_nocase(shared_string("tel"));
    const shared_string user = tel ? uri.number() : uri.user();
    const shared_string host = tel ? shared_string() : uri.host().to_lower();
    shared_string name;
    if (host.empty()) {
        name = "PBX";
    } else if (user.empty()) {
        name = host;
    } else {
        name = user;
        name.append('@');
        name.append(host);
    }
    return name.length() > cname_max_bytes ? name.left(cname_max_bytes) : name;
}

// Whether another port (or the port's group mix) holds the slot.
bool held(const source_slot& slot) { return !slot.is_free(); }

int32_t rtp_clock_payload_type_of(const call_port& port, int32_t codec) { return port.payloads.payload_type_of(codec); }

// Takes the oldest entry of a slot that queues one.
const shared_string& take_oldest(source_slot& slot, int32_t& codec)
{
    // The slot must not be empty: callers compare read_position with write_position first, as
    // nothing is checked here. The returned reference points into the ring itself, so it has to be
    // used before that entry is written again.
    const int32_t place = slot.read_position;
    codec = slot.frame_codecs[place];
    // Wrapping by mask works only while frame_ring_size is a power of two.
    slot.read_position = (place + 1) & (frame_ring_size - 1);
    return slot.frames[place];
}

shared_string frame_of(const int16_t* samples)
{
    // Reads a full 80 samples whatever the caller has filled, so shorter audio must already be
    // padded.
    return shared_string(reinterpret_cast<const char*>(samples), rtp_clock_frame_bytes);
}

// Gives a frame to the port's open recordings (unless muted) and its
// listeners.
void hand_to_recorders(call_port& port, const shared_string& frame)
{
    // Muting holds back the recordings alone; listeners still get the frame.
    if (!port.mute_recording)
        for (auto& [key, r] : port.recordings)
            r.file.write_frame(frame);
    port.feed_listeners(frame);
}

// One sample of music at a gain in 16.16 fixed point.
inline int32_t at_gain(int32_t sample, int32_t gain)
{
    // Full gain is 65536, and anything above it counts as full, so music is never amplified. At
    // 32768 a sample of 1000 becomes 500.
    if (gain >= 65536)
        return sample;
    if (gain <= 0)
        return 0;
    return int32_t(int64_t(sample) * gain / 65536);
}

inline int16_t limited(int32_t sum) { return int16_t(std::clamp(sum, -32767, 32767)); }

} // namespace

int64_t rtp_clock_interval() { return counter_frequency / 100; }

bool rtp_clock_running() { return rtp_clock_timer.armed(); }

void restart_rtp_clock()
{
    srv_run_mutex.must_own("call_port::restart_rtp_clock", 0);
    // A tick already scheduled keeps its deadline; setting a new one would push back the packets
    // of ports that are sending.
    if (rtp_clock_running())
        return;
    rtp_clock_due = rtp_clock_counter() + rtp_clock_interval();
    schedule_tick(rtp_clock_due);
}

void stop_rtp_clock()
{
    rtp_clock_timer.clear();
    // Zero makes the next batch count its deadline from the current time instead of from the old
    // one.
    rtp_clock_due = 0;
}

namespace {

// A whole frame, eight samples at a time: a saturating 16-bit add, then
// -32768 raised to -32767.
void mix_add_frame(int16_t* __restrict accumulator, const int16_t* __restrict frame)
{
#if defined(__SSE2__)
    // The saturating add can give -32768, which limited() never returns. For example, -30000 plus
    // -10000 saturates to -32768 and is raised to -32767, so both builds mix alike.
    const __m128i floor = _mm_set1_epi16(-32767);
    for (int32_t i = 0; i < rtp_clock_frame_samples; i += 8) {
        __m128i* a = reinterpret_cast<__m128i*>(accumulator + i);
        const __m128i sum = _mm_adds_epi16(_mm_loadu_si128(a), _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i)));
        _mm_storeu_si128(a, _mm_max_epi16(sum, floor));
    }
#else
    for (int32_t i = 0; i < rtp_clock_frame_samples; ++i)
        accumulator[i] = limited(int32_t(accumulator[i]) + frame[i]);
#endif
}

} // namespace

void mix_add(int16_t* accumulator, const int16_t* frame, int32_t samples)
{
    // mix_add_frame promises the compiler, by __restrict, that its buffers do not overlap, and it
    // handles exactly 80 samples. Overlapping or shorter input therefore takes the plain loop
    // below.
    if (samples == rtp_clock_frame_samples &&
        (accumulator + rtp_clock_frame_samples <= frame || frame + rtp_clock_frame_samples <= accumulator)) {
        mix_add_frame(accumulator, frame);
        return;
    }
    for (int32_t i = 0; i < samples; ++i)
        accumulator[i] = limited(int32_t(accumulator[i]) + frame[i]);
}

void mix_add(int16_t* accumulator, const shared_string& frame)
{
    // An odd last byte is dropped, anything past 80 samples is ignored, and an empty frame adds
    // nothing.
    const int32_t n = std::min(frame.length() / 2, rtp_clock_frame_samples);
    int16_t samples[rtp_clock_frame_samples];
    // Copied because the bytes of a string need not be aligned for int16_t.
    std::memcpy(samples, frame.data(), size_t(n) * 2);
    mix_add(accumulator, samples, n);
}

void call_port::next_rtp_batch()
{
    srv_run_mutex.must_own("call_port::next_rtp_batch", 0);
    // A produced packet may end a call and change the map: walk a copy.
    std::vector<int32_t> ports;
    ports.reserve(size_t(port_callid_map.size()));
    for (const auto& entry : port_callid_map)
        ports.push_back(entry.second);
    bool active = false;
    for (int32_t index : ports) {
        // A port copied into the list may be gone by now, ended by a packet produced earlier in
        // this same tick.
        call_port* port = port_at(index);
        if (!port || !port->sending || port->rtp_pass_through)
            continue;
        active = true;
        port->send_elapsed_ms += 10;
        // With a packet_time of 20 the port produces on every second tick. Each port counts for
        // itself, so ports started on different ticks keep their own rhythm.
        if (port->send_elapsed_ms >= port->packet_time) {
            port->send_elapsed_ms = 0;
            port->produce_rtp();
        }
    }
    // Scheduling nothing is what stops the clock.
    if (!active) {
        rtp_clock_due = 0;
        return;
    }
    // Read after the packets are produced, so the time they took counts as lateness.
    const int64_t now = rtp_clock_counter();
    const int64_t interval = rtp_clock_interval();
    if (rtp_clock_due == 0)
        rtp_clock_due = now + interval;
    else
        rtp_clock_due += interval;
    // In milliseconds: a tick due at 1000 that finishes at 1025 moves the deadline to 1010 and
    // runs again at once, then to 1020 and again, then to 1030, which lies ahead and is waited
    // for.
    if (rtp_clock_due >= now) {
        schedule_tick(rtp_clock_due);
        return;
    }
    // Late: the missed ticks run one after another, unless the backlog is
    // longer than the catch-up allows.
    if (now - rtp_clock_due > catch_up_ticks * interval)
        rtp_clock_due = now + interval;
    schedule_tick(now);
}

void call_port::start_sending()
{
    srv_run_mutex.must_own("call_port::start_sending", 0);
    if (state_code >= 300)
        return;
    // Repeated calls leave a port that is already sending as it is, but still reach the clock
    // check at the end.
    if (!sending) {
        sending = true;
        rtcp_active = true;
        if (rtcp_cname.empty())
            rtcp_cname = canonical_name(local_party);
        send_elapsed_ms = 0;
        // Has to come before the clock is started below, as that may lead to the first packet.
        if (!srtp_local_key.empty())
            set_srtp_tx_keys();
        rtcp_timer.callback(rtp_timer_queue, at_ticks{rtp_clock_counter() + 10 * rtp_clock_interval()},
                            callback_argument(&call_port::rtcp_timer_expired, port_index));
        // Frames queued before sending began would stay as lasting delay. With a packet_time of 20
        // two are kept, so a queue of seven loses its five oldest.
        const int32_t keep = packet_time / 10;
        for (source_slot& slot : source_slots)
            while (queued_entries(slot) > keep)
                slot.read_position = (slot.read_position + 1) & (frame_ring_size - 1);
    }
    // Runs the first tick directly; it finds this port sending and schedules the following one.
    if (!rtp_clock_running())
        next_rtp_batch();
}

void call_port::produce_rtp()
{
    // Fax data replaces audio: every path in this branch returns before any mixing.
    if (t38_active()) {
        if (t38_destination.address.empty() || t38_destination.port == 0)
            return;
        const shared_string packet = fax.tick();
        if (packet.empty()) {
            if (fax.state == fax_failed)
                hangup(shared_string("bye"));
            return;
        }
        if (pcap_id > 0) {
            address_port source = t38_local;
            if (source.address.empty())
                source.address = utils::get_ip_adr(t38_destination.address);
            pcap_rtp_packet(packet, source, t38_destination, rtp_clock_counter());
        }
        for (udp_socket* s : {&t38_socket4, &t38_socket6}) {
            if (s->is_open()) {
                s->destination = t38_destination;
                rtp_socket_send(*s, packet.data(), packet.length());
            }
        }
        return;
    }
    // Without a destination nothing is mixed either, so queued frames and the play list stay where
    // they are.
    if (rtp_destination.address.empty() || rtp_destination.port == 0)
        return;

    if (send_held) {
        ++keep_alive_count;
        tx_timestamp += rtp_clock_frame_samples;
        // A limit of zero or less turns keep-alives off. The count also starts again when
        // pass-through destinations suppress the packet.
        if (keep_alive_limit > 0 && keep_alive_count >= keep_alive_limit) {
            keep_alive_count = 0;
            if (pt_destinations.empty())
                send_comfort_noise();
        }
        // mix_audio, which otherwise feeds the recorders, does not run while sending is held. The
        // received side is handed over here, one frame for each 10 ms of the packet.
        if ((!recordings.empty() || !listen_targets.empty()) && !trunk_name.empty()) {
            for (int32_t ms = 0; ms < packet_time; ms += 10) {
                const shared_string frame = pop_rx_frame();
                if (!frame.empty())
                    hand_to_recorders(*this, frame);
            }
        }
        return;
    }
    for (const source_slot& slot : source_slots) {
        if (held(slot) && slot.relaying_event) {
            relay_event();
            return;
        }
    }
    mix_and_send();
}

void call_port::mix_and_send()
{
    if (send_codec < 0)
        return;
    // Done once before the loop, so that the frames of one packet share continuous encoder state.
    if (!tx_talkspurt)
        tx_transcoder.reset_codec(send_codec);
    const int32_t frames = packet_time / 10;
    const int32_t underruns_before = underrun_count;
    // The RTP thread's buffer: no allocation per packet once it has grown.
    static thread_local std::string payload;
    payload.clear();
    for (int32_t f = 0; f < frames; ++f) {
        for (source_slot& slot : source_slots) {
            // Checked before each frame, because an event can follow audio in the queue and
            // mix_audio would decode it as sound. The packet then belongs to relay_event, and the
            // payload gathered so far is not sent.
            if (held(slot) && slot.read_position != slot.write_position &&
                slot.frame_codecs[slot.read_position] == codec_telephone_event) {
                slot.relaying_event = true;
                relay_event();
                return;
            }
        }
        const shared_string frame = mix_audio(send_codec);
        payload.append(frame.data(), size_t(frame.length()));
    }
    // Skips a packet only if every frame in it was an underrun; one real frame is enough to send
    // it. After 50 skipped packets the next goes out as silence and the count restarts, which at
    // 20 ms a packet is one in about every second.
    if (underrun_count - underruns_before == frames && silent_packets < silent_packet_limit) {
        ++silent_packets;
        return;
    }
    const int32_t type = rtp_clock_payload_type_of(*this, send_codec);
    // A negative type means the codec has no payload type on this port; the frames are already
    // consumed and the packet is dropped.
    if (type >= 0) {
        tx_payload_size = int32_t(payload.size());
        send_payload(payload.data(), int32_t(payload.size()), type);
        silent_packets = 0;
    }
}

shared_string call_port::mix_audio(int32_t codec)
{
    // Fast path: one source and nothing else to mix. A play list whose end
    // is still to be reported takes the full path, which reports it.
    const int held_slots = held(source_slots[0]) + held(source_slots[1]);
    if (held_slots == 1 && !play_file.is_open() && !play_end_pending && !moh.active() && recordings.empty() &&
        listen_targets.empty()) {
        source_slot& slot = held(source_slots[0]) ? source_slots[0] : source_slots[1];
        // Silence still has to be encoded to fill the payload, while the count tells mix_and_send
        // that no real audio was there.
        if (slot.read_position == slot.write_position) {
            ++underrun_count;
            static const int16_t zeros[rtp_clock_frame_samples] = {};
            return tx_transcoder.encode(codec, frame_of(zeros));
        }
        // An entry already in the sending codec is passed on as it is, without decoding and
        // encoding. Any other codec falls through to the full path.
        if (slot.frame_codecs[slot.read_position] == codec) {
            int32_t taken;
            return take_oldest(slot, taken);
        }
    }

    int16_t accumulator[rtp_clock_frame_samples] = {};
    for (source_slot& slot : source_slots) {
        // An empty slot adds nothing and is not counted as an underrun, so packets mixed on this
        // path are not held back as silent.
        if (!held(slot) || slot.read_position == slot.write_position)
            continue;
        int32_t entry_codec;
        const shared_string& entry = take_oldest(slot, entry_codec);
        mix_add(accumulator, tx_transcoder.decode(entry_codec, entry, false));
    }

    if (fax_modem_state.state != 0) {
        const shared_string modem = fax_modem_state.tick();
        // Modem signal replaces what the slots gave. Clearing first leaves silence after a modem
        // frame shorter than 160 bytes.
        std::memset(accumulator, 0, sizeof accumulator);
        std::memcpy(accumulator, modem.data(), size_t(std::min(modem.length(), rtp_clock_frame_bytes)));
    }

    // The play list.
    if (play_file.is_open()) {
        if (play_started) {
            shared_string frame = play_file.read_frame();
            // A short frame marks the end of the file and is not played. The next file is opened
            // and read in the same step, so no 10 ms gap falls between them.
            if (frame.length() == rtp_clock_frame_bytes) {
                mix_add(accumulator, frame);
            } else {
                play_file.read_close();
                if (play_list.empty()) {
                    // Reported before play_files is cleared, since the report carries it. A
                    // looping list reports the end of each round.
                    if (play_report_end)
                        post_play_end(port_index, play_files);
                    if (play_loop) {
                        play_list = split_list(play_files, ' ');
                    } else {
                        play_files.clear();
                        play_list.clear();
                    }
                }
                if (!play_list.empty()) {
                    const shared_string next = play_list.front();
                    play_list.pop_front();
                    play_file.read_open(next, play_open_flag);
                    frame = play_file.read_frame();
                    if (frame.length() == rtp_clock_frame_bytes)
                        mix_add(accumulator, frame);
                }
            }
        } else if (state_code < 200 || tx_packets > play_start_packets) {
            // Below state 200 the list starts at once; from 200 on it waits until more than 50
            // packets are sent. This frame carries none of it, as reading begins with the next
            // one.
            play_started = true;
        }
    } else if (play_end_pending) {
        if (play_report_end)
            post_play_end(port_index, play_files);
        // Cleared so that the end is reported once; until then the flag keeps mix_audio off its
        // fast path.
        play_end_pending = false;
    }

    if (moh.active()) {
        const shared_string music = moh.read();
        if (music.length() == rtp_clock_frame_bytes)
            mix_moh(accumulator, music);
    }

    if (!recordings.empty() || !listen_targets.empty()) {
        // Recorders hear both directions. The sum is made in a copy, so the far end is not sent
        // its own voice.
        int16_t both[rtp_clock_frame_samples];
        std::memcpy(both, accumulator, sizeof both);
        mix_add(both, pop_rx_frame());
        hand_to_recorders(*this, frame_of(both));
    }
    return tx_transcoder.encode(codec, frame_of(accumulator));
}

void call_port::mix_moh(int16_t* accumulator, const shared_string& frame)
{
    const int32_t n = std::min(frame.length() / 2, rtp_clock_frame_samples);
    int16_t samples[rtp_clock_frame_samples];
    std::memcpy(samples, frame.data(), size_t(n) * 2);
    for (int32_t i = 0; i < n; ++i) {
        // The gain moves with each sample and is kept in the port, so a fade runs smoothly across
        // frames.
        accumulator[i] = limited(accumulator[i] + at_gain(samples[i], moh_gain));
        if (moh_gain_step == 0)
            continue;
        // Added in 64 bits so that a large step cannot overflow before it is compared with the
        // target.
        const int64_t next = int64_t(moh_gain) + moh_gain_step;
        // The direction of the step decides which side counts as past the target. From 0 with step
        // 1000 and target 2500 the gain goes 1000, 2000, then 2500 instead of 3000, and the step
        // becomes 0.
        const bool passed = moh_gain_step <= 0 ? next < moh_gain_target : next > moh_gain_target;
        if (passed) {
            moh_gain = moh_gain_target;
            moh_gain_step = 0;
        } else {
            moh_gain = int32_t(next);
        }
    }
}

} // namespace pbx
