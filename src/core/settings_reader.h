#pragma once
// Reading the system settings by index. The table database owns the
// settings and assigns its reader at start-up; until then (and in tests,
// which assign fakes) the default below answers.
#include "core/shared_string.h"

namespace pbx {

// Setting index -> its current text as the control half holds it; an index
// outside 0..400 gives the empty text.
using settings_reader = shared_string (*)(int index);

// Default: the settings list's default for the settings the foundation and
// the network base read before the database is up (2 log_keep -> "3",
// 60 blacklist_expires -> "3600", 61 blacklist_attempts -> "10",
// 62 blacklist_period -> "1000"), the
// empty text for every other index.
shared_string default_settings_reader(int index);

// The reader every caller goes through (the "ctrl_read_registry" of the
// control half).
extern settings_reader ctrl_read_registry;

// Indexes read by the foundation and the network base.
constexpr int setting_log_keep = 2;
constexpr int setting_blacklist_expires = 60;
constexpr int setting_blacklist_attempts = 61;
constexpr int setting_blacklist_period = 62;
constexpr int setting_ip_routing_list = 87;
// The installation value of the table key (base64).
constexpr int setting_random = 116;

} // namespace pbx
