#pragma once
// The media connection commands the call ports carry out (the messages and
// their writers: bus/media_conn_msgs.h). Server half, under srv_run_mutex.
//
//   10  connect calls     soap_connect_calls
//    6  change targets    soap_change_rtp_dest
//    7  clear targets     soap_clear_rtp_dest
//   66  listeners         soap_set_listener
//   61  codecs            soap_set_codecs
//
// A reference that does not resolve is skipped. Every command ends by
// letting the ports it touched choose again between RTP pass-through and
// full media handling.
#include "core/shared_string.h"

namespace pbx {

void soap_connect_calls(const shared_string& body);
void soap_change_rtp_dest(const shared_string& body);
void soap_clear_rtp_dest(const shared_string& body);
void soap_set_listener(const shared_string& body);
void soap_set_codecs(const shared_string& body);

// Registers the five handlers above with the bus (wire_callport).
void register_media_connections();

} // namespace pbx
