#pragma once
// The system's own regular expressions, their substitution rules (the
// "!expression!replacement!flags" form of ENUM NAPTR records, dial plans and
// attendant rules) and ENUM domain names.
//
// The matcher does not backtrack in general, and its results differ from
// common engines on purpose; stored dial plans depend on them:
// - an element repeats only until the rest of its own sequence can match, so
//   a*b on aaab gives aaab and .*x on axbxc gives ax;
// - the last element of a sequence (or of a group's inside) repeats as often
//   as it can, and a group that has matched is never retried with another
//   length: ^(.*)x(.*)$ does not match axb;
// - the first alternative that matches stays chosen: (a|ab)c does not match
//   abc;
// - every entry into a group takes the next capture number, also each
//   repetition of a quantified group and each trial of the rest of a
//   sequence: (a)+ on aaa fills captures 1, 2 and 3;
// - there are no class escapes (\d, \s): a backslash makes the next character
//   literal, matched exactly even when case is ignored;
// - ranges in classes compare signed bytes;
// - an unterminated class or group, or a trailing backslash, never matches.
//
// Expressions come from administrators and from DNS answers, so a match has a
// recursion depth limit and a step budget. A match that exceeds either gives
// no match and logs "Regular expression too complex" (GENERAL, level 2) once.
#include "core/shared_string.h"

#include <map>

namespace pbx {

// Captured texts: 0 holds the whole match in regex_substitute, 1 to 9 the
// groups in the order in which they were entered. The counter is the number
// the next group entry takes.
struct regex_captures {
    shared_string group[10];
    int counter = 1;
};

// Texts that a replacement inserts for "\x" (x any character but 1-9).
using regex_replacement_map = std::map<char, shared_string>;

// The text of the first match of expression in text (case ignored), or the
// empty string.
shared_string regex_search(const shared_string& text, const shared_string& expression);

// As regex_search, leaving the groups in captures 1 to 9. Captures are not
// cleared first: pass a fresh record.
shared_string regex_find(const shared_string& text, const shared_string& expression, regex_captures& captures);

// Applies a rule "<d>expression<d>replacement<d>flags" (d: the rule's first
// character) to text and returns only the expanded replacement of the first
// match: \1 to \9 insert captures, \x the map's text for x (or x itself). An
// empty replacement makes the whole rule the expression and gives the matched
// text. Flag 'i' ignores case. No match gives the empty string, also at once
// when the text lacks the expression's leading literal run.
shared_string regex_substitute(const shared_string& text, const shared_string& rule, const regex_replacement_map& map);
shared_string regex_substitute_plain(const shared_string& text, const shared_string& rule);

// The ENUM domain of a telephone number: its digits in reverse order, each
// followed by ".", then the suffix ("+49 30 1234", "e164.arpa" gives
// "4.3.2.1.0.3.9.4.e164.arpa"). A number with a letter gives the empty
// string; one without digits gives the suffix alone.
shared_string enum_domain(const shared_string& number, const shared_string& suffix);

} // namespace pbx
