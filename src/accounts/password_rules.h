#pragma once
// The password rules of accounts: the strength of passwords and mailbox
// PINs against the setting "password_policy", and the password histories of
// extensions in their columns "sip_hist" (SIP password) and "web_hist" (web
// password).
//
// A history is a list of entries separated by single blanks, newest first.
// An entry is the 64 lower-case hex digits of the SHA-256 digest of a
// password, followed by "/" and the expiry time ("seconds.ms") when the
// setting "password_duration" is above 0. Stored rows rely on this form.
//
// Control half, under ctrl_run_mutex, like all table work.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

constexpr int setting_password_policy = 117;
constexpr int setting_password_history = 118;
constexpr int setting_password_duration = 119;

// The character classes of the password score; the weight of a class is
// its length.
extern const char* const password_digits;   // weight 10
extern const char* const password_upper;    // weight 26
extern const char* const password_lower;    // weight 26
extern const char* const password_specials; // weight 28

// What one class adds to the score of text: the first character always
// counts, a later one only when its byte differs by 2 or more from the byte
// before it, so that runs like "aaaa", "abcd" or "4321" count once. Every
// counted character of the class adds the class's weight.
int class_score(const shared_string& text, const char* character_class);

// Strong enough for the policy: "medium" needs a score of 120, "high" 200;
// any other policy passes every password.
bool password_strength(const shared_string& password);

// A PIN varied enough for the policy: neighbouring characters add 0 when
// equal, 1 when their bytes differ by 1, 2 otherwise; "medium" needs 4
// characters and a variation of 4, "high" 6 and 6; any other policy passes.
bool is_strong_password(const shared_string& pin);

// Puts the password's entry in front of the history in column (of the
// "extensions" row), keeps at most "password_history" entries and writes the
// row.
void add_password_history(int32_t row, const shared_string& column, const shared_string& password);

// Whether any entry of the history names the password (expiry times are not
// looked at).
bool password_in_history(int32_t row, const shared_string& column, const shared_string& password);

} // namespace pbx
