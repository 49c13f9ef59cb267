#include "presence/trunk_keepalive.h"

#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "presence/trunk_registration.h"
#include "sip/packet_assembly.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"
#include "sip/stun_message.h"
#include "sip/trunk_table.h"

namespace pbx {

namespace {

void keep_alive_callback(const shared_string& key) { send_keep_alive(key); }

void trunk_keepalive_arm(trunk& t)
{
    t.keepalive_timer.callback(srv_timer_queue, ticks_from_seconds(t.keepalive_interval),
                               callback_argument(keep_alive_callback, t.key));
}

bool over_connection(int32_t transport) { return transport == 2 || transport == 3; }

} // namespace

void trunk_parse_supported(trunk& t, const sip_message& response)
{
    if (t.firewall)
        return;
    for (const shared_string& value : response.get_headers("Supported", "k", false)) {
        for (int i = 0;; ++i) {
            const shared_string piece = value.field(i, ' ');
            if (piece.empty())
                break;
            const int comma = piece.find(",");
            const shared_string tag = (comma < 0 ? piece : piece.left(comma)).trim_set(" \t\r\n");
            if (tag.equals(firewall_option_tag)) {
                t.firewall = true;
                t.keepalive_state = keep_mode_crlf;
                t.keepalive_interval = 10;
                return;
            }
        }
    }
}

void trunk_setup_keep_alive(trunk& t)
{
    const shared_string mode = t.outbound_proxy.empty()
                                   ? shared_string()
                                   : sip_uri::from_text(t.outbound_proxy).get_parameter("keepalive");
    if (mode.equals_nocase("stun") || mode.equals_nocase("crlf")) {
        t.keepalive_state = mode.equals_nocase("stun") ? keep_mode_stun : keep_mode_crlf;
        t.keepalive_interval = sip_uri::from_text(t.outbound_proxy).get_parameter("interval").to_int();
        if (t.keepalive_interval <= 0)
            t.keepalive_interval = over_connection(t.pinned_transport) ? 60 : 20;
    } else if (t.keepalive_interval == 0) {
        if (!over_connection(t.pinned_transport))
            return;
        t.keepalive_state = keep_mode_crlf;
        t.keepalive_interval = 30;
    }
    if (t.keepalive_interval > 0 && t.keepalive_state != keep_mode_none && !t.keepalive_timer.armed())
        trunk_keepalive_arm(t);
}

void send_keep_alive(const shared_string& key)
{
    srv_run_mutex.must_own("send_keep_alive", 1);
    trunk* found = trunk_of_key(key);
    if (!found)
        return;
    trunk& t = *found;
    if (t.pinned_socket.empty()) {
        if (log_enabled(log_category_sip, 7)) {
            shared_string text;
            format_text(text, "Cannot send keep alive on trunk %s because socket is not clear", 1,
                        format_arg_string(t.name));
            log_add_message_global(0, text, shared_string(), log_category_sip, 7);
        }
    } else {
        shared_string payload;
        if (t.keepalive_state == keep_mode_stun) {
            stun_message binding(stun_binding_request, shared_string(), true);
            binding.fingerprint_flag = "true";
            payload = binding.encode();
        } else if (t.keepalive_state == keep_mode_crlf) {
            payload = "\r\n";
        } else {
            payload = shared_string("\0\0\0\0", 4);
        }
        post_packet_send_reply(t.domain, no_call_port, t.pinned_socket, t.pinned_address,
                               tlv_encode(packet_tag_plain_line, payload), shared_string(), 0, false);
    }
    if (t.keepalive_interval > 0 && t.keepalive_state != keep_mode_none)
        trunk_keepalive_arm(t);
}

} // namespace pbx
