#pragma once
// Three actions of the web interface that reach beyond the tables: ending
// a running call from the web, and storing uploaded music-on-hold and
// audio files. Main thread, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// Ends the call object's call the way its application wants: an agent-group
// call ("acd") only through the agent group's own hang-up handling; a
// mailbox call after the mailbox's hang-up handling (which keeps a message
// being recorded), then with 486 "Busy Here"; a hunt-group call, any other
// call and a call object that is gone with 486 "Busy Here".
void hang_up_call_from_web(int32_t call);

// Stores a music-on-hold source from the form fields "name", "type",
// "file", "domain", "upload" and "moh" (the row; 0 or absent: a new one).
// Nothing without a name and a type. An upload is stored as
// "audio_moh/<file>" only when it is a playable WAV file; the file name
// must be one path component (not empty, ".", "..", no '/', '\' or NUL),
// else it is logged and neither the file nor the row's "file" changes.
void save_moh_upload(const std::map<shared_string, shared_string>& form);

// Stores the form's "upload" as the audio file "audio_upload/<row>.wav" of
// the "audiofiles" row "audio" (0 or absent: a new one), with "atype",
// "desc" and "domain". An upload that is no playable WAV file is refused
// (logged at WEBSERVER 3) and nothing changes.
void save_audio_upload(const std::map<shared_string, shared_string>& form);

// The form actions "savemoh" and "saveaudio" of the request's form.
void save_moh_action(http_request& request);
void save_audio_action(http_request& request);

} // namespace pbx
