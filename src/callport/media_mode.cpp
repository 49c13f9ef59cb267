// The media handling mode of a call port (RTP pass-through or media-aware)
// and the destinations of the extra media lines relayed unchanged.
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "callport/call_port.h"
#include "callport/neighbours.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/mutex.h"
#include "callport/rtp_clock.h"

namespace pbx {

namespace {

constexpr int setting_allow_pass_through = 127;

int32_t held_slots(const call_port& port)
{
    int32_t n = 0;
    for (const source_slot& slot : port.source_slots)
        n += slot.is_free() ? 0 : 1;
    return n;
}

// Pass-through is possible while the port only relays its one source to its
// one target: nothing played, recorded, listened to or mixed, not held.
bool pass_through_possible(const call_port& port)
{
    return port.play_files.empty() && !port.moh.active() && port.recordings.empty() &&
           port.listen_targets.empty() && !port.send_held && port.mix_group == 0 &&
           port.media_targets.size() == 1 && held_slots(port) == 1;
}

void set_destination(int32_t port, udp_socket& socket, address_port& destination, const address_port& to,
                     bool force, const char* format)
{
    if (!force && !destination.address.empty() && destination.port != 0)
        return;
    if (log_enabled(log_category_media, 8)) {
        shared_string line;
        log_add_message_global(0, format_text(line, format, 2, format_arg_int(port),
                                              format_arg_string(ip_port_to_string(to))),
                               shared_string(), log_category_media, 8);
    }
    destination = to;
    socket.destination = to;
}

} // namespace

void call_port::determine_pt_mode()
{
    srv_run_mutex.must_own("call_port::determine_pt_mode", 0);
    if (srv_read_registry(setting_allow_pass_through).equals("false"))
        return;
    const bool pass_through = pass_through_possible(*this);
    if (pass_through == rtp_pass_through)
        return;
    rtp_pass_through = pass_through;
    if (log_on(7)) {
        shared_string line;
        log(7, format_text(line, pass_through ? "Port %d: RTP pass-through mode" : "Port %d: Media-aware pass-through mode",
                           1, format_arg_int(port_index)));
    }
    if (!pass_through && !rtp_clock_running())
        restart_rtp_clock();
}

void pt_destination::set_passthrough_rtp_dest(int32_t port, const address_port& to, bool force)
{
    set_destination(port, rtp_socket, rtp_dest, to, force, "Port %d: Setting RTP destination to %s for passthrough");
}

void pt_destination::set_passthrough_rtcp_dest(int32_t port, const address_port& to, bool force)
{
    set_destination(port, rtcp_socket, rtcp_dest, to, force,
                    "Port %d: Setting RTCP destination to %s for passthrough");
}

} // namespace pbx
