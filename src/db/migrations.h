#pragma once
// Bringing rows written by older versions into the current form. Most of
// these run as steps of the repair pass; each changes only rows still in the
// old form. upgrade_recordings runs once per start after the time zones.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// 100 x first + 10 x second + third field of a "a.b.c" version text;
// missing fields count as 0 ("5.10.0" gives 600).
int version_number(const shared_string& text);

// The stored version (setting "version") as read by the latest
// read_stored_version.
extern int stored_version;
void read_stored_version();

// Old forms of one account's settings (extensions) and of its agent
// group's speed limit (acds).
void migrate_account(int32_t account);
// Trunks without header templates get the default ones.
void fill_trunk_header_templates();
// The former system-wide recording and mailbox settings go into every
// domain, and the settings file is written without them.
void move_retired_settings();
// Version 1 display names split into first name and rest; the version
// marker becomes "5.1.0".
void upgrade_version_marker();
// Extension call records without their day get it.
void fill_cdre_days();
// Recordings and call records without their local day get it; recordings
// that cannot be placed in a domain are deleted with their files.
void upgrade_recordings();

} // namespace pbx
