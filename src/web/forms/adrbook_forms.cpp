/*
 * Turns the address-book form actions into changes of the adrbook table and starts ActiveSync
 * clients from stored account settings. An import runs from load_adrbook_action, which derives the
 * book and its owner from the session's rights, to import_adrbook, which cuts the text into lines
 * and fields and hands each usable one to the shared or personal store function. Those look a row
 * up by number, domain and user, an empty user meaning the shared book, so importing a list twice
 * updates rows instead of doubling them. import_adrbook checks no rights itself; its caller has
 * to.
 */
#include "web/forms/adrbook_forms.h"

#include <vector>

#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "web/forms/csv_text.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/neighbours.h"
#include "web/forms/phone_number.h"
#include "web/forms/speed_dials.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

shared_string abf_name(const char* text) { return shared_string(text); }

// One import line's fields in the order of the shared book's layout
// (the personal layout fills the first five).
struct abf_line {
    shared_string first, last, number, speed, cmc, mobile, fax;
};

bool abf_read_line(shared_string& line, char separator, bool shared_book, abf_line& out)
{
    // The order of these pointers is the column order of both layouts. With five columns,
    // "Ann,Lee,201,*5,77" fills first to cmc, and mobile and fax stay empty.
    shared_string* fields[] = {&out.first, &out.last, &out.number, &out.speed, &out.cmc, &out.mobile, &out.fax};
    const int count = shared_book ? 7 : 5;
    // The importer reuses one abf_line for all lines, so all seven fields are cleared; otherwise a
    // short line would inherit values from the line before it.
    for (int k = 0; k < 7; ++k)
        *fields[k] = shared_string();
    for (int k = 0; k < count && !line.empty(); ++k)
        split_csv_line(*fields[k], line, separator);
    // One of the two names is enough. The number is judged later by import_adrbook, after it has
    // been normalized.
    return !(out.first.empty() && out.last.empty());
}

// The test for empty text must come first, because at(0) needs a character. "*12" passes, "12"
// does not; the entry is then stored without touching its speed column.
bool abf_speed_code(const shared_string& code) { return !code.empty() && code.at(0) == '*'; }

void abf_store_shared(int32_t domain_id, const shared_string& domain, const abf_line& line,
                      const shared_string& number)
{
    table& book = tables::adrbook;
    static const shared_string number_col("number"), domain_col("domain"), user_col("user");
    // The empty user keeps personal entries with the same number out of the match. Row 0 means
    // that none was found.
    int32_t row = book.find3(number_col, number, domain_col, domain, user_col, shared_string());
    if (row == 0) {
        row = book.create(false);
        book.set(row, domain_col, domain, false, false);
    }
    book.set(row, number_col, number, false, false);
    book.set(row, abf_name("display_number"), line.number, false, false);
    book.set(row, abf_name("mobile"), normalize_phone_number(domain_id, line.mobile), false, false);
    book.set(row, abf_name("display_mobile"), line.mobile, false, false);
    book.set(row, abf_name("fax"), normalize_phone_number(domain_id, line.fax), false, false);
    book.set(row, abf_name("display_fax"), line.fax, false, false);
    book.set(row, abf_name("cmc"), line.cmc, false, false);
    book.set(row, abf_name("first"), line.first, false, false);
    book.set(row, abf_name("name"), line.last, false, false);
    // A line without a usable code leaves a known entry's stored code alone, while the columns
    // above are overwritten even by empty fields.
    if (abf_speed_code(line.speed))
        book.set(row, abf_name("speed"), line.speed, false, false);
    book.write_row(row, false);
    if (abf_speed_code(line.speed))
        clear_other_speed_dials(domain, row, line.speed);
}

// Leaves mobile and fax alone, since the five-column layout does not carry them; a known entry
// keeps what it has there. With an empty owner the lookup finds, and the new row becomes, an entry
// of the shared book.
void abf_store_personal(const shared_string& domain, const shared_string& owner, const abf_line& line,
                        const shared_string& number)
{
    table& book = tables::adrbook;
    static const shared_string number_col("number"), domain_col("domain"), user_col("user");
    int32_t row = book.find3(number_col, number, domain_col, domain, user_col, owner);
    if (row == 0) {
        row = book.create(false);
        book.set(row, domain_col, domain, false, false);
        book.set(row, user_col, owner, false, false);
        book.set(row, number_col, number, false, false);
    }
    book.set(row, abf_name("display_number"), line.number, false, false);
    book.set(row, abf_name("cmc"), line.cmc, false, false);
    book.set(row, abf_name("first"), line.first, false, false);
    book.set(row, abf_name("name"), line.last, false, false);
    book.write_row(row, false);
    // The code is written here only when set_speed_dial returns false, so the call must stay ahead
    // of the set.
    if (abf_speed_code(line.speed) && !set_speed_dial(domain, owner, row, line.speed))
        book.set(row, abf_name("speed"), line.speed, true, false);
}

// Accepts digits only: "30" passes, while "", "-5" and "1.5" fail.
bool abf_decimal(const shared_string& text)
{
    if (text.empty())
        return false;
    for (int k = 0; k < text.length(); ++k)
        if (text.at(k) < '0' || text.at(k) > '9')
            return false;
    return true;
}

} // namespace

