#pragma once
// The catalogue of the system settings: 401 named text values addressed by
// index. The index is the constant that every subsystem uses; the name is
// the element name in "pbx.xml" and the key of the web interface, the REST
// API and scripts (letter for letter, misspellings included). Unused
// indices: their names and values stay empty.
//
// The values live in global_settings and are read and written through the
// settings store (settings_store.h) under the control half's mutex.
#include "core/settings_reader.h"
#include "core/shared_string.h"

namespace pbx {

constexpr int setting_count = 401;
// Answered by every name lookup that finds nothing.
constexpr int setting_not_found = 401;

// Indices the settings store and its neighbours name in code (setting_random
// with the indices of the folders below, core/settings_reader.h).
constexpr int setting_codec_preference = 172;
constexpr int setting_languages_tones = 224;
constexpr int setting_languages_audio = 225;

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
