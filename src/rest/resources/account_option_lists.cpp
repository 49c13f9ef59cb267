/*
 * Answers requests about one account: it builds option lists such as languages, hold music or
 * conferences, and carries out two writes, deleting a conference and saving a form. The entry
 * function at the end admits the caller first, then packs the request and session facts into one
 * struct that every list and write receives. Item 0 of a comma-separated spec selects the action;
 * the later items are its parameters, and their meaning differs from list to list. Apart from the
 * identity answer, a GET joins JSON items as text and wraps them as {"list":[...]}. An admitted
 * POST or PUT is answered {} whatever the write did.
 */
#include "rest/resources/account_option_lists.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/address_book.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "call/dialplan/languages.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/logging.h"
#include "core/resultset.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "prov/delivery/ring_tones.h"
#include "prov/timezone/timezone_values.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/forms/account_edit_forms.h"
#include "web/forms/dictionary.h"
#include "web/forms/form_dispatch.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/text_encoding.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Setting indices of the kind ctrl_find_setting returns, passed straight to ctrl_read_registry. If
// the settings are renumbered, these two have to follow.
constexpr int aol_setting_ring_description = 197;
constexpr int aol_setting_conf_expiry = 257;

// The "selected" strings (a %j argument must be a string).
shared_string aol_flag(bool on)
{
    static const shared_string yes("true"), no("false");
    return on ? yes : no;
}

// The caller has already built the text, so the test saves the write to the log but not the
// formatting.
void aol_log(int category, int32_t domain, int level, const shared_string& text)
{
    if (server_log_on(category, domain, level))
        server_log(category, domain, level, text);
}

// What every list reads about its caller.
struct aol_request {
    // The request and the session are held by reference, so this struct must not outlive the call
    // of rest_account_list that creates it.
    http_request& c;
    web_session& session;
    // The domain the entry function was given. The flags and conference-room lists search in it,
    // while the hold-music and address-book lists use the "domain" of the session.
    int32_t domain;
    int32_t account;
    shared_string spec;
    shared_string language;
    bool edit_mode;
    bool admin; // the caller administers the domain

    // For the spec "list_adrbook,true,20", param(0) is "list_adrbook", param(1) is "true" and
    // param(2) is "20".
    shared_string param(int n) const { return spec.field_by_set(n, shared_string(",")); }
};

// The comma goes in before an item, and only when the text already holds one, so the result never
// starts or ends with a separator. Items must not be empty, or two commas could meet.
void aol_add(shared_string& items, const shared_string& item)
{
    if (!items.empty())
        items.append(",");
    items.append(item);
}

// The items are pasted in raw with %s, so each must already be valid JSON. With no items the
// answer is {"list":[]}.
shared_string aol_wrap(const shared_string& items)
{
    shared_string out;
    return format_text(out, "{\"list\":[%s]}", 1, format_arg_string(items));
}

// The label of a dictionary reference on the page "g"; in edit mode with
// the reference it came from.
shared_string aol_global_label(const aol_request& r, const shared_string& reference)
{
    // In edit mode a label "None" that came from "file#none" becomes "None:file#none".
    shared_string text = dict_translate(shared_string("g"), reference, r.language);
    if (!r.edit_mode)
        return text;
    shared_string out;
    return format_text(out, "%s:%s", 2, format_arg_string(text), format_arg_string(reference));
}

shared_string aol_reference(const shared_string& file, const shared_string& entry)
{
    shared_string out;
    return format_text(out, "%s#%s", 2, format_arg_string(file), format_arg_string(entry));
}

// %j writes a text with its own quotes and escapes, so the template has none around it and the
// caller passes plain text.
shared_string aol_option(const shared_string& name, const shared_string& value, bool selected)
{
    shared_string out;
    return format_text(out, "{\"name\":%j,\"value\":%j,\"selected\":%j}", 3, format_arg_string(name),
                       format_arg_string(value), format_arg_string(aol_flag(selected)));
}

// The entry that stands for "nothing chosen": its value is the empty text. Callers mark it
// selected when there is no current value.
shared_string aol_leading(const shared_string& name, bool selected)
{
    shared_string out;
    return format_text(out, "{\"name\":%j,\"value\":\"\",\"selected\":%j}", 2, format_arg_string(name),
                       format_arg_string(aol_flag(selected)));
}

