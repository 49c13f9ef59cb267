#pragma once
// The store behind the settings catalogue: lookup by name, reads and writes
// by index, and the settings file "pbx.xml" in the data root (the working
// directory). Control half, under ctrl_run_mutex; the server half keeps its
// own copy, fed through post_setting.
#include "core/settings_reader.h"
#include "core/shared_string.h"

namespace pbx {

// The settings file, relative to the data root: "pbx.xml" unless the
// command line names another ("--config").
extern const char* settings_file_name;

// Index 0..400 of the setting whose name equals name without regard to the
// case of ASCII letters; setting_not_found for none and for "".
int ctrl_find_setting(const shared_string& name);

// The value of setting index (a shared copy); 172 answers the codec list,
// an index outside 0..400 the empty text. Reports a caller that holds
// srv_run_mutex. The settings load installs it as ctrl_read_registry.
shared_string settings_store_read(int index);

// Stores value (changed or not) and passes the setting's read-back text to
// the server half; no side effects and no save. An index outside 0..400
// does nothing.
void ctrl_write_setting(int index, const shared_string& value);

// Whether the setting is stored encrypted in the settings file.
bool ctrl_is_encrypted_setting(int index);

// Replaces "pbx.xml" whole (atomically, mode 0600) with every named setting;
// the secret ones encrypted. Nothing on a failover standby.
void ctrl_save_settings();

// Defaults, names, then the values of "pbx.xml"; then the prompt-language
// scan. Never writes the settings file.
void ctrl_load_settings();

// ctrl_load_settings on the text of a settings file already read.
void load_settings_text(const shared_string& text);

// Entries of old settings files that are no longer settings, kept for the
// database upgrade. Set only by ctrl_load_settings.
extern shared_string retired_record_start;
extern shared_string retired_record_end;
extern shared_string retired_mailbox_call;
extern bool retired_recording_found;

} // namespace pbx
