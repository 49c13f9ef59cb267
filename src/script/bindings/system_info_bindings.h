#pragma once
// System information, files and settings of the script object system:
// resource (24-hour counters and the call-statistics chart), macInfo,
// pbxAddress, findUser, writeFile, deleteFile, readFile, reload, version,
// setting, hasAudioFile, addAudioFile, date and timeZone.
//
// File names are relative to the exchange's root directory (the working
// directory): absolute names, ".." segments, NUL bytes and names whose
// existing folders lead outside the root through a symbolic link are
// refused with the log line "Refused file name %s"; so is an existing file
// that is a symbolic link out of the root.
#include "core/shared_string.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_resource(duk_context* ctx);
int js_mac_info(duk_context* ctx);
int js_pbx_address(duk_context* ctx);
int js_find_user(duk_context* ctx);
int js_write_file(duk_context* ctx);
int js_delete_file(duk_context* ctx);
int js_read_file(duk_context* ctx);
int js_reload(duk_context* ctx);
int js_version(duk_context* ctx);
int js_setting(duk_context* ctx);
int js_has_audio_file(duk_context* ctx);
int js_add_audio_file(duk_context* ctx);
int js_date(duk_context* ctx);
int js_time_zone(duk_context* ctx);

// Whether a script may use the name as a file below the working directory.
bool script_file_name_allowed(const shared_string& name);

} // namespace pbx
