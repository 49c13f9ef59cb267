#pragma once
// The system settings pages: their fields are named after the indexed
// system settings, and "save" writes each into its setting, with the rules
// for the main administrator's own login, the provisioning credentials and
// the list of system administrators. Control half, under ctrl_run_mutex.
#include <map>

#include "core/shared_string.h"

namespace pbx {

class http_request;
struct web_session;

// Writes every field of the form that names a setting (names compared
// without regard to case) into that setting, then saves the settings file
// once, changed or not. The main administrator's login name (pw_user) and
// password (pw_pass, stored as its lower-case MD5 hex digest once
// password_strength passes it; "Admininistrator password changed from %s"
// with the session's "ip" at APP 0) are taken from the main administrator
// (type 0) only: a further system administrator's fields for them are
// ignored. An empty pw_user and an empty field of a provisioning password
// (provpass...) keep the stored value. With the field "save_admin" from the
// main administrator the list of system administrators is replaced
// (save_system_admins).
void save_admin_settings(const std::map<shared_string, shared_string>& form, web_session& session);

// Replaces the system administrators (the "admins" rows without domain) by
// the rows admin_name0, admin_pass0, admin_email0, admin_phone0, admin_adr0,
// admin_name1, ... of the form, each value trimmed of blanks, tabs, CR and
// LF. Rows without a name are skipped; of rows with the same name the last
// counts (names differing in case are two administrators). An empty
// password keeps the stored password of that administrator; a new name
// without a password is not created ("System administrator %s not
// created: no password", WEBSERVER 3). The new rows are created in byte
// order of the names.
void save_system_admins(const std::map<shared_string, shared_string>& form);

// The form action "save".
void save_action(http_request& request);

} // namespace pbx
