#pragma once
// Which columns of an account a caller may write, by the caller's level
// over the account. The account's own user writes its personal settings
// only; administrators of its domain write its configuration too; only
// system administrators move an account (id, type, domain, primary alias)
// or change its prepaid credit. The user settings resource, the account
// form and the account import ask it for every column they write; the
// permission flags stay a matter of user_setting_allowed.
//
//     if (!account_column_writable(level, shared_string("users"), name))
//         continue; // skipped silently
//
// account_reference_allowed keeps what an account points at inside its
// domain, for every writer of those columns.
//
// Control half; it reads the tables' column lists and, for the references,
// their rows.
#include <array>
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The caller's level over the account: not an administrator of its domain
// (its own user, an agent-group manager), an administrator of its domain,
// or a system administrator.
enum class account_caller : uint8_t { user, domain_admin, system_admin };

// The account-row settings of the user settings document, in its order.
extern const std::array<const char*, 7> account_row_settings;
// The extension settings of the user settings document, in its order.
extern const std::array<const char*, 94> extension_settings;
// The ten fields of an account's location (the "locations" columns).
extern const std::array<const char*, 10> location_fields;
// The user settings names that start actions instead of naming columns.
extern const std::array<const char*, 5> user_setting_actions;

// Whether a caller of the level may write the column of the table ("users",
// "extensions", "locations", or the empty table for an action name) of an
// account:
// - system administrators: every column;
// - domain administrators: every column but users.id, type, domain, alias
//   and credit;
// - users: the account-row settings in "users"; the extension settings
//   other than the permission flags and the encrypted columns (the
//   credentials the user pages set) in "extensions"; the location fields in
//   "locations"; the action names; nothing else.
bool account_column_writable(account_caller level, const shared_string& table, const shared_string& column);

// Whether the value may stand in a "users" column that points at something
// of a domain, for an account of the domain, whoever writes it:
// - "dial_plan": a dial plan of the domain or a global one;
// - "location": a location of the domain;
// - "sani": an SMS number that no account of another domain holds (both
//   compared in their domains' normal form), since inbound messages go to
//   the account that holds the number.
// Any other column, an empty value and the value the account (0 for one
// not made yet) holds already pass. A refusal is logged in WEBSERVER at
// level 4: "Account <name>: <column> <value> is not of domain <name>".
bool account_reference_allowed(int32_t domain, int32_t account, const shared_string& column,
                               const shared_string& value);

} // namespace pbx
