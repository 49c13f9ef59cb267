#pragma once
// The one gate between a file name that a request or a table column holds
// and the disk. The REST resources that read, write or delete recordings,
// prompts, music on hold and mailbox files pass every name through it.
//
// A name is usable when it is relative, holds no ".." component and no NUL
// byte (safe_join with the data root), lies below one of the audio folders
// of the data root ("recordings/", "audio_moh/", "audio_upload/" or
// "audio_<language>/"), and does not resolve, through symbolic links,
// outside the data root. Names stored by older installations may use '\'
// as separator; they are brought to the system's form (native_path) first.
//
//     const shared_string path = usable_audio_path(tables::ivrnodes.get(row, "wavfile"));
//     if (path.empty())
//         ... "no file": 404 for a download, nothing written or deleted
//
// The data root is the working directory of the process. Control half.
#include "core/shared_string.h"

namespace pbx {

// The name in the system's form when the gate admits it; empty otherwise.
shared_string usable_audio_path(const shared_string& name);

// The same gate without the folder test, for the administrator's text
// editor: any relative name inside the data root ("." is the root itself).
shared_string usable_data_path(const shared_string& name);

} // namespace pbx