// The same entry without a "selected" member, for lists that do not report whether the empty
// choice is the current one.
shared_string aol_leading_plain(const shared_string& name)
{
    shared_string out;
    return format_text(out, "{\"name\":%j,\"value\":\"\"}", 1, format_arg_string(name));
}

// The row of the account's own: its "users" row, or the row of its type
// table that "users"."id" names.
bool aol_own_row(int32_t account, const shared_string& table_name, int32_t row)
{
    // A row number alone proves nothing, because each type table counts its own rows; the table
    // name has to match the account's type as well. If account 12 is of type "extensions" with id
    // 5, then "extensions" row 5 and "users" row 12 are its own, while "attendants" row 5 is not.
    if (table_name.equals("users"))
        return row == account;
    return table_name.equals(tables::users.get(account, shared_string("type"))) &&
           row == tables::users.get(account, shared_string("id")).to_int();
}

// The current value a "source" names: a system setting, else a table
// reference of the caller's session.
shared_string aol_current(const aol_request& r, const shared_string& source)
{
    if (source.empty())
        return shared_string();
    // A setting name wins over a table reference, so the text is read as a reference only when no
    // setting is called that.
    const int index = ctrl_find_setting(source);
    if (index != setting_not_found) {
        // A caller who does not administer the domain gets an empty value for an encrypted
        // setting, so the list simply shows nothing as current.
        if (!r.admin && ctrl_is_encrypted_setting(index))
            return shared_string();
        return ctrl_read_registry(index);
    }
    if (!r.admin) {
        // In a reference split at ":", part 0 is the table and part 2, when present, the session
        // variable holding the row number. Without part 2 the session's "id" is compared with the
        // account instead. A mismatch gives an empty value, not an error.
        const shared_string variable = source.field(2, ':');
        if (!variable.empty()) {
            const int32_t row = r.session.get(variable).to_int();
            if (!aol_own_row(r.account, source.field(0, ':'), row))
                return shared_string();
        } else if (r.session.get("id").to_int() != r.account) {
            return shared_string();
        }
    }
    return session_table_value(r.session, source);
}

// ---- the lists ----

shared_string aol_languages(const aol_request& r)
{
    const shared_string column = r.param(1), setting = r.param(2), entry = r.param(3), file = r.param(4);
    shared_string current;
    // Only an account of type "extensions" has a language of its own here. For any other type, an
    // unknown column or an encrypted one, the current value stays empty and the leading entry is
    // the selected one.
    const int32_t extension = tables::users.get(r.account, shared_string("id")).to_int();
    if (extension != 0 && tables::users.get(r.account, shared_string("type")).equals("extensions") &&
        tables::extensions.has_column(column) && !tables::extensions.is_encrypted(column))
        current = tables::extensions.get(extension, column);
    shared_string label = dict_translate(dict_page_key(file), entry, r.language);
    if (r.edit_mode) {
        shared_string edited;
        label = format_text(edited, "%s:%s#%s", 3, format_arg_string(label), format_arg_string(file),
                            format_arg_string(entry));
    }
    // The leading entry is selected only when no language is stored. A stored language missing
    // from the setting's words leaves every entry unselected.
    shared_string items = aol_leading(label, current.empty());
    const int index = ctrl_find_setting(setting);
    if (index != setting_not_found) {
        // Each word of the setting is both the option's value and its dictionary key on page "g".
        // With "en de" and a stored "de", two options follow the leading entry and the second is
        // selected.
        for (const shared_string& word : split_words(ctrl_read_registry(index), ' ')) {
            shared_string text = dict_translate(shared_string("g"), word, r.language);
            if (r.edit_mode) {
                shared_string edited;
                text = format_text(edited, "%s:%s", 2, format_arg_string(text), format_arg_string(word));
            }
            aol_add(items, aol_option(text, word, word.equals(current)));
        }
    }
    return aol_wrap(items);
}

shared_string aol_timezones(const aol_request& r)
{
    // The helper's result is pasted between the list brackets as it is, so it has to be bare items
    // separated by commas.
    return aol_wrap(get_json_timezone_options(r.session, r.param(1), r.param(2), r.language));
}

