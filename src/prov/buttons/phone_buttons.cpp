/*
 * Keeps key lists parsed from JSON, by phone and by template, together with each domain's default
 * keys per model. build_phone_buttons turns them into the list for one phone: its own keys first,
 * else the defaults of its model, else, where a setting allows it, a list converted from older row
 * files. Variables in the parameters are replaced at that point, in the copy and not in the stored
 * lists. resolve_button works out the label of a single key. The setters fill the maps, the older
 * files are read on first need, and phone_buttons_reset empties everything.
 */
#include "prov/buttons/phone_buttons.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/number_display.h"
#include "call/neighbours.h"
#include "core/domain_log.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "db/neighbours.h"
#include "db/row_file.h"
#include "db/schema.h"
#include "presence/live_contacts.h"
#include "prov/neighbours.h"

namespace pbx {

// Keyed by the phone's row in the macs table.
std::map<int32_t, phone_button_list> phone_buttons;
std::map<int32_t, phone_button_list> template_buttons;
// By domain, then by the text model_key makes. An entry holds a template id and key numbers, not
// the keys, so a changed template takes effect without setting the defaults again.
std::map<int32_t, std::map<shared_string, model_default_entry>> model_defaults;
// From an account to the id of its older key list.
std::map<int32_t, int32_t> legacy_account_lists;
// From a list id to its keys; ids below 1 do not occur.
std::map<int32_t, phone_button_list> legacy_button_lists;
// By domain, then by list name, to the list id.
std::map<int32_t, std::map<shared_string, int32_t>> legacy_named_lists;

namespace {

constexpr int setting_blf_private_format = 220;
constexpr int setting_line_private_format = 221;
constexpr int setting_migrate_buttons = 354;

bool legacy_files_read = false;

phone_button button_of(const json_value& element)
{
    phone_button b;
    // An element that is no object still yields a key, with all fields empty.
    if (element.type != json_object)
        return b;
    b.number = element.get_string("number");
    b.type = element.get_string("type");
    b.parameter = element.get_string("parameter");
    b.pickup = element.get_string("pickup");
    b.label = element.get_string("label");
    b.identity = element.get_string("identity");
    b.mode = element.get_string("mode");
    return b;
}

void append_buttons(const json_value& array, phone_button_list& out)
{
    for (const json_value& element : array.array)
        out.push_back(button_of(element));
}

void store_list(std::map<int32_t, phone_button_list>& store, int32_t id, const shared_string& text)
{
    // Empty text removes the entry, while an empty "buttons" array leaves an empty list behind.
    // For a template this differs: build_phone_buttons uses an empty template as it is and turns
    // to the model defaults only when there is no entry.
    if (text.empty()) {
        store.erase(id);
        return;
    }
    phone_button_list& list = store[id];
    list.clear();
    append_buttons(json_value(text).get_array("buttons"), list);
}

// Storing and looking up both build their key here, so a change of format keeps the two in step.
shared_string model_key(const shared_string& vendor, const shared_string& model)
{
    shared_string key;
    format_text(key, "%s %s", 2, format_arg_string(vendor), format_arg_string(model));
    return key;
}

// Among duplicate numbers the first wins. The pointer leads into the list and holds only as long
// as the list is not changed.
const phone_button* first_with_number(const phone_button_list& list, const shared_string& number)
{
    for (const phone_button& b : list)
        if (b.number.equals(number))
            return &b;
    return nullptr;
}

shared_string with_user_and_name(const shared_string& format, int32_t account)
{
    const variable_list variables = {{shared_string("user"), account_name(account)},
                                     {shared_string("name"), account_display_name(account)}};
    return call_neighbours.substitute_variables(format, variables);
}

shared_string dictionary(int32_t account, const char* file, const char* entry)
{
    return call_neighbours.dict_get(shared_string(file), shared_string(entry), get_account_web_language(account));
}

// The types whose parameter names an account, so that their label comes from that account.
bool is_account_key(const shared_string& type)
{
    for (const char* word : {"attendant", "hunt", "queue", "extension", "conference", "flag", "park", "ivrnode",
                             "coline", "page"})
        if (type.equals(word))
            return true;
    return false;
}

} // namespace

phone_button_list parse_button_list(const shared_string& text)
{
    phone_button_list list;
    if (!text.empty())
        append_buttons(json_value(text).get_array("buttons"), list);
    return list;
}

void set_account_buttons(int32_t phone, const shared_string& text) { store_list(phone_buttons, phone, text); }

void set_button_template(int32_t template_id, const shared_string& text)
{
    store_list(template_buttons, template_id, text);
}

void set_default_buttons(int32_t domain, int32_t template_id, const shared_string& text)
{
    std::map<shared_string, model_default_entry>& models = model_defaults[domain];
    // The old entries of this template go first, so a model no longer in the text loses its
    // defaults; entries of other templates stay. erase returns the next position, so the loop
    // advances on either path.
    for (auto it = models.begin(); it != models.end();)
        it = it->second.template_id == template_id ? models.erase(it) : std::next(it);
    if (text.empty())
        return;
    const json_value defaults(text);
    for (const json_value& element : defaults.array) {
        const shared_string key = model_key(element.get_string("vendor"), element.get_string("model"));
        log_global_and_domain(domain, log_category_app, 8, [&] {
            shared_string line;
            format_text(line, "Set defaults for %s", 1, format_arg_string(key));
            return line;
        });
        if (element.type != json_object)
            continue;
        auto buttons = element.object.find(std::string_view("buttons"));
        // An element without a "buttons" object leaves the model's present entry alone.
        if (buttons == element.object.end() || buttons->second.type != json_object)
            continue;
        // There is one entry per model in a domain, so this may take over the entry of another
        // template. The numbers are cleared so that none of the former ones remain.
        model_default_entry& entry = models[key];
        entry.template_id = template_id;
        entry.numbers.clear();
        for (const json_value& b : buttons->second.get_array("buttons").array)
            entry.numbers.push_back(b.get_string("number"));
    }
}

void find_default_buttons(int32_t domain, const shared_string& vendor, const shared_string& model,
                          phone_button_list& out)
{
    if (vendor.empty() || model.empty())
        return;
    auto models = model_defaults.find(domain);
    if (models == model_defaults.end())
        return;
    auto entry = models->second.find(model_key(vendor, model));
    if (entry == models->second.end())
        return;
    auto source = template_buttons.find(entry->second.template_id);
    if (source == template_buttons.end())
        return;
    // The keys come in the order of the default's numbers, not of the template, and numbers the
    // template lacks are passed over. They are added after whatever out already holds.
    for (const shared_string& number : entry->second.numbers)
        if (const phone_button* b = first_with_number(source->second, number))
            out.push_back(*b);
}

void expand_button_variables(int32_t domain, int32_t account, phone_button_list& list)
{
    shared_string cell;
    const int32_t row = tables::cells.find("user", shared_string(account));
    // Without a cell row the variable is still defined, as empty text.
    if (row > 0)
        cell = global_to_local_number(domain, tables::cells.get(row, "number"));
    const variable_list variables = {{shared_string("cell"), cell}, {shared_string("account"), account_name(account)}};
    // Only the parameter is expanded; labels and the other fields keep their text.
    for (phone_button& b : list)
        b.parameter = call_neighbours.substitute_variables(b.parameter, variables);
}

void build_phone_buttons(int32_t domain, int32_t account, const shared_string& mac, phone_button_list& out)
{
    const table& macs = tables::macs;
    const int32_t phone = macs.find("adr", mac);
    if (phone <= 0)
        return;
    const shared_string vendor = macs.get(phone, "vendor");
    const shared_string model = macs.get(phone, "model");
    auto own = phone_buttons.find(phone);
    if (own != phone_buttons.end() && !own->second.empty()) {
        out.insert(out.end(), own->second.begin(), own->second.end());
        phone_button_list defaults;
        // The source is either the phone's template or the local list filled below. The local list
        // has to live until the loop over out has finished.
        const phone_button_list* source = &defaults;
        auto templ = template_buttons.find(macs.get(phone, "templ").to_int());
        if (templ != template_buttons.end())
            source = &templ->second;
        else
            find_default_buttons(domain, vendor, model, defaults);
        // A key of type "default" is replaced as a whole. If the phone has key 3 as "default" and
        // the source has key 3 as "speed" with parameter 100, the phone gets the speed key.
        // Without a match it stays "default".
        for (phone_button& b : out)
            if (b.type.equals("default"))
                if (const phone_button* match = first_with_number(*source, b.number))
                    b = *match;
        // This comes after the replacement so that keys taken from the template are expanded as
        // well.
        expand_button_variables(domain, account, out);
        return;
    }
    find_default_buttons(domain, vendor, model, out);
    expand_button_variables(domain, account, out);
    // The conversion is tried only when the model has no defaults and the setting is exactly
    // "true".
    if (!out.empty() || !ctrl_read_registry(setting_migrate_buttons).equals("true"))
        return;
    shared_string converted;
    get_account_buttons(converted, domain, account, vendor, model);
    if (converted.empty())
        return;
    append_buttons(json_value(converted).get_array("buttons"), out);
    // The call above worked on an empty list, so the converted keys need their own.
    expand_button_variables(domain, account, out);
}

void button_account_label(shared_string& out, int32_t domain, const shared_string& number)
{
    const int32_t account = find_account(domain, number);
    // A number that belongs to no account is its own label.
    out = account > 0 ? with_user_and_name(ctrl_read_registry(setting_blf_private_format), account) : number;
}

void button_private_label(shared_string& out, int32_t domain, int32_t account, const shared_string& parameter)
{
    // The parameter serves as label only when the account does not exist.
    if (!tables::users.exists(account)) {
        out = parameter;
        return;
    }
    const shared_string format = ctrl_read_registry(setting_line_private_format);
    const shared_string own_name = account_name(account);
    const int32_t desk = find_hot_desk_extension(domain, own_name);
    // With a format that shows just the user, account 100 and desk extension 200 give "200
    // (@100)".
    if (desk > 0) {
        format_text(out, "%s (@%s)", 2, format_arg_string(with_user_and_name(format, desk)),
                    format_arg_string(own_name));
        return;
    }
    out = with_user_and_name(format, account);
}

void resolve_button(shared_string& out, int32_t account, int32_t domain, const phone_button& key)
{
    // A label set on the key overrides every rule below, whatever the type.
    if (!key.label.empty()) {
        out = key.label;
        return;
    }
    const shared_string& type = key.type;
    const shared_string& parameter = key.parameter;
    // Dictionary words, in the order of the type words.
    static constexpr struct {
        const char* type;
        const char* file;
        const char* entry;
    } words[] = {
        {"group", "buttons", "group"},
        {"ldap", "dom_adrbook.htm", "3"},
        {"dnd", "g", "dnd"},
        {"minibrowser", "buttons", "minibrowser"},
        {"redirect", "g", "redirection"},
        {"cell", "g", "cell"},
        {"transfer", "usr_core_feature_codes.htm", "trans"},
        {"hold", "buttons", "hold"},
        {"mute", "buttons", "mute"},
        {"redial", "usr_core_feature_codes.htm", "10"},
        {"record", "buttons", "record"},
        {"url", "dom_header.htm", "acturl"},
    };
    // Clearing first means a type with no rule ends with an empty label and not with the caller's
    // old text.
    out = shared_string();
    if (type.equals("private")) {
        button_private_label(out, domain, account, parameter);
    } else if (is_account_key(type)) {
        button_account_label(out, domain, parameter);
    } else if (type.equals("intercom")) {
        shared_string name;
        button_account_label(name, domain, parameter);
        // The prefix tells an intercom key from a plain key for the same account: "> 200" against
        // "200".
        out = shared_string::concat(shared_string("> "), name);
    } else if (type.equals("vm")) {
        out = dictionary(account, "g", "mailbox");
        out.append(" ");
        out.append(parameter);
    } else if (type.equals("speed")) {
        // The number is normalized first because it is the normalized form that gets formatted for
        // display.
        out = format_phone_number(domain, db_neighbours.normalize_phone_number(domain, parameter));
    } else if (type.equals("login")) {
        out = dictionary(account, "g", "login");
        // Without a parameter the label is the word alone, with no trailing space.
        if (!parameter.empty()) {
            shared_string name;
            button_account_label(name, domain, parameter);
            out.append(" ");
            out.append(name);
        }
    } else {
        for (const auto& w : words)
            if (type.equals(w.type)) {
                out = dictionary(account, w.file, w.entry);
                break;
            }
    }
}

void count_private_buttons(int32_t account, const shared_string& mac, int32_t& count)
{
    phone_button_list list;
    // Counting the built list includes private keys that come from a template or from model
    // defaults.
    build_phone_buttons(account_domain(account), account, mac, list);
    count = 0;
    for (const phone_button& b : list)
        if (b.type.equals("private"))
            ++count;
}

void get_buttons_json(shared_string& out, int32_t domain, int32_t account, int32_t template_id,
                      const shared_string& mac)
{
    const table& macs = tables::macs;
    const int32_t phone = macs.find("adr", mac);
    // An unknown phone gives the JSON value false, which a reader can tell from the empty array of
    // a phone without keys.
    if (phone <= 0) {
        out = shared_string("false");
        return;
    }
    phone_button_list list;
    // The template is the one the caller names, not the one stored with the phone, and the phone's
    // own keys are not consulted. The list is copied, so the expansion below leaves the stored
    // template unchanged.
    auto templ = template_buttons.find(template_id);
    if (templ != template_buttons.end())
        list = templ->second;
    else
        find_default_buttons(domain, macs.get(phone, "vendor"), macs.get(phone, "model"), list);
    expand_button_variables(domain, account, list);
    out = shared_string("[");
    shared_string object;
    for (size_t i = 0; i < list.size(); ++i) {
        const phone_button& b = list[i];
        // The placeholders stand without quotes in the format, since %j writes the quoted JSON
        // string itself.
        format_text(object,
                    "{\"number\":%j,\"type\":%j,\"parameter\":%j,\"pickup\":%j,\"label\":%j,\"identity\":%j,"
                    "\"mode\":%j}",
                    7, format_arg_string(b.number), format_arg_string(b.type), format_arg_string(b.parameter),
                    format_arg_string(b.pickup), format_arg_string(b.label), format_arg_string(b.identity),
                    format_arg_string(b.mode));
        if (i > 0)
            out.append(",");
        out.append(object);
    }
    out.append("]");
}

void read_button_file()
{
    if (legacy_files_read)
        return;
    // The flag is set before reading, so the files are read once until the next reset, even if
    // they held nothing.
    legacy_files_read = true;
    const shared_string keys_directory("buttons");
    std::vector<int32_t> ids;
    list_table_files(keys_directory, ids);
    for (int32_t id : ids) {
        row_values row = read_row_file(load_file(row_file_path(keys_directory, id)));
        const int32_t list = row[shared_string("profile")].to_int();
        // Keys without a list of 1 or more are dropped, which keeps 0 free to mean "no list" in
        // get_account_buttons.
        if (list < 1)
            continue;
        phone_button b;
        b.number = row[shared_string("number")];
        b.type = row[shared_string("type")];
        b.parameter = row[shared_string("parameter")];
        b.label = row[shared_string("label")];
        // The "prefix" column becomes the pickup field. Identity and mode are not read from these
        // rows and stay empty.
        b.pickup = row[shared_string("prefix")];
        legacy_button_lists[list].push_back(b);
    }
    const shared_string lists_directory("button_lists");
    ids.clear();
    list_table_files(lists_directory, ids);
    for (int32_t id : ids) {
        row_values row = read_row_file(load_file(row_file_path(lists_directory, id)));
        // Where two lists name the same user, the one read later replaces the earlier.
        legacy_account_lists[row[shared_string("user")].to_int()] = id;
        legacy_named_lists[row[shared_string("domain")].to_int()][row[shared_string("name")]] = id;
    }
}

void get_account_buttons(shared_string& out, int32_t domain, int32_t account, const shared_string& vendor,
                         const shared_string& model)
{
    out = shared_string();
    read_button_file();
    int32_t list = 0;
    auto own = legacy_account_lists.find(account);
    // The account's own list comes before its "profile" setting, and the setting is not read when
    // such a list exists.
    if (own != legacy_account_lists.end())
        list = own->second;
    else
        list = get_account_setting(account, "profile").to_int();
    // Only when neither gave a list is one searched by the model's older name, within the
    // account's domain.
    if (list == 0) {
        const shared_string old_name = prov_neighbours.jsOldModelName(vendor, model);
        auto named = legacy_named_lists.find(domain);
        if (!old_name.empty() && named != legacy_named_lists.end()) {
            auto found = named->second.find(old_name);
            if (found != named->second.end())
                list = found->second;
        }
    }
    // A list still 0 finds nothing here, because no keys are stored under 0, and out stays empty.
    auto keys = legacy_button_lists.find(list);
    if (keys != legacy_button_lists.end())
        out = prov_neighbours.jsUpgradeButtons(domain, keys->second, vendor, model);
}

void phone_buttons_reset()
{
    phone_buttons.clear();
    template_buttons.clear();
    model_defaults.clear();
    legacy_account_lists.clear();
    legacy_button_lists.clear();
    legacy_named_lists.clear();
    // The flag must go back together with the maps; otherwise the older lists would stay empty
    // after a reset.
    legacy_files_read = false;
}

} // namespace pbx
