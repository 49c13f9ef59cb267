#pragma once
// The directory as phones see it: a view over extensions, address-book rows
// and synced contacts. Which value an attribute has for each kind of row,
// how display names are formed, and how a search filter is evaluated
// against a row. Attribute names and compared values are ASCII lower case.
//
// Control half only, under ctrl_run_mutex (the tables are read).
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// Kinds of rows.
constexpr int ldap_kind_extension = 0; // an account of the domain
constexpr int ldap_kind_adrbook = 1;   // a row of "adrbook", personal or domain
constexpr int ldap_kind_synced = 2;    // a row of "syncedcontacts"

struct ldap_search_candidate {
    int kind = ldap_kind_extension;
    int32_t id = 0; // the account (extensions), else the row
};

// What a search needs of the bound user's domain, read once per search:
// the domain, its display-name format (the domain's "display_format", else
// the setting "nameformat"), "show_cell" and "display".
struct ldap_view {
    int32_t domain = 0;
    shared_string name_format;
    bool show_cell = false;
    shared_string display;
};
ldap_view make_ldap_view(int32_t domain);

// Filter operators of ldap_compare_value.
constexpr int ldap_op_initial = 0;
constexpr int ldap_op_any = 1;
constexpr int ldap_op_final = 2;
constexpr int ldap_op_equal = 3;
constexpr int ldap_op_greater_or_equal = 4;
constexpr int ldap_op_less_or_equal = 5;
constexpr int ldap_op_present = 6;

// field and assertion, both already lower case, compared by the operator;
// order is the byte order of shared_string::less, numbers compare as text.
bool ldap_compare_value(int op, const shared_string& field, const shared_string& assertion);

// One filter element (tag and content) against one row. Unknown filter
// types are false and logged (level 3).
bool ldap_match_filter(const ldap_view& view, int tag, const shared_string& content,
                       const ldap_search_candidate& candidate);
// One substrings item: only the first substring counts.
bool ldap_substring(const ldap_view& view, const shared_string& content, const ldap_search_candidate& candidate);
// The row's filter value of the attribute compared with the assertion.
bool ldap_match_attribute(const ldap_view& view, int op, const shared_string& name, const shared_string& assertion,
                          const ldap_search_candidate& candidate);

// Given and family part of an extension (kind 0, by account) and of an
// address-book row: the family column, or the given column in its place
// (the given part then empty).
void extension_name_parts(int32_t account, shared_string& given, shared_string& family);
void adrbook_name_parts(int32_t row, shared_string& given, shared_string& family);
// The display name of the row in the view's format.
shared_string format_display_name(const ldap_view& view, const ldap_search_candidate& candidate);

// The value an entry carries for the attribute (lower-case name); empty
// when the entry lacks it.
shared_string ldap_entry_value(const ldap_view& view, const shared_string& lower_name,
                               const ldap_search_candidate& candidate);

// The address of the first part of a semicolon list that parses as an
// e-mail address; empty when none does.
shared_string first_email_address(const shared_string& text);

// The filter written as text for log lines ("cn=ann", "(&(cn=a*)(sn=b*))").
shared_string ldap_filter_text(int tag, const shared_string& content);

} // namespace pbx
