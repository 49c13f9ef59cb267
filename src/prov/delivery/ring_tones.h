#pragma once
// Ring tones: the tones of the ring tone file (the setting
// ring_description, "ringtones.xml" by default) with the header value that
// makes each kind of phone ring that way, and the default tone names for
// intercom, internal and external calls. Loads only add or replace tones;
// nothing is removed until restart. Runs under "ctrl_run_mutex".
#include <cstdint>
#include <map>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct ring_tone_entry {
    shared_string ua;       // expression for the phone's user agent; empty: every phone
    int32_t kind = 0;       // 0 Alert-Info, 1 Call-Info, 2 Answer-Mode
    shared_string content;  // the header value, with {placeholders}
};

struct ring_tone {
    std::vector<ring_tone_entry> entries;
    bool intercom = false;
};

extern std::map<shared_string, ring_tone> ring_tones;
extern shared_string ring_tone_intercom;
extern shared_string ring_tone_internal;
extern shared_string ring_tone_external;

// Loads one ring tone file; a text whose root is not "ringtones" changes
// nothing.
void load_ringtones_xml(const shared_string& text);
// [{"value":name,"text":...,"intercom":false},...] in name order, the text
// from the file's dictionary for the language, else the name.
shared_string get_ringtone_list_json(const shared_string& language);
// Forgets every tone and default name (tests).
void ring_tones_clear();

} // namespace pbx
