#pragma once
// The media and recording commands the call ports carry out (the messages
// and their writers: bus/media_cmds.h). Server half, under srv_run_mutex.
//
//   73  set recording            soap_set_recording
//   68  mute recording           soap_set_mute_recording
//    5  change record file name  soap_change_record_filename
//   72  play files               soap_set_playfile
//   67  music on hold            soap_set_mohfile
//    8  conference announcement  soap_play_conference_annoucement
//   77  start fax reception      ssoap_start_t38
#include "core/shared_string.h"

namespace pbx {

void soap_set_recording(const shared_string& body);
void soap_set_mute_recording(const shared_string& body);
void soap_change_record_filename(const shared_string& body);
void soap_set_playfile(const shared_string& body);
void soap_set_mohfile(const shared_string& body);
void soap_play_conference_annoucement(const shared_string& body);
void ssoap_start_t38(const shared_string& body);

// Registers the handlers above with the bus, and the recording dialog's
// metadata with the ports' sending (wire_callport).
void register_media_commands();

} // namespace pbx
