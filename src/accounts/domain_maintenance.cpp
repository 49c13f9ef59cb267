/*
 * Rewrites stored numbers, log levels and weak credentials for one domain, and handles the CDR
 * text file, the music-on-hold form values and the wiper rows. The normalising helpers walk rows
 * by their "domain" column and derive the stored form again from the typed one, so a second run
 * starts from the same input. Trunks come last because their number lists depend on the alias
 * names written before. Account values go through the account getter and setter, so the setter's
 * side effects apply, while aliases, address book and wipers are handled directly on their tables.
 */
#include "accounts/domain_maintenance.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "accounts/change_log.h"
#include "accounts/data_files.h"
#include "accounts/neighbours.h"
#include "accounts/password_rules.h"
#include "accounts/trunks.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/upgrade.h"
#include "plat/file_system.h"
#include "sip/packet_log.h"

namespace pbx {

// The order here is the column order of the header line. The array bound is fixed at 19: with
// fewer entries the rest would be null pointers, which append_cdr_file_line would then add to its
// text.
const char* const cdr_header_names[19] = {
    "domain", "primary_cid", "call_id", "from",  "to",     "dir",    "type",  "start",   "connect",  "end",
    "trunk",  "local",       "remote",  "recloc", "cmc",   "ipadr",  "cqdr",  "ivr_ext", "ivr_user",
};

namespace {

struct domain_maintenance_names_type {
    shared_string domain{"domain"};
    shared_string name{"name"};
    shared_string display{"display"};
    shared_string type{"type"};
    shared_string extensions{"extensions"};
    shared_string cell_dis{"cell_dis"};
    shared_string cell_in{"cell_in"};
    shared_string password{"password"};
    shared_string web_pass{"web_pass"};
    shared_string mb_pin{"mb_pin"};
    shared_string file{"file"};
    shared_string context{"context"};
    shared_string record{"record"};
    shared_string length{"length"};
    // Unlike its neighbours this is no column or value name but the set of characters stripped
    // from both ends of a CDR path.
    shared_string trim{" \t\r\n"};
    shared_string moh_id{"moh_id"};
    shared_string moh_name{"moh_name"};
    shared_string moh_type{"moh_type"};
    shared_string moh_file{"moh_file"};
    shared_string moh_domain{"moh_domain"};
};

// The names are built on the first call, so they do not depend on the order in which static
// objects of other source files are initialised.
const domain_maintenance_names_type& domain_maintenance_names()
{
    static const domain_maintenance_names_type n;
    return n;
}

// The log categories a log-level text may set, by name.
struct category_name {
    const char* name;
    int category;
};

// The numbers are the category indexes handed to log_set_domain_level. They skip from 14 to 16, so
// an entry's position in the table must not be used in place of its number.
constexpr category_name category_names[] = {
    {"general", 0}, {"sip", 1},   {"media", 2},      {"app", 3},   {"email", 4}, {"webserver", 5},
    {"register", 6}, {"snmp", 7}, {"trunk", 8},      {"soap", 9},  {"tftp", 10}, {"webclient", 11},
    {"pstn", 12},    {"tls", 13}, {"ldap", 14},      {"config", 16},
};

// The typed numbers of an address-book entry and the normal forms made
// from them.
struct adrbook_number {
    const char* typed;
    const char* normal;
};

// Each pair names the column that is read and the column that receives the normalised result. The
// typed column is never overwritten, which lets a later change of country or area code start again
// from what the user entered.
constexpr adrbook_number adrbook_numbers[] = {
    {"display_number", "number"},
    {"display_mobile", "mobile"},
    {"display_fax", "fax"},
};

void normalize_aliases(int32_t domain)
{
    const domain_maintenance_names_type& n = domain_maintenance_names();
    table& aliases = tables::user_alias;
    const resultset rows = aliases.list(n.domain, shared_string(domain));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        const int32_t row = *it;
        const shared_string display = aliases.get(row, n.display);
        const shared_string normal = db_neighbours.normalize_phone_number(domain, display);
        // A "+" number is unique in the whole system: one that some alias
        // holds already is not taken a second time.
        if (normal.at(0) == '+' && aliases.find(n.name, normal) != 0)
            continue;
        // An empty normal form leaves the old name in place, so an alias whose display yields no
        // number keeps working under its present name.
        if (!normal.empty() && !normal.equals(aliases.get(row, n.name)))
            aliases.set(row, n.name, normal, false, false);
        if (display.empty() && !normal.empty())
            aliases.set(row, n.display, normal, false, false);
        aliases.write_row(row, false);
    }
}

void normalize_address_book(int32_t domain)
{
    table& book = tables::adrbook;
    const resultset rows = book.list(domain_maintenance_names().domain, shared_string(domain));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        for (const adrbook_number& number : adrbook_numbers) {
            // The three numbers are handled independently: an entry with only a mobile number gets
            // "mobile" rewritten, while "number" and "fax" stay as they are.
            const shared_string normal = db_neighbours.normalize_phone_number(domain, book.get(*it, number.typed));
            if (!normal.empty() && !normal.equals(book.get(*it, number.normal)))
                book.set(*it, number.normal, normal, false, false);
        }
        book.write_row(*it, false);
    }
}