shared_string aol_moh(const aol_request& r)
{
    shared_string entry = r.param(3);
    if (!entry.empty())
        entry = aol_reference(r.param(4), entry);
    const shared_string source = r.param(1);
    // The parameter carries the current source's row number itself, not the name of a column to
    // read. Anything that is not a number counts as 0, which selects the leading entry.
    const int32_t current = source.is_number() ? source.to_int() : 0;
    shared_string items = aol_leading(aol_global_label(r, entry), current == 0);
    const shared_string own = r.session.get("domain");
    const resultset rows = tables::mohs.list_all();
    for (int32_t id : rows) {
        const shared_string d = tables::mohs.get(id, shared_string("domain"));
        // A source with an empty domain is shared and offered to everyone; one that belongs to
        // another domain is left out.
        if (!d.empty() && !d.equals(own))
            continue;
        aol_add(items, aol_option(tables::mohs.get(id, shared_string("name")), shared_string(id), id == current));
    }
    return aol_wrap(items);
}

shared_string aol_adrbook(const aol_request& r)
{
    const bool domain_book = r.param(1).equals("true");
    int32_t maximum = r.param(2).to_int();
    // A missing, zero or negative limit in the spec falls back to the session's "maxlen".
    if (maximum <= 0)
        maximum = r.session.get("maxlen").to_int();
    return address_book_json(r.session.get("domain").to_int(), r.session.get("id").to_int(), r.session.get("search"),
                             maximum, domain_book);
}

shared_string aol_melodies(const aol_request& r)
{
    const shared_string file = ctrl_read_registry(aol_setting_ring_description);
    const shared_string current = aol_current(r, r.param(1));
    const shared_string entry = r.param(2);
    shared_string items;
    if (!entry.empty())
        aol_add(items, aol_leading_plain(aol_global_label(r, aol_reference(file, entry))));
    for (const auto& [name, tone] : ring_tones) {
        // The file named by the ring-description setting supplies the labels. A tone without an
        // entry there is shown under its own name, so no option has an empty label.
        shared_string label = dict_get(file, name, r.language);
        if (label.empty())
            label = name;
        aol_add(items, aol_option(label, name, name.equals(current)));
    }
    return aol_wrap(items);
}

shared_string aol_flags(const aol_request& r)
{
    // The stored value is either the word "specify" or the account number of a service flag; the
    // two cases select different entries below.
    const shared_string current = get_account_setting(r.account, r.param(1));
    const shared_string file = r.param(5);
    shared_string items = aol_leading_plain(aol_global_label(r, aol_reference(file, r.param(2))));
    shared_string specify;
    format_text(specify, "{\"name\":%j,\"value\":\"specify\",\"selected\":%j}", 2,
                format_arg_string(aol_global_label(r, aol_reference(file, r.param(3)))),
                format_arg_string(aol_flag(current.equals("specify"))));
    aol_add(items, specify);
    const resultset flags =
        search_users(shared_string("type"), shared_string("srvflags"), shared_string("domain"), shared_string(r.domain));
    // "specify" is not a number and gives 0, the number for no account, so no flag is marked along
    // with the "specify" entry.
    const int32_t selected = current.is_number() ? current.to_int() : 0;
    for (int32_t flag : flags) {
        // Two numbers are in play: the account number is the option's value, and the account's
        // "id" finds the row in srvflags that holds the display text.
        const int32_t row = tables::users.get(flag, shared_string("id")).to_int();
        aol_add(items, aol_option(tables::srvflags.get(row, shared_string("display")), shared_string(flag),
                                  flag == selected));
    }
    return aol_wrap(items);
}

bool aol_contains(const shared_string& text, const shared_string& needle)
{
    // Only the text is lowered, so the needle must arrive in lower case, as aol_actsync passes it.
    // A find result of 0 is a match at the start, hence the test for 0 or more.
    return text.to_lower().find(needle) >= 0;
}

shared_string aol_actsync(const aol_request& r)
{
    const shared_string search = r.param(2).to_lower();
    table& contacts = tables::syncedcontacts;
    shared_string items;
    const resultset rows = contacts.list(shared_string("user"), shared_string(r.account));
    for (int32_t id : rows) {
        if (id == 0)
            continue;
        auto col = [&contacts, id](const char* name) { return contacts.get(id, shared_string(name)); };
        // An empty search keeps every contact. Otherwise one match in the number, first name or
        // last name is enough; "number2" and "mobile" are returned but not searched.
        if (!search.empty() && !aol_contains(col("number"), search) && !aol_contains(col("first"), search) &&
            !aol_contains(col("name"), search))
            continue;
        shared_string item;
        format_text(item,
                    "{\"id\":%j,\"firstname\":%j,\"lastname\":%j,\"number\":%j,\"number2\":%j,\"mobile\":%j,"
                    "\"type\":%j}",
                    7, format_arg_string(shared_string(id)), format_arg_string(col("first")),
                    format_arg_string(col("name")), format_arg_string(col("number")), format_arg_string(col("number2")),
                    format_arg_string(col("mobile")), format_arg_string(col("type")));
        aol_add(items, item);
    }
    return aol_wrap(items);
}

