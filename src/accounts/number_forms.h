#pragma once
// Conversions between the forms of a phone number.
//
// The global form is "+", the country code and the national number, without
// separators; routing, address books, rates and rule sets compare numbers in
// it. The dialled forms are what users key in and what trunks deliver or
// expect: national numbers with or without the trunk prefix, numbers with an
// international prefix ("011", "0011", "00"), local numbers without the area
// code. A number style ("nanpa", "nanpa2", "aus", "row", "row2", "row3",
// "plus", "noplus", "norewrite"; compared exactly) says how one side writes
// numbers.
//
// The functions keep no state: they read the country and area codes (and a
// trunk's style) from "domains" and "trunks" and return a new string. A
// number that no rule converts comes back unchanged. Callers on the control
// half hold the control mutex, as for every table read.
//
// An area code of "-" says that the place has none (national numbers are
// always dialled in full); it is not the same as an empty one. Where an area
// code is taken "less one leading zero", a first "0" is removed once; where
// it is taken "as stored", it is compared as it stands.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Dialled or trunk-delivered number -> global form, by the codes of the
// trunk when its country code is set, else those of the domain (only for
// numbers of at least 6 characters and an existing domain). Trunk 0: none.
shared_string to_global_number(int32_t domain, int32_t trunk, const shared_string& number);
shared_string to_global_number_for_domain(int32_t domain, const shared_string& number);

// The same by explicit codes: only numbers of at least 6 characters, all
// digits, are converted. A number that country 1 or a country without an
// area code cannot convert is logged (GENERAL, level 7).
shared_string local_to_global_number(const shared_string& country_code, const shared_string& area_code,
                                     const shared_string& number);

// Global number -> the number as dialled in the domain (its codes as
// stored); anything else unchanged.
shared_string global_to_local_number(int32_t domain, const shared_string& number);

// Global number -> the number as dialled from that country and area.
shared_string global_to_dialable(const shared_string& country_code, const shared_string& area_code,
                                 const shared_string& number);

// Global number -> the dialled form that the style asks for; a number
// without "+" is never touched. An unknown or empty style falls back by the
// country code: "1" as "nanpa", "61" as "aus", else "row3".
shared_string number_format_by_style(const shared_string& number, const shared_string& style,
                                     const shared_string& country_code, const shared_string& area_code);

// A number in the given style for a trunk: turned global by the trunk first,
// then formatted with the trunk's codes (its domain's when the trunk has
// neither). Empty gives empty.
shared_string caller_id_formats(int32_t trunk, const shared_string& style, const shared_string& number);

// A number received from a trunk -> global form by the trunk's style and
// codes. Separators ". - ( )" and blanks are skipped; any other character
// leaves the number as it came, separators and all.
shared_string format_caller_number(int32_t domain, const shared_string& number, const shared_string& style,
                                   const shared_string& country_code, const shared_string& area_code);

// format_caller_number with the trunk's own style, domain and codes (its
// domain's codes when the trunk has neither).
shared_string trunk_number_to_global(int32_t trunk, const shared_string& number);

// Whether digits dialled so far form a complete number under the style:
// '#' complete, dial now; 'T' complete unless more digits follow; ' ' not yet.
char number_complete_by_style(const shared_string& digits, const shared_string& style);

} // namespace pbx
