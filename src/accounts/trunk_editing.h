#pragma once
// The editors of trunk rows and the trunk form's values.
//
// add_trunk (the web form action "addtrunk") and create_trunk (the SOAP
// operation CreateTrunk) add a trunk or change one from the fields of a
// form; apply_trunk_settings applies the trunk page's settings text (lines
// of "key: value"); trunk_form_values copies a trunk into the session's
// variables for the form. The editors write 78 of a trunk's columns, never
// "domain" (but when adding), "uuid", "status", "minor", "staadr",
// "contact_hdr" or "teams".
//
// The two form editors set the columns unsaved and save the row once with
// the notify flag, so the trunks' change hook posts the trunk once; each
// line of a settings text is saved (and posted) on its own.
//
// The session's variable "domain" names the domain the session works on.
// A trunk id given by a web form must name a trunk of that domain, and a
// global trunk is changed only by a system administrator; anything else is
// logged "Could not save trunk because it affects another domain" and
// changes or shows nothing.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "accounts/neighbours.h"
#include "core/shared_string.h"

namespace pbx {

struct web_session;

// One of the 78 columns the editors write, with the names under which the
// web form, the form variables, CreateTrunk and the settings text carry it.
// A null name means "none" (the column is not carried there).
struct trunk_column {
    const char* column;
    const char* web_field;
    const char* form_variable;
    const char* soap_parameter;
    const char* settings_key; // lower case
};

// The 78 editable columns in the table's column order.
extern const trunk_column trunk_columns[78];

// The name rule of trunks: not empty, and only ASCII letters and digits,
// blanks and "-_+./&".
bool is_valid_trunk_name(const shared_string& name);

// The web form's post: a new trunk when the field "trunk" is empty (the
// field then receives the new id), else the change of that trunk. Reports
// through the session variables "dom_name" with "tname" (invalid name) and
// "dom_exists" with "name" (the name is taken in the domain).
void add_trunk(web_session& session, form_fields& form);

// CreateTrunk: the same from the request's parameters, where an absent
// parameter empties its column and "use_epid" is never touched. The trunk
// id, or 0 when the name was rejected ("dom_name" or "dom_exists" with
// "name").
int32_t create_trunk(web_session& session, form_fields& parameters);

// Applies the settings text to the trunk, a line at a time, then hands the
// "colines" and "dialogpermission" values to the dial plans' CO-line upkeep
// (empty when the text has no such lines). A trunk without row is left
// alone.
void apply_trunk_settings(int32_t trunk, const shared_string& text, web_session& session);

// Sets the session's "trunk" to the text and the form variable of every
// shown column of that trunk (never the registration password).
void trunk_form_values(web_session& session, const shared_string& trunk);

// Writes the form field's value to the column when the field is present,
// else the fallback when that is not empty; unsaved.
void set_trunk_column_from_form(int32_t trunk, const shared_string& column, const form_fields& form,
                                const shared_string& field, const shared_string& fallback);

// Key and value of one line of a settings text: the key is the text before
// the first ":" (colons at the start of the line skipped), trimmed of
// blanks, tabs, CR and LF and in ASCII lower case; the value is what
// follows the key and its colons, trimmed the same way.
void trunk_settings_line(const shared_string& line, shared_string& key, shared_string& value);

// The column that a settings-text key (lower case) sets; null for "colines",
// "dialogpermission" and unknown keys.
const trunk_column* trunk_settings_column(const shared_string& key);

} // namespace pbx
