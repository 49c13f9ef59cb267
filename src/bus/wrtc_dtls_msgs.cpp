#include "bus/wrtc_dtls_msgs.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "crypto/tls/tls_connection.h"

namespace pbx {

void post_wrtc_dtls_packet(const shared_string& datagram, const shared_string& call_id, const char* command)
{
    tlv_builder message(datagram.length() + call_id.length() + 32);
    message.add(tag_wrtc_call_id, call_id);
    message.add(tag_wrtc_dtls_kind, command);
    message.add(tag_wrtc_dtls_data, datagram);
    out_post(message.message(to_control::wrtc_dtls));
}

void post_wrtc_dtls_output(const shared_string& call_id, const char* command, const shared_string& data)
{
    tlv_builder message(data.length() + call_id.length() + 32);
    message.add(tag_wrtc_call_id, call_id);
    message.add(tag_wrtc_dtls_kind, command);
    message.add(tag_wrtc_dtls_data, data);
    pbxsrv_post(message.message(to_server::wrtc_dtls_output));
}

void post_wrtc_dtls_keys(const shared_string& call_id, const tls_connection& dtls)
{
    tlv_builder message(dtls.srtp_keying_material.length() + call_id.length() + 64);
    message.add(tag_wrtc_call_id, call_id);
    message.add(tag_wrtc_dtls_kind, "keys");
    message.add(tag_wrtc_dtls_data, dtls.srtp_keying_material);
    message.add(tag_wrtc_dtls_profile, dtls.srtp_profile);
    message.add(tag_wrtc_dtls_mki, dtls.srtp_mki);
    message.add(tag_wrtc_dtls_role, dtls.security.role == tls_role_client ? "client" : "server");
    pbxsrv_post(message.message(to_server::wrtc_dtls_output));
}

} // namespace pbx
