#pragma once
// Accounts created or changed from a pasted table: a header line naming
// columns, then one line per account. The separator (",", tab or ";") is
// chosen once for the text (detect_csv_separator); lines and fields are
// taken with split_lines and split_csv_line, so quoted fields may hold the
// separator or line breaks.
//
// Columns with a meaning of their own: "type" (the account type, also the
// table of its type row; required), "alias" (blank-separated names, the
// first the primary; required), "dial_plan" (a plan's name, stored as the
// id of the domain's plan of that name, else of a global one, else "0") and
// "sani" (the SMS number map is rebuilt after it is written). Any other
// name is a column of "users" first, else of the type's table, else
// ignored. "id", "type", "domain" and "alias" of "users" are never written
// from the text, and each column must be writable by the session's level
// (account_column_writable).
//
// Both work in the domain of the session variable "domain" and go on line
// by line: a bad line is skipped, nothing an earlier line wrote is undone.
//
// Control half, under ctrl_run_mutex.
#include "core/shared_string.h"

namespace pbx {

struct web_session;

// One account per line through create_user_json (the session's variables
// report the outcome). Header names are trimmed of blanks, tabs and line
// ends. Extensions get a fresh "epid" (an "epid" column overwrites it) and
// their type columns are written through set_account_setting.
void create_account_from_form(const shared_string& csv, web_session& session);

// Each alias of a line names an existing account of the domain to change;
// header names are used untrimmed. An unknown alias logs "Account %s not
// found in domain %s for the update" and an account of another type than
// the line's "Account %s is not of type %s" (APP 5); the line's other
// aliases are still processed. Type columns go straight into the
// account's type row.
void update_account_from_form(const shared_string& csv, web_session& session);

} // namespace pbx
