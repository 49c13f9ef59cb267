// Operations on a pair of call ports: the re-INVITE that renegotiates the
// media of a connected call, and the copy of what one port plays (prompts,
// music on hold), its mixing group and its ring timer to another port, so
// that a dialogue goes on unchanged when its call moves to another port.
// Both run in server commands under srv_run_mutex.
#include <gsm.h>

#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "callport/local_sdp.h"
#include "callport/midcall.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "bus/queues.h"
#include "core/mutex.h"
#include "core/text_utils.h"
#include "media/media_files.h"
#include "media/wav_files.h"

namespace pbx {

namespace {

constexpr int setting_trunk_reinvite = 74;

bool answered(const call_port& port) { return port.sdp_state == 4 || port.sdp_state == 5; }

void state_copy_sip_line(const call_port& port, int level, const char* text)
{
    if (!port.sip_log_on(level))
        return;
    shared_string line;
    format_text(line, "Port %d: %s", 2, format_arg_int(port.port_index), format_arg_text(text));
    port.sip_log(level, line);
}

// A source that holds an entry of the media cache: a file, not a pseudo
// file.
bool holds_cache_entry(const read_file& file)
{
    return !file.name.empty() &&
           !(file.loaded && (file.kind == read_kind_tone || file.kind == read_kind_silence));
}

} // namespace

read_file& read_file::operator=(const read_file& other)
{
    if (this == &other)
        return *this;
    read_close();
    name = other.name;
    content = other.content;
    loaded = other.loaded;
    data_length = other.data_length;
    data_offset = other.data_offset;
    position = other.position;
    step = other.step;
    kind = other.kind;
    gsm_pending = other.gsm_pending;
    tone = other.tone;
    tone_row = other.tone_row;
    if (gsm) {
        gsm_destroy(gsm);
        gsm = nullptr;
    }
    // libgsm offers no copy of a decoder: the copy decodes on from the
    // next block with a fresh one.
    if (other.gsm)
        gsm = gsm_create_wav49();
    if (holds_cache_entry(*this)) {
        // The copy keeps the cache entry in use until it is closed too.
        srv_run_mutex.must_own("read_open", 0);
        media_request r;
        r.type = media_request_open;
        r.file_name = name;
        append_request(r);
    }
    return *this;
}

void call_port::send_reinvite()
{
    srv_run_mutex.must_own("call_port::send_reinvite", 0);
    if (media_targets.size() != 1) {
        state_copy_sip_line(*this, 5, "Re-INVITE is not possible because there is no other side");
        return;
    }
    const int32_t other = *media_targets.begin();
    const call_port* b = port_at(other);
    const bool a_trunk = !trunk_name.empty();
    const bool b_trunk = b && !b->trunk_name.empty();
    int32_t chosen = -1;
    if (a_trunk && b_trunk) {
        state_copy_sip_line(*this, 5, "Re-INVITE on trunk");
        if (srv_read_registry(setting_trunk_reinvite).equals("true"))
            chosen = port_index;
    } else if (a_trunk) {
        chosen = other;
    } else if (b_trunk) {
        chosen = port_index;
    } else if (answered(*this)) {
        chosen = other;
    } else if (b && answered(*b)) {
        chosen = port_index;
    }
    call_port* target = is_port_index(chosen) ? port_at(chosen) : nullptr;
    if (!target) {
        state_copy_sip_line(*this, 5, "Cannot perform Re-INVITE");
        return;
    }
    if (target->sdp_state == 3 && !target->peer_update) {
        state_copy_sip_line(*this, 5,
                            "Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)");
        return;
    }
    state_copy_sip_line(*this, 7, "Performing Re-INVITE");
    target->build_codec_list();
    target->local_sdp.session_version = increment_digits(target->local_sdp.session_version);
    build_sdp(*target);
    update_port_sdp(*target);
}

void call_port::copy_state(call_port& source)
{
    srv_run_mutex.must_own("call_port::copy_state", 0);
    if (&source == this)
        return;
    if (log_on(9)) {
        shared_string line;
        format_text(line, "Port %d: Copy state from %d", 2, format_arg_int(port_index),
                    format_arg_int(source.port_index));
        log(9, line);
    }
    play_files = source.play_files;
    play_list = source.play_list;
    play_file = source.play_file;
    play_loop = source.play_loop;
    play_report_end = source.play_report_end;
    play_end_pending = source.play_end_pending;
    detect_inband_dtmf = source.detect_inband_dtmf;
    moh = source.moh;
    moh_gain = source.moh_gain;
    moh_gain_step = source.moh_gain_step;
    moh_gain_target = source.moh_gain_target;

    for (int32_t index : media_targets)
        if (call_port* target = port_at(index))
            target->release_source_slot(port_index, slot_kind_talk);
    media_targets.clear();

    join_mix_group(source.mix_group);

    if (source.ring_timer.armed())
        ring_timer.callback(*source.ring_timer.queue, at_ticks{source.ring_timer.position->first},
                            callback_argument(call_port::ring_timeout, port_index));
    else
        ring_timer.clear();

    determine_pt_mode();
}

} // namespace pbx
