#pragma once
// The media file worker's command of the bus (the message and its writer:
// bus/media_cmds.h). Server half, under srv_run_mutex.
//
//   12  delete file  soap_delete_file: a file name that leaves the data
//       directory is left alone (logged, APP level 4); any other goes to the
//       media file worker, which forgets its cached copies and, unless only
//       the cache is meant, deletes it.
#include "core/shared_string.h"

namespace pbx {

void soap_delete_file(const shared_string& body);

// Registers soap_delete_file with the bus (wire_media).
void register_delete_file();

} // namespace pbx
