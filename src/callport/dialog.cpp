/*
 * Keeps a call port's dialog state and turns each accepted change of it into the SIP action that
 * is due. set_state is the centre: it stores the new code, replays requests that were waiting,
 * then sends the INVITE, updates the SDP, answers or hangs up, depending on the code, the call's
 * direction and the codecs left. The helpers around it supply the User-Agent text, trunk lookup,
 * SIP logging and a check on header values. Trunk lookups need srv_run_mutex.
 */
#include "callport/dialog.h"

#include <utility>

#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "callport/local_sdp.h"
#include "callport/midcall.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "core/program.h"
#include "core/run_mutexes.h"
#include "core/time_ms.h"
#include "net/web_client.h"
#include "sip/trunk_table.h"

namespace pbx {

shared_string user_agent()
{
    const shared_string name = srv_read_registry(setting_callport_app_ua);
    // Made again only when the setting changed: every answer carries it.
    static thread_local bool made = false;
    // The cache is per thread and so needs no lock. The separate flag is needed because made_name
    // starts out empty, which is also a valid setting.
    static thread_local shared_string made_name, made_text;
    if (made && made_name.equals(name))
        return made_text;
    shared_string out;
    format_text(out, "%s/%s", 2, format_arg_string(name.empty() ? shared_string("Zantro-PBX") : name),
                format_arg_text(program_version()));
    made_name = name;
    made_name.isolate();
    made_text = out;
    made = true;
    return out;
}

const trunk* callport_trunk(const char* label, const shared_string& key)
{
    srv_run_mutex.must_own(label, 0);
    const auto it = trunk_map.find(key);
    // The pointer leads into trunk_map itself, so it must not be kept beyond the lock or a change
    // of the map. An unknown key gives null.
    return it == trunk_map.end() ? nullptr : &it->second;
}

bool call_port::sip_log_on(int level) const
{
    return log_enabled(log_category_sip, level) ||
           (domain_id > 0 && log_domain_enabled(domain_id, log_category_sip, level));
}

void call_port::sip_log(int level, const shared_string& text, const shared_string& extra) const
{
    if (log_enabled(log_category_sip, level))
        log_add_message_global(domain_id, text, extra, log_category_sip, level);
    // Both logs are tested separately, so a line can reach the global log, the domain's log or
    // both.
    if (domain_id > 0 && log_domain_enabled(domain_id, log_category_sip, level))
        log_add_message_domain(domain_id, text, extra, log_category_sip, level);
}

bool call_port::header_value_fits(const char* name, const shared_string& value) const
{
    if (!has_line_break(value))
        return true;
    // A value copied from the other leg must not add lines of its own.
    if (sip_log_on(4)) {
        shared_string line;
        format_text(line, "Port %d: Header %s dropped (line break)", 2, format_arg_int(port_index),
                    format_arg_text(name));
        sip_log(4, line);
    }
    return false;
}

void call_port::set_state(int32_t code, const shared_string& reason)
{
    const int32_t old = state_code;
    // An ended port accepts no further state, and an answered one cannot fall back to a
    // provisional code.
    if (old >= state_ended || (old >= state_answered && code < state_answered))
        return;
    if (log_on(8)) {
        shared_string line;
        format_text(line, "Port %d: state code from %d to %d", 3, format_arg_int(port_index), format_arg_int(old),
                    format_arg_int(code));
        log(8, line);
    }
    // A code above the offset carries two facts: offset plus 200 sets the flag and is stored as
    // 200.
    if (code > state_elsewhere_offset) {
        completed_elsewhere = true;
        code -= state_elsewhere_offset;
    }
    state_code = code;
    state_reason = reason;

    if (!queued_requests.empty()) {
        std::vector<sip_message> waiting;
        // The queue is swapped out first, as handle_request may queue again. The replay runs with
        // the new state stored and may itself change it, so state_code is read afresh below.
        waiting.swap(queued_requests);
        for (sip_message& queued : waiting)
            handle_request(queued, true);
    }
    if (state_code == old)
        return;

    bool no_codec = false;
    if (state_code < state_answered) {
        if (!incoming) {
            build_codec_list();
            build_sdp(*this);
            invite_time = ticks_now();
            progress_mark = "NR";
            send_invite();
            return;
        }
        if (codec_list.empty())
            build_codec_list();
        if (!codec_list.empty()) {
            if (local_sdp.media.empty() || local_sdp.media.front().formats.empty())
                build_sdp(*this);
            update_port_sdp(*this);
        }
        // An empty codec list is fatal only once the remote side has offered formats; without an
        // offer the call may go on.
        if (!codec_list.empty() || remote_sdp.media.empty() || remote_sdp.media.front().formats.empty())
            return;
        no_codec = true;
    } else if (state_code < state_ended) {
        if (!incoming)
            return;
        if (!codec_list.empty()) {
            answer();
            return;
        }
        no_codec = true;
    }
    if (no_codec) {
        if (log_on(5)) {
            shared_string line;
            format_text(line, "Port %d: Available codec list is empty", 1, format_arg_int(port_index));
            log(5, line);
        }
        // The code is set directly, as calling set_state here would re-enter this method. hangup
        // then finds 415 as the reason.
        state_code = 415;
        state_reason = "Unsupported Media Type";
    }
    hangup("bye");
}

} // namespace pbx
