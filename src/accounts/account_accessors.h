#pragma once
// The accessors of accounts and domains: which account a name or address
// means, an account's domain, names, display name, SIP URI and address,
// caller-id number and type, and which accounts match a column value.
//
// An account is one row of "users" (its id is the row id) with its names in
// "user_alias" and its type-specific settings in the row "users.id" of the
// table named by "users.type". Domains are rows of "domains" with their names
// in "domain_alias"; the alias "localhost" marks the default domain.
//
// Plain, stateless reads of the tables with fixed fallbacks: nothing here
// logs, and lookups that find nothing answer 0, {0, 0}, false or empty
// text. The one write is account_domain filling an empty "users.domain".
// Control half, under ctrl_run_mutex, like every use of the tables.
#include <cstdint>

#include "core/resultset.h"
#include "core/shared_string.h"

namespace pbx {

class name_addr;

// The system setting with the default order of first and family name.
constexpr int setting_nameformat = 245;

// An account with the alias row that named it.
struct account_alias {
    int32_t account = 0;
    int32_t alias = 0;
};

// ---- lookups by name ----

// The domain of the alias with the lower-case form of name; else the domain
// of the alias "localhost"; 0 for an empty name or when neither exists.
int32_t find_domain(const shared_string& name);
// The enabled account with the lower-case form of name among the domain's
// aliases; 0 otherwise.
int32_t find_account(int32_t domain, const shared_string& name);
// find_account of the part before the first "@" in the domain find_domain
// gives for the part behind it; 0 for a text without "@".
int32_t find_account_by_address(const shared_string& address);
// The enabled account with exactly this name (no lower-casing) in the
// domain, with its alias row.
account_alias find_alias_in_domain(int32_t domain, const shared_string& name);
// The first alias row with exactly this name in any domain, when its account
// is enabled.
account_alias find_alias_by_name(const shared_string& name);
// True when the caller is neither an account of the domain nor a telephone
// number: the URI's number holds something other than digits (a leading "+"
// allowed) or is shorter than three characters.
bool is_anonymous_caller(int32_t domain, const name_addr& caller);

// ---- names and addresses of an account ----

// The primary alias name; empty when the account does not exist.
shared_string account_name(int32_t account);
// "users.domain"; when that is empty, the primary alias's domain, which is
// then stored into the row (and its file) so that the next call reads it.
int32_t account_domain(int32_t account);
shared_string domain_name(int32_t domain);
// Primary alias name "@" the name of its domain. The last addresses made
// are kept with the change numbers of "users", "user_alias" and "domains"
// and given again while none of the three changed.
shared_string account_address(int32_t account);
// "sip:" primary alias name "@" domain name, escaped as URIs are.
shared_string account_uri(int32_t account);
// The display name and account_uri as a From or Contact value is written.
shared_string account_name_addr(int32_t account);
// "<sip:" user "@" domain name ">".
shared_string angle_address(int32_t domain, const shared_string& user);
// Extensions: first and family name in the order of the domain's
// "display_format" (else the setting "nameformat"), else the primary alias
// name. Other types: their display column (a CO line: its trunk's name).
shared_string account_display_name(int32_t account);
// The "display" texts of the account's aliases, the primary one first, the
// others in row order, separated by blanks.
shared_string account_alias_list(int32_t account);
// The number of the name-address's URI: the host of a "tel" URI, else the
// user.
shared_string name_addr_user(const shared_string& name_addr_text);
// The caller as recording data shows it: the local form of the number when
// the URI says "user=phone" or its host is a name of the domain, else
// number "@" the domain's name.
shared_string caller_address_text(int32_t domain, const shared_string& name_addr_text);
// The account's caller-id number: from the agent group an extension's
// "acdani" names, else its own "ani", else its domain's.
shared_string account_ani(int32_t account);
// The first blank-separated piece of the list that is not empty and holds
// no ":", as the domain's normal form of a typed number; empty when none.
shared_string select_ani_from_list(int32_t domain, const shared_string& list);

// ---- types: true when the account exists with this "users.type" ----

bool is_extension(int32_t account);
bool is_acd(int32_t account);
bool is_orbit(int32_t account);
bool is_hunt(int32_t account);
bool is_hoot(int32_t account);
bool is_ivrnode(int32_t account);
bool is_srvflag(int32_t account);
bool is_attendant(int32_t account);
bool is_conference(int32_t account);

// ---- searches, without disabled accounts ----

resultset find_users(const shared_string& column, const shared_string& value);
resultset search_users(const shared_string& column1, const shared_string& value1, const shared_string& column2,
                       const shared_string& value2);

// ---- checks and counts ----

// Lower-case letters, digits, "." and "-"; starts with a letter or digit;
// no "..", no "-" at the end or next to a ".". A trailing "." is allowed.
bool is_valid_domain_name(const shared_string& name);
// "+" and digits, or lower-case letters, digits and "_+-.".
bool is_valid_account_name(const shared_string& name);
// Rows of "legs" of the account.
int32_t account_leg_count(int32_t account);
// Legs of the account that are inbound, or connected, on hold or holding:
// a ringing inbound leg counts, a ringing outbound one does not.
int32_t account_active_calls(int32_t account);

} // namespace pbx