// Writing the cell-phone lists again rebuilds the extension's "cells"
// rows with the domain's present normal form.
void rebuild_extension_cells(int32_t domain)
{
    const domain_maintenance_names_type& n = domain_maintenance_names();
    table& users = tables::users;
    const resultset rows = users.list(n.domain, shared_string(domain));
    for (resultset::iterator it = rows.begin(); *it > 0; it.next()) {
        if (!users.get(*it, n.type).equals(n.extensions))
            continue;
        // The value written is the one just read. The call matters for what the setter does
        // besides storing, so it must not be dropped as redundant.
        for (const shared_string* column : {&n.cell_dis, &n.cell_in}) {
            const shared_string value = get_account_setting(*it, *column);
            if (!value.empty())
                set_account_setting(*it, *column, value);
        }
    }
}

} // namespace

void normalize_domain_numbers(int32_t domain, bool reinit_trunks)
{
    // Zero and negative ids name no domain, and without this test they would still be used as a
    // lookup value in the tables below.
    if (domain <= 0)
        return;
    normalize_aliases(domain);
    normalize_address_book(domain);
    rebuild_extension_cells(domain);
    if (!reinit_trunks)
        return;
    const resultset trunks = tables::trunks.list(domain_maintenance_names().domain, shared_string(domain));
    for (resultset::iterator it = trunks.begin(); *it > 0; it.next())
        init_trunk(*it);
}

void set_domain_log_levels(int32_t domain, const shared_string& text)
{
    const domain_maintenance_names_type& n = domain_maintenance_names();
    for (const shared_string& entry : split_list(text, ' ')) {
        // For "sip=7" the sign is at index 3, giving the name "sip" and the value "7". An entry
        // without a sign is all name and has an empty value.
        const int equals = entry.find("=");
        const shared_string name = equals < 0 ? entry : entry.left(equals);
        const shared_string value = equals < 0 ? shared_string() : entry.substr_from(equals + 1);
        if (name.equals(n.length)) {
            // A negative count would make the domain's log unbounded.
            int length = value.to_int();
            // With the limit of 500, "length=900" stores 500 and "length=-3" stores 0.
            if (length > domain_log_length_limit)
                length = domain_log_length_limit;
            if (length < 0)
                length = 0;
            log_domain_store(domain).max_count.store(length);
            continue;
        }
        for (const category_name& c : category_names)
            if (name.equals(c.name)) {
                log_set_domain_level(domain, c.category, value);
                break;
            }
    }
    erase_sip_log_filter(domain);
    db_neighbours.post_sip_filter(domain, text);
}

void secure_extension(int32_t account, const web_session& session)
{
    const domain_maintenance_names_type& n = domain_maintenance_names();
    if (!is_extension(account))
        return;
    // All three credentials are judged before any is replaced, because the audit text has to name
    // the complete set.
    const bool weak_sip = !password_strength(get_account_setting(account, n.password));
    const bool weak_web = !password_strength(get_account_setting(account, n.web_pass));
    const bool weak_pin = !is_strong_password(get_account_setting(account, n.mb_pin));
    if (!weak_sip && !weak_web && !weak_pin) {
        log_change_text(account_domain(account), log_category_app, 5, "User %s already has secure password and PIN",
                        account_address(account));
        return;
    }
    // The tags form the bracketed part of the audit text: a weak SIP password and a weak PIN give
    // "(SIP PIN)".
    string_list weak;
    if (weak_sip)
        weak.push_back("SIP");
    if (weak_web)
        weak.push_back("HTTP");
    if (weak_pin)
        weak.push_back("PIN");
    shared_string text;
    format_text(text, "Secure extension by settings passwords and PIN (%s)", 1,
                format_arg_string(join_list(weak, ' ')));
    add_audit_log(account, session, text);
    if (weak_sip)
        set_account_setting(account, n.password, random_password());
    if (weak_web)
        set_account_setting(account, n.web_pass, random_password());
    // The PIN is replaced by digits only, unlike the two passwords.
    if (weak_pin)
        set_account_setting(account, n.mb_pin, random_digits());
}