shared_string aol_never_selected(const shared_string& name, const shared_string& value)
{
    shared_string out;
    return format_text(out, "{\"name\":%j,\"value\":%j,\"selected\":\"false\"}", 2, format_arg_string(name),
                       format_arg_string(value));
}

shared_string aol_confrooms(const aol_request& r)
{
    shared_string page = r.param(4);
    if (page.empty())
        page = "g";
    const shared_string placeholder = r.c.translate_reference(page, r.param(3));
    shared_string items;
    const resultset rooms = search_users(shared_string("type"), shared_string("conferences"), shared_string("domain"),
                                         shared_string(r.domain));
    for (int32_t room : rooms) {
        const int32_t row = tables::users.get(room, shared_string("id")).to_int();
        // Only rooms of type "scheduled" are offered; other conference rooms of the domain are
        // passed over.
        if (!tables::conferences.get(row, shared_string("type")).equals("scheduled"))
            continue;
        const shared_string name = account_name(room);
        const shared_string title = tables::conferences.get(row, shared_string("name"));
        // A room 700 titled "Sales" is shown as "Sales (700)", an untitled one as "700". The value
        // sent back is the account name in both cases.
        shared_string label = name;
        if (!title.empty())
            format_text(label, "%s (%s)", 2, format_arg_string(html_escape(title)), format_arg_string(name));
        aol_add(items, aol_never_selected(label, name));
    }
    // With no scheduled room the list still gets one entry, the placeholder text with the value
    // "-", so the selection is never blank.
    if (items.empty()) {
        shared_string out;
        format_text(out, "{\"name\":%j,\"value\":\"-\",\"selected\":\"false\"}", 1,
                    format_arg_string(html_escape(placeholder)));
        items = out;
    }
    return aol_wrap(items);
}

// "month/day/year hh:mm:ss" of the start in the account's time zone.
shared_string aol_start_display(int32_t account, const shared_string& start)
{
    const shared_string zone =
        accounts_neighbours.get_account_timezone ? accounts_neighbours.get_account_timezone(account) : shared_string();
    // The formatter is a hook that may not be set; the start is then shown as empty text and the
    // conference is still listed.
    if (!accounts_neighbours.format_local_time_numeric)
        return shared_string();
    const shared_string local = accounts_neighbours.format_local_time_numeric(start.to_unsigned(), zone);
    shared_string clock, out;
    // The local time comes as year, month, day and clock separated by spaces. The clock is field 3
    // and is split again at ":", so anything after the seconds' own field is dropped.
    format_text(clock, "%s:%s:%s", 3, format_arg_string(local.field(3, ' ').field(0, ':')),
                format_arg_string(local.field(3, ' ').field(1, ':')), format_arg_string(local.field(3, ' ').field(2, ':')));
    return format_text(out, "%s/%s/%s %s", 4, format_arg_string(local.field(1, ' ')),
                       format_arg_string(local.field(2, ' ')), format_arg_string(local.field(0, ' ')),
                       format_arg_string(clock));
}

