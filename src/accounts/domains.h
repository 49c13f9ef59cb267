#pragma once
// Domains: creation with their defaults, their names, and deletion with
// everything that belongs to them; the dial plans of the web forms; small
// helpers of the account editors.
//
// A domain is one row of "domains" (its settings and star codes) and one or
// more rows of "domain_alias", one per host name (lower case). The primary
// name is "domains.name" and also the name of one of its alias rows.
// Whenever the set of domains or their names changes, the server half gets
// the new domain list (bus message 45).
//
// The operations that validate answer short words; nothing is written when
// the answer is not "ok". Control half, under ctrl_run_mutex.
#include <cstdint>
#include <map>

#include "core/shared_string.h"
#include "core/string_lists.h"
#include "core/text_utils.h"

namespace pbx {

struct web_session;

// The 57 star codes of a new domain, in the order they are set.
struct default_star_code {
    const char* code;
    const char* column;
};
extern const default_star_code default_star_code_table[57];

// Creates a domain under the names (lower-cased): "empty" for an empty list,
// "name" when a name is no valid domain name, "exists" when another domain
// carries a name already, else "ok" (the new domain is find_domain of any
// of the names). The new row gets the star codes and the defaults
// (provisioning user "admin" with a random password and PIN, mailbox
// defaults, park orbits "*"); the server half gets the domain list and the
// certificate hook the names.
shared_string create_domain(const string_vector& names);

// Replaces the domain's names by the list (lower-cased; the first becomes
// the primary name): "empty", "invalid" (a name that is no domain name or
// that another domain carries; nothing changes), or "ok". On "ok" the
// server half gets the domain list and the domain's trunks their new names.
shared_string set_domain_aliases(int32_t domain, const string_vector& names);

// Removes one name. When the primary name goes, the lowest remaining alias
// row gives the new primary name; the last name deletes the domain. The
// server half gets the domain list in every case.
void delete_domain_alias(int32_t alias);

// Deletes the domain and everything that belongs to it: accounts, dial
// plans, trunks (and the names other domains bound to them), registrations,
// address book, administrators, call and recording records, recordings,
// music on hold, audio files, images, web pages, button templates, its log,
// web logins, then its rows; the server half gets the trunks' removal and
// the domain list.
void delete_domain(int32_t domain);

// Sets the 57 star codes of default_star_code_table and writes the row.
void default_star_codes(int32_t domain);

// init_trunk for every trunk of the domain, in ascending id order.
void reinit_domain_trunks(int32_t domain);

// Adds the names of the domain's "user_alias" rows that begin with "+".
void domain_global_numbers(int32_t domain, string_set& out);

// True when the sizes differ or an element of a is missing from b.
bool maps_differ(const string_set& a, const string_set& b);

// True for exactly one of the account type names (table names).
bool is_account_type(const shared_string& type);

// Whether the text names, by its decimal id, a dial plan the domain's
// accounts and trunks may use: one of the domain's own or a global one
// ("global" "true"). An id that is not written as plain decimal digits, or
// names no row, never does.
bool dial_plan_of_domain(const shared_string& plan, int32_t domain);
// Whether the text names, by its decimal id, a location of the domain.
bool location_of_domain(const shared_string& location, int32_t domain);

// The form action "adddialplan": adds a plan of the (trimmed) name to the
// session's "domain". A name that is empty or holds a character other than
// ASCII letters, digits and " -_+./&" sets "dom_name"; a name the domain
// has already sets "dom_exists"; both set "name" to the name.
void add_dial_plan(web_session& session, const shared_string& name);

// Removes the plan's entries, then the plan; removes one entry. The ids are
// bare row ids: callers check that the plan belongs to their domain.
void delete_dial_plan(int32_t plan);
void delete_dial_plan_entry(int32_t entry);

// "<tr>" value "</tr>" CR LF for every entry in key order.
shared_string html_table_row(const std::map<shared_string, shared_string>& cells);

} // namespace pbx
