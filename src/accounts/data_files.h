#pragma once
// Deleting files that table rows name (recordings, greetings, voicemail,
// prompts, music on hold, audio files, capture files). Such values reach
// the tables through editors that tenants use, so a deletion never leaves
// the data directory.
#include "core/shared_string.h"

namespace pbx {

// Deletes the file at path, relative to the data directory (the working
// directory). Only a path that deletable_data_path accepts (relative, below
// the data root, no "." or ".." steps, no backslash) is deleted; any other
// is logged "Cannot remove file %s" (GENERAL, level 1) and left alone. An
// empty path names nothing and is skipped. quiet: a file that is missing or
// cannot be deleted is skipped without a log line; otherwise remove_file
// logs it.
void remove_data_file(const shared_string& path, bool quiet);
// The same for recordings and capture files, which may also lie below the
// fixed leading folders of an absolute "record_location"
// (deletable_recording_path).
void remove_recording_file(const shared_string& path, bool quiet);

} // namespace pbx