shared_string aol_confs(const aol_request& r)
{
    shared_string expiry_text = ctrl_read_registry(aol_setting_conf_expiry);
    const int64_t expiry = expiry_text.is_number() ? expiry_text.to_int() : 86400;
    // With an expiry of 3600 seconds and a clock at 100000 the cutoff is 96400: a conference that
    // ended at 96000 has expired, one that ended at 97000 has not.
    const int64_t cutoff = int64_t(time_ms::now().seconds()) - expiry;
    table& schedules = tables::schedules;
    shared_string items;
    const resultset rows = schedules.list(shared_string("moderator"), shared_string(r.account));
    // The row numbers are copied first, because the loop below may remove schedules and should not
    // do so while walking the result set.
    std::vector<int32_t> ids;
    for (int32_t id : rows)
        ids.push_back(id);
    for (int32_t id : ids) {
        auto col = [&schedules, id](const char* name) { return schedules.get(id, shared_string(name)); };
        const shared_string end = col("end");
        // Reading the list also cleans up: an expired conference is removed here. One without an
        // end, or one marked for recording, is kept however old it is.
        if (!end.empty() && end.to_double() < double(cutoff) && !col("record").equals("true")) {
            shared_string text;
            aol_log(log_category_app, r.domain, 6,
                    format_text(text, "Deleting expired conference %s", 1, format_arg_string(col("name"))));
            if (accounts_neighbours.schedule_remove)
                accounts_neighbours.schedule_remove(id);
            // The expired conference is left out of the answer even when the removal hook is not
            // set and its row remains.
            continue;
        }
        const shared_string mpin = col("mpin");
        shared_string file, link;
        format_text(file, "%s/conference%s.wav", 2, format_arg_text("recordings"), format_arg_string(mpin));
        // The player markup is made only when the recording exists; otherwise "filelink" is empty.
        // For the pin 4711 the file is "recordings/conference4711.wav", encoded because it becomes
        // part of a URL.
        if (file_exists(file))
            format_text(link,
                        "<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" "
                        "type=\"audio/wav\"></audio>",
                        1, format_arg_string(url_encode(file)));
        shared_string item;
        // "confid" is the schedule's row number, the value that delete_conf expects back. The
        // "username" comes from the schedule's column "id", which holds an account number and is
        // not the row's own.
        format_text(item,
                    "{\"confid\":%j,\"name\":%j,\"recording\":%j,\"initcall\":%j,\"display\":%j,\"username\":%j,"
                    "\"modpin\":%j,\"userpin\":%j,\"filelink\":%j}",
                    9, format_arg_string(shared_string(id)), format_arg_string(html_escape(col("name"))),
                    format_arg_string(shared_string(col("record").equals("true") ? " (R)" : "")),
                    format_arg_string(shared_string(col("initiate_call").equals("true") ? " (A)" : "")),
                    format_arg_string(aol_start_display(r.account, col("start"))),
                    format_arg_string(html_escape(account_name(col("id").to_int()))), format_arg_string(mpin),
                    format_arg_string(col("upin")), format_arg_string(link));
        aol_add(items, item);
    }
    return aol_wrap(items);
}

shared_string aol_identity(const aol_request& r)
{
    shared_string out;
    return format_text(out, "{\"user\":%j,\"userid\":%j}", 2, format_arg_string(account_name(r.account)),
                       format_arg_string(shared_string(r.account)));
}

shared_string aol_greeting_files(const aol_request& r)
{
    struct greeting {
        const char* path;
        const char* name;
    };
    // Each path is used as a format string with the account number as its single argument, so a
    // new entry needs exactly one %d. The names carry their own JSON quotes because they are added
    // to the list unformatted.
    static const greeting greetings[] = {
        {"recordings/name%d.wav", "\"name\""},
        {"recordings/personal%d-1.wav", "\"personal1\""},
        {"recordings/personal%d-2.wav", "\"personal2\""},
        {"recordings/personal%d-3.wav", "\"personal3\""},
        {"recordings/personal%d-4.wav", "\"personal4\""},
        {"recordings/personal%d-5.wav", "\"personal5\""},
        {"recordings/ringback%d.wav", "\"ringback\""},
    };
    shared_string items;
    for (const greeting& g : greetings) {
        shared_string path;
        if (file_exists(format_text(path, g.path, 1, format_arg_int(r.account))))
            aol_add(items, shared_string(g.name));
    }
    return aol_wrap(items);
}

void aol_get(const aol_request& r)
{
    using list_fn = shared_string (*)(const aol_request&);
    // A new list needs only a function and a line in the table below. The plain flag picks
    // send_response over send_rest_response for the answer.
    struct named_list {
        const char* name;
        list_fn make;
        bool plain;
    };
    static const named_list lists[] = {
        {"list_languages", aol_languages, false}, {"list_timezones", aol_timezones, false},
        {"list_moh", aol_moh, false},             {"list_adrbook", aol_adrbook, false},
        {"list_melodies", aol_melodies, true},    {"list_flags", aol_flags, true},
        {"list_actsync", aol_actsync, false},     {"list_confrooms", aol_confrooms, false},
        {"list_confs", aol_confs, false},         {"list_identity", aol_identity, false},
        {"list_greeting_files", aol_greeting_files, false},
    };
    const shared_string name = r.param(0);
    for (const named_list& l : lists) {
        if (!name.equals(l.name))
            continue;
        // The list is built only after its name has matched, which matters because some have side
        // effects: list_confs removes expired conferences.
        const shared_string body = l.make(r);
        if (l.plain)
            r.c.send_response(200, shared_string("Ok"), shared_string("application/json"), body);
        else
            r.c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
        return;
    }
    // An unknown list name is not an error: the answer is 200 with an empty object.
    r.c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), shared_string("{}"));
}

