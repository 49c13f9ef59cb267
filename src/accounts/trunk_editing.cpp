/*
 * Moves trunk settings between the rows of the "trunks" table and four outside forms: web form
 * fields, CreateTrunk parameters, lines of settings text and session variables. One table,
 * trunk_columns, names each column in all of these forms, and the loops over it do most of the
 * copying. The two functions that can create a trunk take the same path: check the name, look for
 * a duplicate in the session's domain, create or pick the row, fill its columns, write it. They
 * report a refused name or a duplicate through session variables, which they clear at the start of
 * the next attempt.
 */
#include "accounts/trunk_editing.h"

#include "accounts/account_accessors.h"
#include "accounts/change_log.h"
#include "accounts/trunks.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "db/schema.h"

namespace pbx {

// For a column that goes by its own name everywhere except in the settings text, where only the
// key differs.
#define TRUNK_COLUMN(column, key) {column, column, column, column, key}

// Each row gives the column, its web form field, its form variable, its CreateTrunk parameter and
// its settings key, in this order. A null pointer takes the column out of that one path. The bound
// has to match the number of rows: with too few, the array would end in null names that the loops
// would use as columns. A new column added here is picked up by all the loops. Settings keys must
// be lower case, because trunk_settings_line lowers the key it reads and the lookup is exact.
const trunk_column trunk_columns[78] = {
    {"name", "name", "tname", "name", "tname"},
    TRUNK_COLUMN("type", "type"),
    TRUNK_COLUMN("code", "code"),
    TRUNK_COLUMN("dir", "direction"),
    TRUNK_COLUMN("dis", "disabled"),
    {"global", "reg_global", "reg_global", "global", "global"},
    TRUNK_COLUMN("reg_display", "display"),
    TRUNK_COLUMN("reg_account", "regaccount"),
    TRUNK_COLUMN("reg_registrar", "regregistrar"),
    TRUNK_COLUMN("wrtc_dest_name", "wrtcdestname"),
    TRUNK_COLUMN("wrtc_dest_number", "wrtcdestnumber"),
    TRUNK_COLUMN("reg_keep", "regkeep"),
    TRUNK_COLUMN("reg_user", "reguser"),
    // The password is never put into the form's variables.
    {"reg_pass", "reg_pass", nullptr, "reg_pass", "regpass"},
    TRUNK_COLUMN("require", "require"),
    TRUNK_COLUMN("icid", "icid"),
    TRUNK_COLUMN("bcp", "blockcidprefix"),
    TRUNK_COLUMN("outbound_proxy", "outboundproxy"),
    TRUNK_COLUMN("remote_party", "ani"),
    TRUNK_COLUMN("dial_extension", "dialextension"),
    TRUNK_COLUMN("trusted", "trusted"),
    TRUNK_COLUMN("redirect", "acceptredirect"),
    TRUNK_COLUMN("rfcrtp", "rfcrtp"),
    TRUNK_COLUMN("behind_nat", "behind_nat"),
    TRUNK_COLUMN("rtcpxr", "rtcpxr"),
    TRUNK_COLUMN("use_sdes", "usesdes"),
    TRUNK_COLUMN("use_uuid", "useuuid"),
    TRUNK_COLUMN("pidflo", "pidflo"),
    TRUNK_COLUMN("reregister_dns", "reregisterdns"),
    TRUNK_COLUMN("use_history", "usehistory"),
    TRUNK_COLUMN("ring180", "ring180"),
    TRUNK_COLUMN("t38_enabled", "t38enabled"),
    TRUNK_COLUMN("earlymedia", "earlymedia"),
    TRUNK_COLUMN("failover", "failover"),
    TRUNK_COLUMN("glob", "glob"),
    TRUNK_COLUMN("country_code", "countrycode"),
    TRUNK_COLUMN("area_code", "areacode"),
    TRUNK_COLUMN("request_timeout", "requesttimeout"),
    TRUNK_COLUMN("codecs", "codecs"),
    TRUNK_COLUMN("codec_lock", "codeclock"),
    TRUNK_COLUMN("codec_count", "codeccount"),
    TRUNK_COLUMN("pcap", "pcap"),
    TRUNK_COLUMN("expires", "expires"),
    TRUNK_COLUMN("fraction", "fraction"),
    TRUNK_COLUMN("minimum", "minimum"),
    TRUNK_COLUMN("send_email", "sendemail"),
    TRUNK_COLUMN("from_user", "fromuser"),
    TRUNK_COLUMN("from_source", "fromsource"),
    TRUNK_COLUMN("tel", "tel"),
    TRUNK_COLUMN("analog", "analog"),
    TRUNK_COLUMN("rtp_begin", "rtpbegin"),
    TRUNK_COLUMN("rtp_end", "rtpend"),
    TRUNK_COLUMN("sip_port", "sipport"),
    TRUNK_COLUMN("prack", "prack"),
    TRUNK_COLUMN("ice", "ice"),
    // CreateTrunk leaves it as it is.
    {"use_epid", "use_epid", "use_epid", nullptr, "useepid"},
    TRUNK_COLUMN("dtmf", "transcodedtmf"),
    TRUNK_COLUMN("aadr", "associatedaddresses"),
    TRUNK_COLUMN("interoffice", "interoffice"),
    TRUNK_COLUMN("dialplan", "dialplan"),
    TRUNK_COLUMN("dtmf_mode", "dtmfmode"),
    TRUNK_COLUMN("hru", "headerrequesturi"),
    TRUNK_COLUMN("hf", "headerfrom"),
    TRUNK_COLUMN("ht", "headerto"),
    TRUNK_COLUMN("hpai", "headerpai"),
    TRUNK_COLUMN("hppi", "headerppi"),
    TRUNK_COLUMN("hrpi", "headerrpi"),
    TRUNK_COLUMN("hpr", "headerprivacy"),
    TRUNK_COLUMN("hcv", "headerrpicharging"),
    TRUNK_COLUMN("ignore_18x_sdp", "ignore18xsdp"),
    TRUNK_COLUMN("cid_update", "cidupdate"),
    TRUNK_COLUMN("user_defined_hdr", "userhdr"),
    TRUNK_COLUMN("hd", "diversion"),
    TRUNK_COLUMN("cobusy", "cobusy"),
    TRUNK_COLUMN("codest", "codest"),
    TRUNK_COLUMN("prefix", "prefix"),
    {"ani_regular", "regular_ani_rules", "ani_regular", "ani_regular", "regularanirules"},
    {"ani_emergency", "emergency_ani_rules", "ani_emergency", "ani_emergency", "emergencyanirules"},
};

#undef TRUNK_COLUMN

namespace {

// Shared strings built once, so that the functions below don't make a new one from a literal at
// each use.
struct trunk_editing_names_type {
    shared_string name{"name"};
    shared_string tname{"tname"};
    shared_string trunk{"trunk"};
    shared_string type{"type"};
    shared_string domain{"domain"};
    shared_string uuid{"uuid"};
    shared_string global{"global"};
    shared_string dom_exists{"dom_exists"};
    shared_string dom_name{"dom_name"};
    shared_string true_text{"true"};
    shared_string trim{" \t\r\n"};
    shared_string colines{"colines"};
    shared_string dialogpermission{"dialogpermission"};
    shared_string regpass{"regpass"};
    shared_string password_placeholder{"********"};
    shared_string request_uri{"{request-uri}"};
    shared_string trunk_placeholder{"{trunk}"};
};

// Built on the first call, which keeps it independent of the order in which static objects of
// other source files are initialised.
const trunk_editing_names_type& trunk_editing_names()
{
    static const trunk_editing_names_type n;
    return n;
}

// Columns that CreateTrunk stores only up to the first blank.
constexpr const char* first_word_columns[] = {
    "reg_account", "reg_registrar", "wrtc_dest_name", "wrtc_dest_number", "reg_keep", "reg_user", "icid",
    "outbound_proxy",
};

bool first_word_only(const char* column)
{
    for (const char* c : first_word_columns)
        if (shared_string(column).equals(c))
            return true;
    return false;
}

// What an absent web form field writes; null for "leave it".
const char* absent_default(const char* column)
{
    // Only add_trunk asks for these. They apply when the field is absent from the form; a field
    // that is sent empty stores the empty text instead.
    const shared_string c(column);
    if (c.equals("hru") || c.equals("ht"))
        return "{request-uri}";
    if (c.equals("hf"))
        return "{trunk}";
    return nullptr;
}

bool system_administrator(const web_session& session)
{
    const int type = accounts_neighbours.session_type(session);
    return type == 0 || type == 1;
}

// A trunk id from a web form may name only a trunk of the session's domain,
// and only a system administrator changes a global trunk. Refusals are
// logged; true when the trunk may be used.
bool trunk_of_session(const web_session& session, int32_t trunk, bool changing)
{
    // With changing false, a global trunk of the own domain passes for every session type, so it
    // can be shown to users who may not edit it.
    const trunk_editing_names_type& n = trunk_editing_names();
    const shared_string domain = accounts_neighbours.session_variable(session, n.domain);
    table& trunks = tables::trunks;
    // The row's existence is tested before its column is read. An empty session domain is refused
    // explicitly, since it would otherwise equal the empty domain column of a trunk that has none.
    bool allowed = trunks.exists(trunk) && !domain.empty() && trunks.get(trunk, n.domain).equals(domain);
    if (allowed && changing && trunks.get(trunk, n.global).equals(n.true_text) && !system_administrator(session))
        allowed = false;
    if (!allowed)
        log_change(domain.to_int(), log_category_webserver, 2,
                   [] { return shared_string("Could not save trunk because it affects another domain"); });
    return allowed;
}

shared_string form_value(const form_fields& form, const shared_string& field, bool& present)
{
    // Uses find rather than the index operator, which would insert an empty field and make an
    // absent one look present on the next lookup. The flag is what separates "sent empty" from
    // "not sent", as both return an empty string.
    const auto it = form.find(field);
    present = it != form.end();
    return present ? it->second : shared_string();
}

// "dom_exists" and "name" for the page, and the log line of the web form.
void report_duplicate(web_session& session, const shared_string& name, const shared_string& domain, bool log)
{
    const trunk_editing_names_type& n = trunk_editing_names();
    accounts_neighbours.set_session_variable(session, n.dom_exists, n.true_text);
    accounts_neighbours.set_session_variable(session, n.name, name);
    // The web form in add_trunk asks for the log line, create_trunk does not; the session
    // variables are set for both.
    if (!log)
        return;
    const int32_t d = domain.to_int();
    log_change(d, log_category_trunk, 7, [&] {
        shared_string text;
        format_text(text, "Trunk %s in domain %s already exists", 2, format_arg_string(name),
                    format_arg_string(tables::domains.get(d, n.name)));
        return text;
    });
}

} // namespace

// Accepts ASCII letters, digits and seven other characters, so any byte of a multi-byte UTF-8
// character is refused: "A&B 1" passes, "a:b" fails. Both callers trim first, which makes a name
// of blanks alone empty and thus invalid, while blanks between words remain allowed.
bool is_valid_trunk_name(const shared_string& name)
{
    if (name.empty())
        return false;
    for (int i = 0; i < name.length(); ++i) {
        const char c = name.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        const bool other = c == ' ' || c == '-' || c == '_' || c == '+' || c == '.' || c == '/' || c == '&';
        if (!letter && !digit && !other)
            return false;
    }
    return true;
}

void set_trunk_column_from_form(int32_t trunk, const shared_string& column, const form_fields& form,
                                const shared_string& field, const shared_string& fallback)
{
    // Three outcomes: a field that was sent is stored, even when empty, which clears the column;
    // an absent field stores a non-empty fallback; an absent field with an empty fallback leaves
    // the column untouched.
    bool present = false;
    const shared_string value = form_value(form, field, present);
    if (present)
        tables::trunks.set(trunk, column, value, false, true);
    else if (!fallback.empty())
        tables::trunks.set(trunk, column, fallback, false, true);
}

void add_trunk(web_session& session, form_fields& form)
{
    const trunk_editing_names_type& n = trunk_editing_names();
    const account_neighbours& a = accounts_neighbours;
    // Removes the outcome of an earlier attempt, so that a flag found afterwards belongs to this
    // one.
    a.remove_session_variable(session, n.dom_exists);
    a.remove_session_variable(session, n.dom_name);

    bool present = false;
    const shared_string name = form_value(form, n.name, present).trim_set(n.trim);
    if (!is_valid_trunk_name(name)) {
        // The refused name goes into "tname", the same variable trunk_form_values fills from the
        // name column.
        a.set_session_variable(session, n.dom_name, n.true_text);
        a.set_session_variable(session, n.tname, name);
        return;
    }
    const shared_string given = form_value(form, n.trunk, present);
    const shared_string domain = a.session_variable(session, n.domain);
    table& trunks = tables::trunks;
    // Runs before the duplicate search and before any write, so a refused id changes nothing. An
    // empty id asks for a new trunk and has no row to check.
    if (!given.empty() && !trunk_of_session(session, given.to_int(), true))
        return;
    const int32_t existing = trunks.find2(n.domain, domain, n.name, name);

    int32_t trunk = 0;
    if (given.empty()) {
        if (existing != 0) {
            report_duplicate(session, name, domain, true);
            return;
        }
        trunk = trunks.create(false);
        if (trunk <= 0)
            return;
        // Called before the columns are filled, so a "dialplan" field sent with the form is stored
        // after it and has the last word.
        default_dial_plan(domain.to_int(), trunk);
        log_change(domain.to_int(), log_category_trunk, 7, [&] {
            bool given_type = false;
            shared_string text;
            format_text(text, "Adding new trunk %s (id=%d, type=%s) in domain %s", 4, format_arg_string(name),
                        format_arg_int(trunk), format_arg_string(form_value(form, n.type, given_type)),
                        format_arg_string(tables::domains.get(domain.to_int(), n.name)));
            return text;
        });
        // Hands the new id back through the caller's form. Passing the same form in again then
        // edits this trunk instead of being refused as a duplicate.
        form[n.trunk] = shared_string(trunk);
        // Set only at creation. The "uuid" column has no row in trunk_columns, so later edits
        // through the form or the settings text keep it.
        trunks.set(trunk, n.uuid, make_uuid(), false, true);
        trunks.set(trunk, n.domain, domain, false, true);
    } else {
        trunk = given.to_int();
        // A trunk may keep its own name. If "Main" belongs to trunk 7, saving trunk 7 as "Main"
        // finds existing = 7 and goes on, while renaming trunk 9 to "Main" is refused.
        if (existing != 0 && existing != trunk) {
            report_duplicate(session, name, domain, true);
            return;
        }
    }
    if (trunk == 0)
        return;

    trunks.set(trunk, n.name, name, false, true);
    for (const trunk_column& c : trunk_columns) {
        // The trimmed, checked name was stored just above; the loop would overwrite it with the
        // raw form value.
        if (n.name.equals(c.column))
            continue;
        // A null default becomes an empty fallback, which set_trunk_column_from_form takes as
        // "leave the column".
        const char* fallback = absent_default(c.column);
        set_trunk_column_from_form(trunk, c.column, form, c.web_field, fallback ? fallback : "");
    }
    // The sets above pass false as their fourth argument, and this one call follows when all
    // columns are filled. It must stay after the loop.
    trunks.write_row(trunk, true);
    // Clears the name that report_duplicate may have left behind in an earlier attempt.
    a.remove_session_variable(session, n.name);
}

// Follows add_trunk in its steps but returns the trunk's id, or 0 when the name is invalid or
// taken or no row could be created. It also treats the columns as a full set rather than a patch:
// a parameter that isn't sent empties its column.
int32_t create_trunk(web_session& session, form_fields& parameters)
{
    const trunk_editing_names_type& n = trunk_editing_names();
    const account_neighbours& a = accounts_neighbours;
    a.remove_session_variable(session, n.dom_exists);
    a.remove_session_variable(session, n.dom_name);

    bool present = false;
    const shared_string name = form_value(parameters, n.name, present).trim_set(n.trim);
    if (!is_valid_trunk_name(name)) {
        a.set_session_variable(session, n.dom_name, n.true_text);
        a.set_session_variable(session, n.name, name);
        return 0;
    }
    const shared_string given = form_value(parameters, n.trunk, present);
    const shared_string domain = a.session_variable(session, n.domain);
    table& trunks = tables::trunks;
    const int32_t existing = trunks.find2(n.domain, domain, n.name, name);

    int32_t trunk = 0;
    if (given.empty()) {
        if (existing != 0) {
            report_duplicate(session, name, domain, false);
            return 0;
        }
        trunk = trunks.create(false);
        if (trunk <= 0)
            return 0;
        default_dial_plan(domain.to_int(), trunk);
        // Lets the caller find the new id in its parameters as well as in the return value.
        parameters[n.trunk] = shared_string(trunk);
        trunks.set(trunk, n.uuid, make_uuid(), false, true);
    } else {
        trunk = given.to_int();
        if (existing != 0 && existing != trunk) {
            report_duplicate(session, name, domain, false);
            return 0;
        }
    }
    if (trunk == 0)
        return 0;

    trunks.set(trunk, n.name, name, false, true);
    trunks.set(trunk, n.domain, domain, false, true);
    for (const trunk_column& c : trunk_columns) {
        if (c.soap_parameter == nullptr || n.name.equals(c.column))
            continue;
        // The present flag is not looked at here: a missing parameter yields an empty string,
        // which is stored like any other value. A caller that updates a trunk therefore has to
        // send every value it wants to keep, apart from columns without a parameter.
        shared_string value = form_value(parameters, c.soap_parameter, present);
        if (first_word_only(c.column))
            value = value.field(0, ' ');
        trunks.set(trunk, c.column, value, false, true);
    }
    trunks.write_row(trunk, true);
    a.remove_session_variable(session, n.name);
    return trunk;
}

// Splits at the first colon after any leading ones. "::RegUser: 1001" loses its two leading
// colons, then splits at position 7 into the key "reguser" and the value "1001". Only the key is
// lowered. A line without a further colon is all key with an empty value.
void trunk_settings_line(const shared_string& line, shared_string& key, shared_string& value)
{
    const trunk_editing_names_type& n = trunk_editing_names();
    int start = 0;
    while (line.at(start) == ':' && start < line.length())
        ++start;
    const shared_string rest = line.substr_from(start);
    const int colon = rest.find(":");
    if (colon < 0) {
        key = rest.trim_set(n.trim).to_lower();
        value = shared_string();
        return;
    }
    key = rest.left(colon).trim_set(n.trim).to_lower();
    int after = colon;
    // Skips a run of colons directly after the key, but later ones stay in the value:
    // "outboundproxy::sip:host" gives "sip:host".
    while (after < rest.length() && rest.at(after) == ':')
        ++after;
    value = rest.substr_from(after).trim_set(n.trim);
}

// Returns a pointer into the static table, valid for the whole run, or null for an unknown key.
// The match is exact, so the key must already be trimmed and lowered, as trunk_settings_line
// leaves it.
const trunk_column* trunk_settings_column(const shared_string& key)
{
    for (const trunk_column& c : trunk_columns)
        if (key.equals(c.settings_key))
            return &c;
    return nullptr;
}

// Works as a patch: a column whose key doesn't occur in the text keeps its value, an unknown key
// is ignored, and when a key occurs twice the later line wins.
void apply_trunk_settings(int32_t trunk, const shared_string& text, web_session& session)
{
    const trunk_editing_names_type& n = trunk_editing_names();
    table& trunks = tables::trunks;
    if (!trunks.exists(trunk))
        return;
    // A working copy, because next_line takes each line off the front and the loop ends once
    // nothing is left.
    shared_string rest = text;
    shared_string colines, dialog_permission;
    while (!rest.empty()) {
        const shared_string line = rest.next_line();
        shared_string key, value;
        trunk_settings_line(line, key, value);
        // An empty key comes from a blank line or from one where only blanks precede the first
        // colon. A line starting with "#" is skipped even if it holds a colon, since the mark is
        // then the first byte of the key.
        if (key.empty() || key.at(0) == '#')
            continue;
        // This key and the next name no trunk column. Their values are collected and handed on
        // together after the loop, so their order in the text doesn't matter.
        if (key.equals(n.colines)) {
            colines = value;
            continue;
        }
        if (key.equals(n.dialogpermission)) {
            dialog_permission = value;
            continue;
        }
        // The page shows a stored password as this placeholder and sends it
        // back unchanged.
        if (key.equals(n.regpass) && value.equals(n.password_placeholder))
            continue;
        if (const trunk_column* c = trunk_settings_column(key))
            trunks.set(trunk, c->column, value, true, true);
    }
    // Called even when neither key occurred; both values are then empty strings.
    accounts_neighbours.update_colines(trunk, colines, dialog_permission, session);
}

void trunk_form_values(web_session& session, const shared_string& trunk)
{
    const trunk_editing_names_type& n = trunk_editing_names();
    const int32_t id = trunk.to_int();
    // An empty id skips the check and still runs the loop below, so the variables of a trunk shown
    // earlier are overwritten. A refused id returns before any variable is touched.
    if (!trunk.empty() && !trunk_of_session(session, id, false))
        return;
    const account_neighbours& a = accounts_neighbours;
    a.set_session_variable(session, n.trunk, trunk);
    table& trunks = tables::trunks;
    for (const trunk_column& c : trunk_columns)
        if (c.form_variable != nullptr)
            a.set_session_variable(session, c.form_variable, trunks.get(id, c.column));
}

} // namespace pbx
