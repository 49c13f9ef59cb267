#pragma once
// Account settings by column name. An account's values live in two rows:
// the common columns of its "users" row and the columns of its row in the
// table of its type ("users.type", row "users.id"). A setting is read from
// and written to the type row when that table defines the column, else the
// "users" row when "users" defines it; any other name reads empty and is not
// stored. Extensions keep their settings in "extensions" only: a column that
// table lacks is never written for them.
//
// Writing a setting of an extension carries the changes that hang on it
// (the "cells" rows of its cell-phone lists, password histories, wake-up
// calls, agent-group logins, message waiting, CSTA and presence feature
// states, syslog sources, the e-mail address map, phone resyncs), so that
// every writer gets them.
//
// Beside them: the audio and tone languages of accounts and domains, and
// the short time and duration texts of the web lists.
//
// Control half, under ctrl_run_mutex.
#include <initializer_list>
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

constexpr int setting_language_audio = 186;
constexpr int setting_language_tones = 187;

// The value of the column in the row that holds it; empty when no row
// defines the column or the account does not exist.
shared_string get_account_setting(int32_t account, const shared_string& name);
// The same for several columns of one account, into out[0..]: the
// account's rows are looked up once.
void read_account_settings(int32_t account, std::initializer_list<const shared_string*> names, shared_string* out);

// Stores the value in the row that holds the column and, for an extension,
// applies what hangs on the setting. An extension's unchanged value does
// nothing; other types store the value again.
//
// True when the setting holds the value afterwards (or, for "agent_login",
// the login or logout ran). False when nothing was stored: no such account
// or type row, a column that the account's rows do not define, or a new SIP
// or web password that the history already holds, so that callers changing
// passwords can report the refusal.
bool set_account_setting(int32_t account, const shared_string& name, const shared_string& value);

// The account's "lang_audio", else domain_audio_language of the domain.
shared_string account_audio_language(int32_t account, int32_t domain);
// "domains.lang_audio", else the setting "language_audio", else "en".
shared_string domain_audio_language(int32_t domain);
// "domains.lang_tones", else the setting "language_tones", else "en".
shared_string domain_tone_language(int32_t domain);

// A short local date and time of a stored "seconds.ms" time for lists:
// "month/day h:mmA" (or "P") when the zone uses the 12-hour clock,
// "day.month hh:mm" in German, else "month/day hh:mm".
shared_string format_time_by_domain(const shared_string& time, const shared_string& zone,
                                    const shared_string& language);

// Seconds as "h:mm:ss" when there are whole hours, else "mm:ss"; an empty
// text stays empty.
shared_string format_duration(const shared_string& seconds);

// A number of seconds with an optional unit letter: "w" weeks, "d" days,
// "h" hours, "m" minutes, "s" seconds (lower case only); blanks, tabs, CR
// and LF around it are ignored, and a text ending in any other character is
// read as plain seconds. Results beyond the 32-bit range are held at its
// ends.
int32_t parse_duration(const shared_string& text);

} // namespace pbx