// ---- POST and PUT ----

void aol_delete_conf(const aol_request& r, const json_value& body)
{
    if (body.type != json_object)
        return;
    auto it = body.object.find(shared_string("confid"));
    // The number must come as a JSON string, the form in which list_confs sends "confid"; a bare
    // JSON number is ignored without a log line.
    if (it == body.object.end() || it->second.type != json_string)
        return;
    const int32_t schedule = it->second.string.to_int();
    // Only the moderator may delete a conference. The test for account 0 comes first because a
    // schedule without a moderator could otherwise match a request that names no account.
    if (r.account != 0 && schedule > 0 && tables::schedules.exists(schedule) &&
        tables::schedules.get(schedule, shared_string("moderator")).to_int() == r.account) {
        if (accounts_neighbours.schedule_remove)
            accounts_neighbours.schedule_remove(schedule);
        return;
    }
    aol_log(log_category_webserver, r.domain, 2,
            shared_string("Cannot delete conference because ID does not match moderator ID"));
}

// The name holds a non-empty value, itself or as name".x" (the form's
// rule of a present action word, for any name).
bool aol_holds_value(const form_map& form, const shared_string& name)
{
    // Browsers send a click on an image button as name".x" and name".y", so a value under name".x"
    // counts as the name being present.
    auto it = form.find(name);
    if (it != form.end() && !it->second.empty())
        return true;
    it = form.find(shared_string::concat(name, shared_string(".x")));
    return it != form.end() && !it->second.empty();
}

void aol_save_form(const aol_request& r, const json_value& body)
{
    if (body.type != json_object)
        return;
    auto it = body.object.find(shared_string("list"));
    if (it == body.object.end() || it->second.type != json_array)
        return;
    static const shared_string blanks(" \t\r\n");
    form_map form;
    // Each entry must be an object whose "name" and "value" are both strings. Others are skipped
    // one by one and the rest of the form is still saved.
    for (const json_value& entry : it->second.array) {
        if (entry.type != json_object)
            continue;
        auto name = entry.object.find(shared_string("name"));
        auto value = entry.object.find(shared_string("value"));
        if (name == entry.object.end() || name->second.type != json_string || value == entry.object.end() ||
            value->second.type != json_string)
            continue;
        const shared_string key = name->second.string;
        const shared_string text = value->second.string.trim_set(blanks);
        // Repeated names are joined with spaces: "codec" sent as "a" and then "b" is saved as "a
        // b". If the first value was empty, the later one replaces it and no leading space
        // appears.
        if (aol_holds_value(form, key)) {
            shared_string& held = form[key];
            held.append(" ");
            held.append(text);
        } else {
            form[key] = text;
        }
    }
    save_form_data(r.c, form, shared_string(r.domain), shared_string(r.account));
}

} // namespace

void rest_account_list(http_request& c, int32_t domain, int32_t account, const shared_string& method,
                       const shared_string& body, const shared_string& spec)
{
    // This test must stay ahead of everything else, since the list functions read the account's
    // data without checking the caller again.
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    web_session& session = c.get_session();
    shared_string language = session.get("lang");
    if (language.empty())
        language = get_system_web_language();
    // The administrator flag is worked out once for the domain given; aol_current uses it to
    // decide which values the caller may see.
    const aol_request r{c,        session, domain, account, spec, language, session.get("editmode").equals("true"),
                        session.is_domain_admin(domain)};
    if (method.equals("GET")) {
        aol_get(r);
    } else if (method.equals("POST") || method.equals("PUT")) {
        // Both writes check the JSON type themselves and return at once unless it is an object, so
        // any other body changes nothing.
        const json_value parsed(body);
        const shared_string action = r.param(0);
        if (action.equals("delete_conf"))
            aol_delete_conf(r, parsed);
        else if (action.equals("saveform"))
            aol_save_form(r, parsed);
        // Sent for unknown actions and refused deletions too, so a client cannot tell from the
        // answer whether anything was changed.
        c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), shared_string("{}"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins", session.get("domain").to_int());
    }
}

} // namespace pbx
