#pragma once
// Dial plans: which way a dialled number leaves the system.
//
// A dial plan is a "dial_plan" row with its "dial_plan_entry" rows, tried in
// ascending "preference" (equal preferences by row id). An entry's "trunk"
// says what a match does: a trunk row id sends the call out on that trunk,
// "-" bars the number, "+" names an account of the caller's domain, "*"
// loops the call back into the system ("Try Loopback"); anything else
// makes the entry inert.
//
// Patterns are simple or regular expressions. A simple pattern is a list of
// alternatives separated by "|", each made of digits, "x" (any one
// character), a leading "+", a trailing "*" (the rest, at least one
// character) and groups "[...]" of digits, digit ranges "2-4" or one area
// name of the area-code file. Anything else makes the pattern a regular
// expression, matched case-insensitively by the system's engine against
// "number@domain".
//
//   9*      matches 95 (match 5), not 9
//   1xxx    matches 1234 and 1abc, not 123 or 12345
//   [2-4]xx matches 300, not 500
//   [ab]xxx area "ab"'s prefixes (two characters), then three more; a
//           regular expression while no area "ab" is loaded
//
// Replacements: empty or "*" is "sip:\1@\r;user=phone"; digits with an
// optional leading "+" and trailing "*" put those digits (and the match, for
// "*") on the host \r; any other text is a template whose placeholders are
// \1..\9 (captures), \r (host), \d (caller's domain), \c (CO-line name),
// \x \y \z (the caller's param1..param3).
//
// Control half, under ctrl_run_mutex. Nothing is kept between calls.
#include <cstdint>

#include "core/regex.h"
#include "core/shared_string.h"

namespace pbx {

// Results of dialplan_evaluate.
enum dialplan_result : int {
    dialplan_trunk_found = 0, // trunk (or loopback) with request URI and preference
    dialplan_no_match = 1,    // no plan, or no entry decided
    dialplan_extension = 5,   // request URI output holds the account's name
    dialplan_barred = 6,      // a barring entry matched; trunk output 0
};

// Evaluates the dial plan (row id) for the account (0: none) of the domain
// dialling number. held_coline is the colines row the caller already seized
// (0: none). Entries with a preference not above start_preference are passed
// over. At entry trunk = 0, preference = start_preference, loopback = false;
// request_uri and coline_name are written only as the result says (the
// CO-line name keeps the value of the last trunk entry that reached the
// CO-line step, even when that entry did not match).
int dialplan_evaluate(int32_t dial_plan, int32_t domain, int32_t account, const shared_string& number,
                      int32_t held_coline, int32_t& trunk, shared_string& request_uri, int32_t& preference,
                      int32_t start_preference, bool& loopback, shared_string& coline_name);

// Matches a simple pattern. The caller sets simple = false and match empty
// first. Afterwards simple says whether the pattern is simple; when it is and
// the number matches, match holds the whole number or what "*" took.
void dialplan_simple_match(int32_t domain, const shared_string& pattern, const shared_string& number, bool& simple,
                           shared_string& match);

// The template form of a replacement (shorthands expanded).
shared_string dialplan_replacement(const shared_string& replacement);

// The request URI a simple match gives on the host; empty for an empty
// match.
shared_string dialplan_uri_from_match(const shared_string& replacement, const shared_string& match,
                                      const shared_string& host, const regex_replacement_map& map);

// The account name an extension entry's simple match points to; empty for an
// empty match.
shared_string dialplan_extension_from_match(const shared_string& match, const shared_string& replacement,
                                            const regex_replacement_map& map);

// Fills the placeholders r, c, d, x, y, z for the trunk (0: none, r empty)
// and the account (0: none, x y z empty).
void fill_trunk_placeholders(regex_replacement_map& map, int32_t domain, int32_t trunk, int32_t account);

} // namespace pbx
