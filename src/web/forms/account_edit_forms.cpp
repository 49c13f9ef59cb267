#include "web/forms/account_edit_forms.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_creation.h"
#include "accounts/account_list.h"
#include "accounts/domain_maintenance.h"
#include "bus/media_cmds.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_registry.h"
#include "db/upgrade.h"
#include "media/wav_files.h"
#include "presence/dialog_state.h"
#include "web/forms/account_parameters.h"
#include "web/forms/account_policy.h"
#include "web/forms/account_save.h"
#include "web/forms/adrbook_forms.h"
#include "web/forms/list_selection.h"
#include "web/forms/neighbours.h"
#include "web/forms/personal_forms.h"
#include "web/forms/phone_number.h"
#include "web/forms/speed_dials.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_session.h"

namespace pbx {

namespace {

void aef_log(int category, int32_t domain, int level, const shared_string& text)
{
    if (server_log_on(category, domain, level))
        server_log(category, domain, level, text);
}

// ---- save_form_data ----

// Who the address-book actions act for: the whole domain for a session that
// administers it, else the account's own entries only.
adrbook_scope aef_adrbook_scope(http_request& request, const shared_string& domain, const shared_string& account)
{
    adrbook_scope scope;
    scope.whole_domain = request.get_session().is_domain_admin(domain.to_int());
    scope.account = account.to_int();
    return scope;
}

void aef_save_adrbook(const form_map& form, const shared_string& domain, const shared_string& account)
{
    table& book = tables::adrbook;
    const int32_t r = form_value(form, "adrbook").to_int();
    int32_t row = r;
    if (r != 0) {
        if (r < 0 || !book.exists(r) || !book.get(r, "domain").equals(domain) || !book.get(r, "user").equals(account))
            return;
    } else {
        row = book.create(false);
        book.set(row, "domain", domain, false, false);
        book.set(row, "user", account, false, false);
    }
    const int32_t domain_id = domain.to_int();
    static const char* const numbers[][2] = {{"number", "display_number"}, {"mobile", "display_mobile"},
                                             {"fax", "display_fax"}};
    for (const auto& pair : numbers) {
        const shared_string typed = form_value(form, pair[0]);
        book.set(row, pair[1], typed, false, false);
        book.set(row, pair[0], normalize_phone_number(domain_id, typed), false, false);
    }
    book.set(row, "first", form_value(form, "first"), false, false);
    book.set(row, "name", form_value(form, "last"), false, false);
    book.set(row, "type", form_value(form, "type"), false, false);
    book.set(row, "cmc", form_value(form, "cmc"), false, false);
    book.set(row, "comment", form_value(form, "comment"), false, false);
    const shared_string speed = form_value(form, "speed");
    book.set(row, "speed", speed, false, false);
    book.write_row(row, true);
    // A domain entry's code is taken from every other entry of the domain;
    // a personal entry's code gives way to a code of the domain book.
    if (account.empty()) {
        clear_other_speed_dials(domain, row, speed);
        return;
    }
    if (set_speed_dial(domain, account, row, speed))
        book.set(row, "speed", shared_string(), false, false);
    book.write_row(row, true);
}

// A domain administrator reaches the recordings of his own domain only.
bool aef_may_manage_recordings(http_request& request, const shared_string& domain)
{
    const web_session& session = request.get_session();
    if (is_system_admin_type(session.type))
        return true;
    if (session.type != session_domain_admin)
        return false;
    const int32_t d = domain.to_int();
    return d != 0 && session.get("domain").is_number() && session.get("domain").to_int() == d;
}

void aef_conference(const form_map& form, const shared_string& account)
{
    if (!web_forms.conference_create)
        return;
    static const char* const fields[] = {"room",    "date",     "start",     "end",      "name",         "emails",
                                         "numbers", "record",   "mod_enter", "mod_exit", "initiate_call"};
    std::vector<shared_string> values;
    values.push_back(account);
    for (const char* f : fields)
        values.push_back(form_value(form, f));
    web_forms.conference_create(values);
}

void aef_set_location(http_request& request, const form_map& form, const shared_string& domain,
                      const shared_string& account)
{
    const int32_t id = account.to_int();
    const shared_string location = form_value(form, "location");
    // Without an account the missing user id goes to the log of the domain
    // argument; the scripts learn of a change in the request's own domain.
    if (assign_account_location(id, id == 0 ? domain.to_int() : request.domain, location))
        request.get_session().set("location", shared_string(location.to_int()));
}

// ---- editaccount ----

account_caller aef_caller_level(const web_session& session, int32_t domain)
{
    if (is_system_admin_type(session.type))
        return account_caller::system_admin;
    if (session.type == session_domain_admin && session.is_domain_admin(domain))
        return account_caller::domain_admin;
    return account_caller::user;
}

bool aef_safe_prefix(const shared_string& prefix)
{
    for (int i = 0; i < prefix.length(); i++) {
        const char c = prefix.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

bool aef_picture_extension(const shared_string& ext)
{
    static const char* const allowed[] = {".png", ".jpg", ".jpeg", ".gif", ".bmp"};
    for (const char* a : allowed)
        if (ext.equals(a))
            return true;
    return false;
}

void aef_refused(int32_t domain, const char* what, const shared_string& detail)
{
    shared_string text;
    aef_log(log_category_webserver, domain, 3,
            format_text(text, "Account form: %s %s refused", 2, format_arg_text(what), format_arg_string(detail)));
}

struct aef_target {
    int32_t account = 0;
    int32_t domain = 0;
    shared_string type;
    int32_t row = 0;
    table* rows = nullptr;
    account_caller level = account_caller::user;
};

void aef_wav_uploads(const form_map& form, const aef_target& t)
{
    for (const shared_string& item : split_words(form_value(form, "wav_hint"), ' ')) {
        const shared_string field = item.field(0, ':');
        const shared_string column = item.field(1, ':');
        const shared_string prefix = item.field(2, ':');
        if (!aef_safe_prefix(prefix)) {
            aef_refused(t.domain, "file name", prefix);
            continue;
        }
        if (column.empty() || !t.rows->has_column(column) || !account_column_writable(t.level, t.type, column))
            continue;
        auto it = form.find(field);
        if (it == form.end() || !check_wav_format(it->second))
            continue;
        shared_string path;
        format_text(path, "recordings/%s%d.wav", 2, format_arg_string(prefix), format_arg_int(t.account));
        post_delete_file(path, true);
        save_file(it->second, path);
        t.rows->set(t.row, column, path, false, false);
    }
}

void aef_picture_upload(const form_map& form, const aef_target& t)
{
    const shared_string hint = form_value(form, "image_hint");
    if (hint.empty())
        return;
    const shared_string field = hint.field(0, ':');
    const shared_string column = hint.field(1, ':');
    const shared_string prefix = hint.field(2, ':');
    shared_string ext = form_value(form, "file_ext");
    if (ext.empty())
        ext = ".bmp";
    if (!aef_safe_prefix(prefix) || !aef_picture_extension(ext)) {
        aef_refused(t.domain, "picture name", shared_string::concat(prefix, ext));
        return;
    }
    if (column.empty() || !t.rows->has_column(column) || !account_column_writable(t.level, t.type, column))
        return;
    auto it = form.find(field);
    if (it == form.end() || it->second.empty())
        return;
    shared_string name, url;
    format_text(name, "/%s%d%s", 3, format_arg_string(prefix), format_arg_int(t.account), format_arg_string(ext));
    save_file(it->second, shared_string::concat(shared_string("recordings"), name));
    format_text(url, "http://{x-pre-http}/images%s", 1, format_arg_string(name));
    t.rows->set(t.row, column, url, false, false);
}

void aef_ani_refused(int32_t domain)
{
    aef_log(log_category_webserver, domain, 3, shared_string("No permission to assign the ANI"));
}

// A field "table:column:variable": only the account's own "users" row or
// its own type row, and only a column the caller may write.
void aef_reference_field(web_session& session, const aef_target& t, const shared_string& name,
                         const shared_string& value)
{
    const shared_string table_name = name.field(0, ':');
    const shared_string column = name.field(1, ':');
    const int32_t r = session.get(name.field(2, ':')).to_int();
    if (!is_table_name(table_name) || r == 0)
        return;
    const bool own_row = (table_name.equals("users") && r == t.account) || (table_name.equals(t.type) && r == t.row);
    if (!own_row || !account_column_writable(t.level, table_name, column)) {
        aef_refused(t.domain, "field", name);
        return;
    }
    if (change_account_parameter(session, table_name, t.account, r, column, value)) {
        if (column.equals("ani"))
            aef_ani_refused(t.domain);
        return;
    }
    table& target = find_table(table_name);
    if (!target.has_column(column))
        return;
    target.set(r, column, value, false, false);
    target.write_row(r, true);
}

void aef_column_field(web_session& session, const aef_target& t, const shared_string& name,
                      const shared_string& value)
{
    if (!t.rows->has_column(name))
        return;
    if (!account_column_writable(t.level, t.type, name)) {
        aef_refused(t.domain, "column", name);
        return;
    }
    if (t.type.equals("extensions") && value.equals("*") &&
        (name.equals("password") || name.equals("web_pass") || name.equals("mb_pin"))) {
        t.rows->set(t.row, name, name.equals("mb_pin") ? random_digits() : random_password(), false, false);
        return;
    }
    if (change_account_parameter(session, t.type, t.account, t.row, name, value)) {
        if (name.equals("ani"))
            aef_ani_refused(t.domain);
        return;
    }
    t.rows->set(t.row, name, value, false, false);
}

void aef_aliases(web_session& session, const form_map& form, const aef_target& t)
{
    const shared_string hint = form_value(form, "alias_hint");
    if (hint.empty())
        return;
    auto field = form.find(hint.field(0, ':'));
    const shared_string names = field == form.end() ? shared_string() : field->second;
    if (names.equals(account_alias_list(t.account)))
        return;
    const string_vector list = split_words(names, ' ');
    if (!list.empty())
        create_user_json(session, list, t.type);
}

// ---- editdomain ----

// The four limits the domain form never writes.
bool aef_domain_limit(const shared_string& column)
{
    return column.equals("max_accounts") || column.equals("max_extensions") || column.equals("max_calls") ||
           column.equals("max_regs");
}

bool aef_domain_column_reserved(const shared_string& column)
{
    if (column.equals("credit"))
        return true;
    // Until the REST layer names the hosting keys, a domain administrator
    // writes none.
    return !web_forms.domain_setting_reserved || web_forms.domain_setting_reserved(column);
}

} // namespace

void save_form_data(http_request& request, const form_map& form, const shared_string& domain,
                    const shared_string& account)
{
    if (form_has_action(form, "delete_address")) {
        form_delete_address(form, domain, aef_adrbook_scope(request, domain, account));
    } else if (form_has_action(form, "white_list")) {
        form_list_add(form, domain, shared_string("white"), aef_adrbook_scope(request, domain, account));
    } else if (form_has_action(form, "black_list")) {
        form_list_add(form, domain, shared_string("black"), aef_adrbook_scope(request, domain, account));
    } else if (form_has_action(form, "searchadrbook")) {
        web_session& session = request.get_session();
        session.set("search", form_value(form, "search"));
        session.set("maxlen", form_value(form, "maxlen"));
    } else if (form_has_action(form, "activesync")) {
        if (!account.empty())
            activesync_start_for_account(domain, account, "http_request::save_form_data");
    } else if (form_has_action(form, "addadrbook")) {
        aef_save_adrbook(form, domain, account);
    } else if (form_has_action(form, "delete_recording")) {
        if (may_edit_accounts(request))
            form_delete_recordings(form, domain, account.to_int(), aef_may_manage_recordings(request, domain));
    } else if (form_has_action(form, "delete_voicemail")) {
        form_delete_voicemail(form, account.to_int());
    } else if (form_has_action(form, "addconf")) {
        aef_conference(form, account);
    } else if (form_has_action(form, "sendim")) {
        const int32_t sent = send_im_to_extensions(account.to_int(), request.domain, form_value(form, "im_dest"),
                                                   form_value(form, "im_msg"));
        request.get_session().set("im_delivered", shared_string(sent));
    } else if (form_has_action(form, "setloc")) {
        aef_set_location(request, form, domain, account);
    }
}

void editaccount_action(http_request& request)
{
    web_session& session = request.get_session();
    aef_target t;
    t.account = session.get("id").to_int();
    t.domain = session.get("domain").to_int();
    if (t.account < 1 || !tables::users.exists(t.account) ||
        tables::users.get(t.account, "domain").to_int() != t.domain)
        return;
    t.type = tables::users.get(t.account, "type");
    t.row = tables::users.get(t.account, "id").to_int();
    if (!is_table_name(t.type) || t.row == 0)
        return;
    t.rows = &find_table(t.type);
    t.level = aef_caller_level(session, t.domain);
    form_map& form = request.vars;

    aef_aliases(session, form, t);
    const string_vector boxes = split(form_value(form, "check_hint"), ' ');
    if (!boxes.empty() && !boxes[0].empty()) {
        for (size_t i = 1; i < boxes.size() && !boxes[i].empty(); i++)
            if (form.find(boxes[i]) == form.end())
                form[boxes[i]] = boxes[0];
    }
    aef_wav_uploads(form, t);
    aef_picture_upload(form, t);
    for (const auto& [name, value] : form) {
        if (!name.field(1, ':').empty())
            aef_reference_field(session, t, name, value);
        else
            aef_column_field(session, t, name, value);
    }
    t.rows->write_row(t.row, true);
    if (form_value(form, "update_hint").equals("true"))
        calculate_dialog_state(t.account);
}

void addacc_action(http_request& request)
{
    const web_session& session = request.get_session();
    const bool admin = is_system_admin_type(session.type) ||
                       (session.type == session_domain_admin &&
                        !ctrl_read_registry(setting_ac_dom_admin).equals("false"));
    if (!admin)
        return;
    const form_map& form = request.vars;
    account_form f;
    f.account_ext = form_value(form, "account_ext");
    f.account = form_value(form, "account");
    f.type = form_value(form, "type");
    f.first_name = form_value(form, "first_name");
    f.last_name = form_value(form, "last_name");
    f.position = form_value(form, "position");
    f.department = form_value(form, "department");
    f.building = form_value(form, "building");
    f.password = form_value(form, "password");
    f.web_pass = form_value(form, "web_pass");
    f.mb_pin = form_value(form, "mb_pin");
    f.cell = form_value(form, "cell");
    f.email = form_value(form, "email");
    f.mac = form_value(form, "mac");
    f.pnp = form_value(form, "pnp");
    f.dialplan = form_value(form, "dialplan");
    f.location = form_value(form, "location");
    f.csv = form_value(form, "csv");
    f.csv1 = form_value(form, "csv1");
    if (f.password.empty())
        f.password = random_password();
    if (f.web_pass.empty())
        f.web_pass = random_password();
    save_account(request, f);
}

void editdomain_action(http_request& request)
{
    const web_session& session = request.get_session();
    const int32_t d = session.get("domain").to_int();
    if (d <= 0 || !tables::domains.exists(d) || !session.is_domain_admin(d))
        return;
    const bool system_admin = is_system_admin_type(session.type);
    table& domains = tables::domains;
    bool changed = false, cc_changed = false;
    for (const auto& [name, value] : request.vars) {
        const int colon = name.find(":");
        const shared_string after = colon < 0 ? shared_string() : name.substr_from(colon + 1);
        shared_string column;
        if (after.empty() && domains.has_column(name))
            column = name;
        else if (!after.empty() && domains.has_column(after))
            column = after;
        else
            continue;
        // The caller id of the domain, also under a prefixed name.
        if (column.equals("ani")) {
            if (system_admin || ctrl_read_registry(setting_ani_dom_admin).equals("true")) {
                domains.set(d, column, value, false, false);
                changed = true;
            }
            continue;
        }
        if (aef_domain_limit(column) || (!system_admin && aef_domain_column_reserved(column)))
            continue;
        if (column.equals("country_code") && !domains.get(d, column).equals(value))
            cc_changed = true;
        domains.set(d, column, value, false, false);
        changed = true;
    }
    if (changed)
        domains.write_row(d, true);
    if (cc_changed)
        normalize_domain_numbers(d, true);
}

void wire_account_edit_forms()
{
    web_forms.editaccount = editaccount_action;
    web_forms.addacc = addacc_action;
    web_forms.editdomain = editdomain_action;
}

} // namespace pbx