// With shared_book the owner must be empty, as load_adrbook_action passes it: clear selects rows
// by owner, whereas the shared store function ignores it.
void import_adrbook(const shared_string& domain, const shared_string& owner, bool shared_book, bool clear,
                    const shared_string& csv)
{
    // Clearing comes before any line is read, so clear with an empty csv leaves the book empty.
    if (clear)
        tables::adrbook.remove_where2(abf_name("domain"), domain, abf_name("user"), owner);
    const int32_t domain_id = domain.to_int();
    // A working copy, because split_lines takes each line off its front until nothing is left.
    shared_string text = csv;
    // Determined once from the whole text and used for all lines, so one file cannot mix
    // separators.
    const char separator = detect_csv_separator(text);
    abf_line fields;
    while (!text.empty()) {
        shared_string line;
        split_lines(line, text);
        if (line.empty() || !abf_read_line(line, separator, shared_book, fields))
            continue;
        // Rows are looked up by the normal form. Two lines whose numbers are spelled differently
        // but normalize alike share one entry, and the later line wins.
        const shared_string number = normalize_phone_number(domain_id, fields.number);
        if (number.empty())
            continue;
        if (shared_book)
            abf_store_shared(domain_id, domain, fields, number);
        else
            abf_store_personal(domain, owner, fields, number);
    }
}

void load_adrbook_action(http_request& request)
{
    web_session& session = request.get_session();
    const shared_string domain = session.get("domain");
    const int32_t domain_id = domain.to_int();
    // Only an administrator of the domain writes its shared book.
    const bool shared_book = form_value(request.vars, "mode").equals("domain") && session.is_domain_admin(domain_id);
    // A session that asks for mode "domain" without the right is not turned away: its lines go to
    // its own personal book.
    const shared_string owner = shared_book ? shared_string() : session.get("id");
    // Without an account the personal layout lands in the shared book: an
    // administrator's business only.
    if (owner.empty() && !session.is_domain_admin(domain_id))
        return;
    import_adrbook(domain, owner, shared_book, form_value(request.vars, "clear").equals("true"),
                   form_value(request.vars, "csv"));
}

void search_adrbook_action(http_request& request)
{
    web_session& session = request.get_session();
    session.set("search", form_value(request.vars, "search"));
    session.set("maxlen", form_value(request.vars, "maxlen"));
}

// Wrong ids, entries of other domains and missing rights all end silently, with nothing removed.
void delete_adrbook_entry_action(http_request& request)
{
    const int32_t entry = form_value(request.vars, "adrbookdel").to_int();
    if (entry <= 0 || !tables::adrbook.exists(entry))
        return;
    web_session& session = request.get_session();
    const shared_string domain = session.get("domain");
    // Domains are compared as numbers. Without the test for 0, a session without a domain would
    // match entries whose domain also reads as 0.
    if (tables::adrbook.get(entry, abf_name("domain")).to_int() != domain.to_int() || domain.to_int() == 0)
        return;
    // Someone who does not administer the domain removes only own entries.
    if (!session.is_domain_admin(domain.to_int())) {
        const shared_string own = session.get("id");
        // Shared entries have an empty user, so a session without an account would match them if
        // its empty id were not refused first.
        if (own.empty() || !tables::adrbook.get(entry, abf_name("user")).equals(own))
            return;
    }
    tables::adrbook.remove(entry);
}

void activesync_action(http_request& request)
{
    const web_session& session = request.get_session();
    activesync_start_for_account(session.get("domain"), session.get("id"), "http_request::post_file");
}

void activesync_start_for_account(const shared_string& domain, const shared_string& account, const char* label)
{
    if (account.empty())
        return;
    const int32_t account_id = account.to_int();
    // Captures the account id by value and reads one setting per call.
    auto setting = [account_id](const char* name) { return get_account_setting(account_id, abf_name(name)); };
    activesync_login login;
    login.domain = domain;
    login.account = account;
    login.username = setting("actsync_username");
    login.password = setting("actsync_password");
    login.address = setting("actsync_address");
    // The defaults differ: the certificate is verified unless the setting is exactly "false",
    // while the calendar stays off unless it is exactly "true".
    login.verify_certificate = !setting("actsync_cert").equals("false");
    login.calendar = setting("actsync_calendar").equals("true");
    login.room = setting("actsync_room");
    login.timer = setting("actsync_timer");
    // Anything but plain digits, an unset timer included, becomes "0", so the client gets a
    // decimal text.
    if (!abf_decimal(login.timer))
        login.timer = abf_name("0");
    shared_string key;
    format_text(key, "%s:%s", 2, format_arg_string(domain), format_arg_string(account));
    must_own_ctrl_mutex(label);
    // Both hooks may be unset. Without the validity hook copy is false; without the start hook
    // nothing is started.
    const bool copy = web_forms.activesync_is_valid && web_forms.activesync_is_valid(key);
    if (web_forms.activesync_start)
        web_forms.activesync_start(key, copy, login);
}

} // namespace pbx
