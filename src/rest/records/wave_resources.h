#pragma once
// The wave resources: administrators download and replace the prompt
// recordings of attendants, agent groups, IVR nodes and paging groups, and
// the audio of music-on-hold sources and uploaded audio files.
//
//   /rest/attendant/<a>/wave/<n>   "recordings/att<a>.wav" (n <= 0) or
//                                  "recordings/att<n>_<a>.wav", column
//                                  wavfile or wf<n> of "attendants"
//   /rest/acd/<g>/wave/<n>         "recordings/acd<n>_<g>.wav", column
//                                  wavfile<n> of "acds"
//   /rest/ivrnode/<a>/wave         serves the column wavfile of "ivrnodes",
//                                  uploads to "recordings/ivr<a>.wav"
//   /rest/page/<a>/wave            the same for "hoots", "recordings/page<a>.wav"
//   /rest/system/wave/<kind>/<id>  kind "moh" (column file of "mohs") or
//   /rest/domain/<d>/wave/<k>/<id> "audio" (column name of "audiofiles");
//                                  an empty column gets "audio_upload/moh-<id>.wav"
//                                  or "audio_upload/audio-<id>.wav"
//
// GET serves a byte range (send_audio_range) or the whole file; POST and
// PUT upload. An upload must be a WAV file of format 1, 7 or 49, mono,
// 8 kHz: it replaces the file and answers "true"; an empty body removes the
// recording (and clears the column) and answers "true"; any other body
// changes nothing and answers "false". Each write or removal is followed by
// the audio-flush message to the server half, so the next playback reads
// the new file. Every file name, made or stored, passes usable_audio_path:
// a column naming a file elsewhere is "no file".
//
// Numbers in the path are read as integers (never pasted as text into a
// file name). Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_attendant_wave(http_request& c, int32_t account, const shared_string& name, const shared_string& method,
                         const shared_string& body);
void rest_acd_wave(http_request& c, int32_t group, const shared_string& name, const shared_string& method,
                   const shared_string& body);
void rest_ivrnode_wave(http_request& c, int32_t account, const shared_string& method, const shared_string& body);
void rest_page_wave(http_request& c, int32_t account, const shared_string& method, const shared_string& body);
void rest_system_wave(http_request& c, const shared_string& method, const shared_string& kind,
                      const shared_string& id, const shared_string& body);
void rest_domain_wave(http_request& c, int32_t domain, const shared_string& method, const shared_string& kind,
                      const shared_string& id, const shared_string& body);

// Posts the audio-flush message for the file to the server half.
void post_audio_flush(const shared_string& file);

// An upload to the file (a name below the data root): an empty body
// removes the file, a WAV body of format 1, 7 or 49, mono, 8 kHz replaces
// it; either is followed by the audio flush. Any other body changes nothing
// and gives false.
bool store_audio_upload(const shared_string& path, const shared_string& body);

// Serves the file as a download: a byte range, or else the whole file as
// WAV. False, with nothing sent, when the name is not usable or the file
// cannot be opened as WAV.
bool serve_audio_file(http_request& c, const shared_string& file);

} // namespace pbx
