#include "callport/media_timers.h"

#include <charconv>
#include <string>

#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "callport/port_table.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/time_ms.h"

namespace pbx {

// The timers that end calls which must not go on: the media audit (no media,
// a hang-up tone, a forced clean-up), the maximum call duration and the
// delayed erase, and the drop of a call when the RTP thread is overloaded.
// Each ends the call through the SIP side's hang-up with a Reason header
// value and an end reason for the control half.
//
// The SIP side keeps the Reason header of its BYE in bye_reason and marks a
// port whose forced clean-up is armed by hangup_reason "forced_cleanup";
// these paths use the same fields.

namespace {

constexpr const char* reason_busy_tone = "Preemption;cause=3;text=\"Busy Tone\"";
constexpr const char* reason_no_media = "Preemption;cause=3;text=\"No Media\"";
constexpr const char* reason_max_duration = "Preemption;cause=3;text=\"Maximum Call Duration\"";
// The spelling is the one peers and CDR parsers know.
constexpr const char* reason_resources = "Preemption;cause=3;text=\"Resouce Exhaustion\"";

void log_global(int level, const shared_string& text)
{
    log_add_message_global(0, text, shared_string(), log_category_media, level);
}

void arm_audit(call_port& port, int64_t delay)
{
    port.audit_timer.callback(srv_timer_queue, delay, callback_argument(call_port::forced_cleanup, port.port_index));
}

// Whether the packet time stamp plus the time-out lies ahead of now; the
// remaining ticks then go to remaining.
bool still_active(int64_t last, int32_t seconds, int64_t now, int64_t& remaining)
{
    if (last == 0)
        return false;
    remaining = last + ticks_from_seconds(seconds) - now;
    return remaining > 0;
}

void raise_session_version(sdp_session& sdp)
{
    const std::string_view text(sdp.session_version.data(), size_t(sdp.session_version.length()));
    uint64_t version = 0;
    std::from_chars(text.data(), text.data() + text.size(), version);
    const std::string next = std::to_string(version + 1);
    sdp.session_version = shared_string(next.data(), int(next.size()));
}

void end_call(call_port& port, const char* reason_header, const char* end_reason)
{
    port.bye_reason = reason_header;
    port.hangup(end_reason);
}

} // namespace

int32_t media_timeout_seconds(int setting)
{
    const int32_t seconds = srv_read_registry(setting).to_int();
    return seconds < 10 ? 10 : seconds;
}

void call_port::set_rtp_timeout(int32_t seconds)
{
    srv_run_mutex.must_own("call_port::set_rtp_timeout", 0);
    if (busy_tone_detected)
        return;
    rtp_timeout = seconds;
    arm_audit(*this, ticks_from_seconds(seconds));
}

void call_port::schedule_audit(int32_t ms) { arm_audit(*this, int64_t(ms) * counter_frequency / 1000); }

void call_port::forced_cleanup(int32_t index)
{
    call_port* port = is_port_index(index) ? port_at(index) : nullptr;
    if (!port) {
        if (log_enabled(log_category_media, 2)) {
            shared_string line;
            log_global(2, format_text(line, "Port %d: Call for RTP timeout not found", 1, format_arg_int(index)));
        }
        return;
    }
    call_port& p = *port;

    if (p.hangup_reason.equals("forced_cleanup")) {
        erase_call_port(index);
        if (p.log_on(5)) {
            shared_string line;
            p.log(5, format_text(line, "Port %d: Port was erased forcefully", 1, format_arg_int(index)));
        }
        return;
    }

    const int64_t now = ticks_now();
    int64_t remaining = 0;
    if (still_active(p.last_rx_time, p.rtp_timeout, now, remaining) ||
        still_active(p.last_pt_rx_time, p.rtp_timeout, now, remaining)) {
        arm_audit(p, remaining);
        if (p.log_on(8)) {
            shared_string line;
            p.log(8, format_text(line, "Port %d: Media activity audit", 1, format_arg_int(index)));
        }
        return;
    }

    if (p.busy_tone_detected) {
        if (p.log_on(5)) {
            shared_string line;
            p.log(5, format_text(line, "Port %d: Hangup tone detected on call from %s to %s", 3,
                                 format_arg_int(index), format_arg_string(p.remote_party.uri().user()),
                                 format_arg_string(p.local_party.uri().user())));
        }
        end_call(p, reason_busy_tone, "busy");
        p.sending = false;
        return;
    }
    if (!p.call_active || p.connected_at == 0)
        return;
    if (p.t38_active()) {
        if (p.log_on(4)) {
            shared_string line;
            p.log(4, format_text(line,
                                 "Port %d: Looks like a fax call. Need not generate the RTP hangup email for this...",
                                 1, format_arg_int(index)));
        }
        p.hangup(shared_string());
        p.sending = false;
        return;
    }
    if (p.tx_packets > 0) {
        if (p.media_timeout_hit)
            return;
        p.media_timeout_hit = true;
        if (p.sip_log_on(7)) {
            shared_string line;
            p.sip_log(7, format_text(line, "Port %d: Performing session audit because of media timeout", 1,
                                     format_arg_int(index)));
        }
        raise_session_version(p.local_sdp);
        sip_message info = sip_message::make_request("INFO", p.local_party, p.remote_party, p.call_id, "INFO");
        p.send_request(info);
        arm_audit(p, ticks_from_seconds(p.rtp_timeout));
        return;
    }
    if (p.log_on(5)) {
        shared_string line;
        p.log(5, format_text(line, "Port %d: Unconnected call", 1, format_arg_int(index)));
    }
    end_call(p, reason_no_media, "oneway");
    p.sending = false;
}

void call_port::set_max_duration(int32_t seconds)
{
    if (seconds <= 0)
        return;
    max_duration_reason = "Maximum call duration";
    max_duration_timer.callback(srv_timer_queue, ticks_from_seconds(seconds),
                                callback_argument(max_duration_timeout, port_index));
}

void call_port::max_duration_timeout(int32_t index)
{
    call_port* port = is_port_index(index) ? port_at(index) : nullptr;
    if (!port) {
        if (log_enabled(log_category_media, 2)) {
            shared_string line;
            log_global(2, format_text(line, "Maximum call duration: Call %d not found", 1, format_arg_int(index)));
        }
        return;
    }
    if (port->log_on(5)) {
        shared_string line;
        port->log(5, format_text(line, "Port %d: %s on %s", 3, format_arg_int(index),
                                 format_arg_string(port->max_duration_reason), format_arg_string(port->call_id)));
    }
    port->state_code = 580;
    end_call(*port, reason_max_duration, "duration");
}

void call_port::erase_later(int32_t index)
{
    if (is_port_index(index))
        erase_call_port(index);
}

void call_port::preempt_for_cpu(int32_t index, int32_t usage, int32_t limit, int32_t count)
{
    call_port* port = is_port_index(index) ? port_at(index) : nullptr;
    if (!port) {
        if (log_enabled(log_category_media, 2)) {
            shared_string line;
            log_global(2, format_text(line, "Resouce Exhaustion: Call %d not found", 1, format_arg_int(index)));
        }
        return;
    }
    end_call(*port, reason_resources, "resource");
    if (port->log_on(1)) {
        shared_string line;
        port->log(1, format_text(line, "Port %d: Dropping call with media CPU usage %d, threshold %d, last_numcalls %d",
                                 4, format_arg_int(index), format_arg_int(usage), format_arg_int(limit),
                                 format_arg_int(count)));
    }
    port->sending = false;
}

} // namespace pbx