int32_t count_domain_registrations(int32_t domain)
{
    int32_t total = 0;
    const resultset accounts = find_users(domain_maintenance_names().domain, shared_string(domain));
    for (resultset::iterator it = accounts.begin(); *it > 0; it.next()) {
        if (!is_extension(*it))
            continue;
        // The contacts are fetched and released within one pass, and the skip above comes before
        // the fetch. A new early exit between the two calls would have to release them first. An
        // extension with 2 registrations, 1 entry in teams and 3 push tokens adds 6.
        account_contacts contacts;
        accounts_neighbours.get_account_contacts(*it, contacts);
        total += contacts.registrations.size() + contacts.teams.size() + contacts.push_tokens.size();
        accounts_neighbours.account_contacts_release(contacts);
    }
    return total;
}

bool append_cdr_file_line(const shared_string& path, const shared_string& line)
{
    const shared_string trimmed = path.trim_set(domain_maintenance_names().trim);
    if (trimmed.empty())
        return false;
    const std::string native(view_of(native_path(trimmed)));
    // For "logs/a/cdr.csv" the directories "logs/a" are made. A bare file name has no slash and
    // "/cdr.csv" has it at index 0, so neither needs a directory. The result is not tested here; a
    // directory that is still missing makes the open below fail.
    const size_t slash = native.rfind('/');
    if (slash != std::string::npos && slash > 0)
        plat::make_directories(native.substr(0, slash).c_str(), 0750);

    // Whoever creates the file writes the header, in the same write as its
    // line, so that no other line can come between.
    std::string text;
    plat::file f;
    // Exclusive creation decides who writes the header: success means this call made the file, and
    // EEXIST means it was there already, so it is opened for appending without a header. Testing
    // for existence first would let two writers both believe they were the creator.
    int r = f.open_create_exclusive(native.c_str(), 0640);
    if (r == 0) {
        const shared_string separator = ctrl_read_registry(setting_cdr_field_seperator);
        for (size_t i = 0; i < std::size(cdr_header_names); ++i) {
            // The separator goes between names only, so the header neither starts nor ends with
            // one.
            if (i > 0)
                text += view_of(separator);
            text += cdr_header_names[i];
        }
        text += "\r\n";
    } else if (r == EEXIST) {
        r = f.open_append(native.c_str(), 0640);
    }
    if (r != 0) {
        if (log_enabled(log_category_general, 1)) {
            shared_string message;
            format_text(message, "Could not open %s for writing", 1, format_arg_string(trimmed));
            log_add_message_global(0, message, shared_string(), log_category_general, 1);
        }
        return false;
    }
    // The line is added as it is. Only the header gets a CR LF here, so the caller supplies the
    // line's own ending.
    text += view_of(line);
    if (f.write_all(text.data(), text.size()) != 0)
        return false;
    // Closing is part of the result because a write error may be reported only then. An empty line
    // also yields false, even though a new file has received its header by that point.
    return f.close() == 0 && !line.empty();
}

void moh_edit_values(web_session& session, int32_t row)
{
    const domain_maintenance_names_type& n = domain_maintenance_names();
    const account_neighbours& a = accounts_neighbours;
    table& mohs = tables::mohs;
    // Row 0 still sets all five variables, so values left from a row edited earlier in the session
    // do not show up in an empty form.
    const bool none = row == 0;
    a.set_session_variable(session, n.moh_id, none ? shared_string() : shared_string(row));
    a.set_session_variable(session, n.moh_name, none ? shared_string() : mohs.get(row, n.name));
    a.set_session_variable(session, n.moh_type, none ? shared_string() : mohs.get(row, n.type));
    a.set_session_variable(session, n.moh_file, none ? shared_string() : mohs.get(row, n.file));
    a.set_session_variable(session, n.moh_domain, none ? shared_string() : mohs.get(row, n.domain));
}

void purge_wipers()
{
    const domain_maintenance_names_type& n = domain_maintenance_names();
    table& wipers = tables::wipers;
    // The files go first, since their names exist only in these rows. Rows with the context
    // "record" keep their file but are cleared with the others.
    for (int32_t row = wipers.first(); row > 0; row = wipers.next(row))
        if (!wipers.get(row, n.context).equals(n.record))
            remove_data_file(wipers.get(row, n.name), false);
    wipers.clear();
}

} // namespace pbx
