#pragma once
// CSTA PlayMessage, StopEvent and DtmfDetectedEvent: a client plays an
// audio file into a call of an IVR node or an extension, learns when the
// playback ends (or the caller pressed a key) and reads the caller's keys.
// Each monitor of the device remembers the message playing for it in its
// column "m" until the StopEvent that reports it.
//
// The file name must be relative and may not climb out of its folder: an
// absolute name, a ".." segment or a NUL is refused with
// "privilegeViolation".
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct csta_request;

void csta_play_message(csta_request& request);

// The playback of the call object (row id) ended, or a key was pressed on
// one of its legs: every monitor with a message playing gets its StopEvent.
void csta_stop_event(int32_t call);

// A key the IVR node did not use on the call object (row id), to the node's
// monitors.
void csta_dtmf_detected_event(int32_t account, int32_t call, const shared_string& keys);

// Whether a file name from a client may go to the media side.
bool csta_file_name_allowed(const shared_string& name);

} // namespace pbx
