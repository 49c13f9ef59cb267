#pragma once
// The media connection commands: which ports send their media to which,
// which ports listen to a port, and a port's codec preferences.
//
//   10  connect calls     post_connect_calls     soap_connect_calls
//    6  change targets    post_change_rtp_dest   soap_change_rtp_dest
//    7  clear targets     post_clear_rtp_dest    soap_clear_rtp_dest
//   66  listeners         post_set_listener      soap_set_listener
//   61  codecs            post_set_codecs        soap_set_codecs
//
// Ports are named by call port reference (decimal port number or the
// Call-ID of the port's dialog); a reference that does not resolve is
// skipped. Every command ends by letting the ports it touched choose again
// between RTP pass-through and full media handling.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Field tags besides the call port reference (19): a port to add, a port
// to remove, and message 61's codec list, lock, limit and in-band DTMF mode.
constexpr int tag_conn_add = 2;
constexpr int tag_conn_remove = 139;
constexpr int tag_conn_codecs = 27;
constexpr int tag_conn_codec_lock = 28;
constexpr int tag_conn_codec_limit = 29;
constexpr int tag_conn_inband_dtmf = 47;

// ---- control half, under ctrl_run_mutex (pbxsrv_post) ----

// The media of the two ports flows both ways.
void post_connect_calls(const shared_string& first, const shared_string& second);
// port's media also goes to target (one way).
void post_change_rtp_dest(const shared_string& port, const shared_string& target);
// port sends its media nowhere.
void post_clear_rtp_dest(const shared_string& port);
// Listeners by port number (decimal text); an empty text adds or removes
// none.
void post_set_listener(const shared_string& port, const shared_string& add, const shared_string& remove);
// The same for the call logic: an empty mode removes listener, any other
// mode adds it.
void set_listener_by_mode(const shared_string& listened, const shared_string& mode, const shared_string& listener);
// Codec names or payload types separated by blanks (empty: the server's
// default list), the codec lock, the largest number of codecs and the
// in-band DTMF mode ("true", "false", else only without telephone-event).
void post_set_codecs(const shared_string& port, const shared_string& codecs, bool lock, int32_t limit,
                     const shared_string& inband_dtmf);

} // namespace pbx
