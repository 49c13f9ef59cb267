#pragma once
// The media file worker's commands of the bus (the messages and their
// writers: bus/media_cmds.h). Server half, under srv_run_mutex.
//
//   12  delete file  soap_delete_file: a file name that leaves the data
//       directory is left alone (logged, APP level 4); any other goes to the
//       media file worker, which forgets its cached copies and, unless only
//       the cache is meant, deletes it.
//    2  audio flush  soap_audio_flush: the media file worker forgets every
//       cached copy of the named file (tag 53).
#include "core/shared_string.h"

namespace pbx {

void soap_delete_file(const shared_string& body);
void soap_audio_flush(const shared_string& body);

// Registers soap_delete_file with the bus (wire_media).
void register_delete_file();
// Registers soap_audio_flush with the bus (wire_media).
void register_audio_flush();

} // namespace pbx
