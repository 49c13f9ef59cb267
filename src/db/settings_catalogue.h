#pragma once
// The catalogue of the system settings: named text values addressed by
// index, 0 to 400 and the system's own settings from 402 on; 401 is the
// index of "not found" and holds no setting. The index is the constant that every subsystem uses; the name is
// the element name in "pbx.xml" and the key of the web interface, the REST
// API and scripts (letter for letter, misspellings included). Unused
// indices: their names and values stay empty.
//
// The values live in global_settings and are read and written through the
// settings store (settings_store.h) under the control half's mutex.
#include "core/settings_reader.h"
#include "core/shared_string.h"

namespace pbx {

constexpr int setting_count = 404;
// Answered by every name lookup that finds nothing; no setting has it.
constexpr int setting_not_found = 401;

// Indices the settings store and its neighbours name in code (setting_random
// with the indices of the folders below, core/settings_reader.h).
constexpr int setting_codec_preference = 172;
constexpr int setting_languages_tones = 224;
constexpr int setting_languages_audio = 225;
// The translation dictionary's service (web/forms/dict_service.h).
constexpr int setting_dict_service_url = 402;
constexpr int setting_dict_install_code = 403;

// One catalogue row: name and default, both zero-terminated constants.
struct setting_definition {
    const char* name;
    const char* default_value;
};

// The catalogue in index order; unused indices have "" for both.
extern const setting_definition setting_catalogue[setting_count];

// The two parallel arrays of the settings: the current values and the names.
// Empty until the settings load fills them.
struct settings_arrays {
    shared_string values[setting_count];
    shared_string names[setting_count];
};

extern settings_arrays global_settings;

// Every value back to its default and every name to its text.
void reset_settings_to_defaults();

} // namespace pbx
