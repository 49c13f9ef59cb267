/*
 * Answers the requests with which the browser pages fetch their texts, visibility facts, style
 * sheet, languages, dictionary entries and help links. Each handler checks the method or the
 * caller's rights first, sends the refusal itself and returns; otherwise it builds one body and
 * sends it once. Settings are read anew on each request through wsr_setting, so a changed setting
 * shows in the next answer. JSON is written either into a std::string with a shared "first" flag
 * that places the commas, or through json_members, which must be closed before the text is sent.
 * Apart from rest_system_dict, which can store a translation, the handlers answer GET alone.
 */
#include "rest/system/web_support_resources.h"

#include <map>
#include <string>

#include "accounts/account_accessors.h"
#include "call/dialplan/languages.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "prov/timezone/timezone_values.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/form_fields.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/forms/dictionary.h"
#include "web/http_request.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

// Positions in the settings registry, passed straight to ctrl_read_registry without the name
// lookup of wsr_setting. They must stay in step with the settings catalogue, because nothing here
// checks them.
constexpr int wsr_languages_web = 223;
constexpr int wsr_languages_tones = 224;
constexpr int wsr_languages_audio = 225;

// A system setting by its name, read anew.
shared_string wsr_setting(const char* name)
{
    // A name that is not found, or an index past the catalogue, yields an empty text, so callers
    // cannot tell an unknown setting from an empty one.
    const int index = ctrl_find_setting(shared_string(name));
    return index < 0 || index >= setting_not_found ? shared_string() : ctrl_read_registry(index);
}

// An exact comparison: an empty setting equals neither "true" nor "false". The value a caller
// tests for therefore decides what an unset setting means.
bool wsr_setting_is(const char* name, const char* value)
{
    return wsr_setting(name).equals(value);
}

// The non-empty pieces of the text split at blanks.
std::vector<shared_string> wsr_words(const shared_string& text)
{
    std::vector<shared_string> out;
    int start = 0;
    const int n = text.length();
    // Runs one step past the last character so that a final word without a blank behind it is
    // still taken. The i == n test stands first and keeps at() from reading beyond the end.
    for (int i = 0; i <= n; ++i) {
        if (i == n || text.at(i) == ' ') {
            // Skips the empty piece between two blanks. With "en  de", i = 2 takes "en", i = 3
            // finds start = 3 and takes nothing, and i = 6 takes "de" from position 4.
            if (i > start)
                out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

shared_string wsr_text(const std::string& s)
{
    return shared_string(s.data(), int(s.size()));
}

void wsr_answer_css(http_request& c, const std::string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("text/css"), wsr_text(body));
}

// The order matters: rest_system_css pairs these names by index with its own class list. The names
// also serve unchanged as JSON member names in rest_system_visibility, so renaming one changes the
// answer.
const char* const wsr_admin_rights[] = {"ani_dom_admin", "trunk_dom_admin", "dp_dom_admin", "ac_dom_admin"};

} // namespace

// ---- translation ----

void rest_system_translation(http_request& c, const shared_string& method, const shared_string& language,
                             const string_list& pages)
{
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins", 0);
        return;
    }
    const shared_string english("en");
    std::string out = "{";
    // One flag for all pages, since their entries share a single flat object; resetting it per
    // page would lose the comma between two pages.
    bool first = true;
    for (const shared_string& page : pages) {
        // Only the part of the page before the first blank selects the dictionary page, while the
        // member names below carry the page text as it was requested.
        const shared_string key = dict_page_key(page.field(0, ' '));
        std::map<shared_string, shared_string> reference, wanted;
        // The English texts decide which keys are answered. A key that exists only in the wanted
        // language is left out.
        dict_page_texts(key, english, reference);
        if (!language.equals(english))
            dict_page_texts(key, language, wanted);
        for (const auto& [name, text] : reference) {
            std::string member(page.data(), size_t(page.length()));
            member += '#';
            member.append(name.data(), size_t(name.length()));
            put_json_name(out, member, first);
            auto it = wanted.find(name);
            // For English itself "wanted" stays empty, so each lookup falls back to the reference
            // text without reading the page twice.
            put_json_string(out, it == wanted.end() ? text : it->second);
        }
    }
    out += '}';
    answer_json(c, out);
}

// ---- visibility ----

void rest_system_visibility(http_request& c, const shared_string& method, const shared_string& query)
{
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call", 0);
        return;
    }
    shared_string domain_text, user_text;
    // The flags tell a missing "domain" from one that is present but unknown. Only the missing one
    // takes the short answer below.
    uint8_t domain_given = 0, user_given = 0;
    get_form_fields2_found(query, "domain", domain_text, domain_given, "user", user_text, user_given);

    shared_string out;
    json_members m(out);
    m.text("version", shared_string("66.0"));
    m.text("password_policy", wsr_setting("password_policy"));
    if (!domain_given) {
        if (is_system_admin(c)) {
            m.text("lang", get_system_web_language());
            // Here the rights are JSON booleans and always true; the domain answer further down
            // gives the same members as the setting's text instead.
            for (const char* right : wsr_admin_rights)
                m.boolean(right, true);
        }
        m.close();
        answer_json(c, out);
        return;
    }
    const int32_t domain = find_domain(domain_text);
    // Reads a column of the domain row, or gives an empty text when the domain was not found, so
    // the lines below need no check of their own.
    const auto column = [domain](const char* name) {
        return domain > 0 ? tables::domains.get(domain, shared_string(name)) : shared_string();
    };
    m.number("pinlength", column("mb_pinsize").to_int());
    // Stays 0 unless both the domain and a user were given, which makes is_that_user false without
    // asking is_user.
    int32_t account = domain > 0 && user_given ? find_account(domain, user_text) : 0;
    const bool is_that_user = account > 0 && is_user(c, account);
    const bool is_admin = domain > 0 && is_domain_admin(c, domain);
    if (is_that_user || is_admin) {
        m.text("country", column("country_code"));
        m.text("area", column("area_code"));
        m.boolean("spamreject", column("spamreject").equals("true"));
        m.boolean("lastdigits", column("lastdigits").equals("true"));
        if (is_admin)
            for (const char* right : wsr_admin_rights)
                m.text(right, wsr_setting(right));
        // The account's own language needs both a passed user check and an extension. Other
        // accounts, and an administrator who is not that user, get the domain's language.
        m.text("lang", is_that_user && is_extension(account) ? get_account_web_language(account)
                                                              : get_domain_web_language(domain));
    }
    m.close();
    answer_json(c, out);
}

// ---- style sheet ----

void rest_system_css(http_request& c, const shared_string& method)
{
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call", 0);
        return;
    }
    std::string css;
    // Appends one rule per class: hide("pbx-sms") adds ".pbx-sms{display:none}" and a line end.
    // Classes not named in the answer keep their normal display.
    const auto hide = [&css](const char* name) {
        css += '.';
        css += name;
        css += "{display:none}\n";
    };
    hide("pbx-router");
    hide("pbx-iop");
    if (wsr_setting_is("email_global", "true"))
        hide("pbx-email-local");
    if (wsr_setting_is("cdr_url_global", "false"))
        hide("pbx-cdr-url-global");
    // Pairs of a setting and the class it controls. A class is hidden only when its setting reads
    // exactly "false", so an unset setting leaves the element visible.
    static const char* const user_changes[][2] = {
        {"usr_change_watch", "pbx-change-watch"},     {"usr_change_sippass", "pbx-change-sippass"},
        {"usr_change_webpass", "pbx-change-webpass"}, {"usr_change_iac", "pbx-change-iac"},
        {"usr_change_cfnat", "pbx-change-cfnat"},     {"usr_change_mbe", "pbx-change-mbe"},
        {"usr_change_tumpu", "pbx-change-tumpu"},     {"usr_change_mnom", "pbx-change-mnom"},
        {"usr_change_mea", "pbx-change-mea"},         {"usr_change_sammbe", "pbx-change-sammbe"},
        {"usr_change_asam", "pbx-change-asam"},       {"usr_change_adrbook", "pbx-change-adrbook"},
        {"usr_del_recs", "pbx-del-recs"},             {"perm_sip_pass", "pbx-perm-sip-pass"},
    };
    for (const auto& [setting, name] : user_changes)
        if (wsr_setting_is(setting, "false"))
            hide(name);
    if (!is_system_admin(c)) {
        hide("pbx-sys-admin");
        static const char* const classes[] = {"pbx-ani-dom-admin", "pbx-trunk-dom-admin", "pbx-dp-dom-admin",
                                              "pbx-ac-dom-admin"};
        // Index i links wsr_admin_rights to classes, so both arrays must keep the same order and
        // the bound must follow their length. System administrators skip this block and keep these
        // elements whatever the settings say.
        for (int i = 0; i < 4; ++i)
            if (wsr_setting_is(wsr_admin_rights[i], "false"))
                hide(classes[i]);
    }
    if (wsr_setting("billing_setup").empty())
        hide("pbx-billing");
    if (wsr_setting("provuser7").empty())
        hide("pbx-counterpath");
    // The default is the reverse of the user_changes pairs: anything but "true", including an
    // unset setting, hides the class.
    if (!wsr_setting_is("provenabled8", "true"))
        hide("pbx-zoiper");
    // True with at most one domain and an alias named "localhost"; adding a second domain is
    // enough to hide the class.
    const bool single_local = tables::domains.size() <= 1 &&
                              tables::domain_alias.find(shared_string("name"), shared_string("localhost")) > 0;
    if (!single_local)
        hide("pbx-cpe");
    // The domain's own column wins, and an empty one falls back to the system default. Since only
    // "false" hides, the class stays visible when both are empty. The exists() test keeps a stale
    // domain number from being read.
    shared_string sms = c.domain > 0 && tables::domains.exists(c.domain)
                            ? tables::domains.get(c.domain, shared_string("sms_enabled"))
                            : shared_string();
    if (sms.empty())
        sms = wsr_setting("sms_default_enabled");
    if (sms.equals("false"))
        hide("pbx-sms");
    wsr_answer_css(c, css);
}

// ---- localisation ----

shared_string setting_words_json(int setting)
{
    // A setting "en de" becomes ["en","de"], in the order of the setting and with repeated words
    // kept.
    std::string out = "[";
    bool first = true;
    for (const shared_string& word : wsr_words(ctrl_read_registry(setting))) {
        if (!first)
            out += ',';
        first = false;
        put_json_string(out, word);
    }
    out += ']';
    return wsr_text(out);
}

shared_string setting_languages_json(int setting, const shared_string& language)
{
    // The result is an array of objects rather than one object, which keeps the order of the
    // setting: "en de" gives one object for "en", then one for "de".
    std::string out = "[";
    bool first = true;
    const shared_string global("g");
    for (const shared_string& code : wsr_words(ctrl_read_registry(setting))) {
        if (!first)
            out += ',';
        first = false;
        out += '{';
        put_json_string(out, code);
        out += ':';
        put_json_string(out, dict_translate(global, code, language));
        out += '}';
    }
    out += ']';
    return wsr_text(out);
}

void rest_system_localization(http_request& c, const shared_string& method, const shared_string& language)
{
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    shared_string out;
    json_members m(out);
    // The language changes the shape of the three members: without one they are arrays of plain
    // codes, with one they are arrays of code and name objects. The zones member is built by the
    // same call in both cases.
    if (language.empty()) {
        // raw() because the helper already returns finished JSON; text() would turn the array into
        // a quoted string.
        m.raw("ivr", setting_words_json(wsr_languages_audio));
        m.raw("tone", setting_words_json(wsr_languages_tones));
        m.raw("web", setting_words_json(wsr_languages_web));
    } else {
        m.raw("ivr", setting_languages_json(wsr_languages_audio, language));
        m.raw("tone", setting_languages_json(wsr_languages_tones, language));
        m.raw("web", setting_languages_json(wsr_languages_web, language));
    }
    m.raw("zones", get_timezone_list(language));
    m.close();
    answer_json(c, out);
}

// ---- dictionary ----

void rest_system_dict(http_request& c, const shared_string& method, const shared_string& body,
                      const shared_string& language, const shared_string& file, const shared_string& entry)
{
    // The right is checked before the method, so other callers get the same refusal for any
    // method.
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    const bool get = method.equals("GET");
    if (get && entry.empty()) {
        // Passes on the session's text as it stands, without quoting, so whoever fills "itemlist"
        // must store valid JSON there.
        answer_json(c, c.get_session().get("itemlist"));
        return;
    }
    const bool store = method.equals("POST") || method.equals("PUT");
    if (!get && !store) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    // The dictionary name may differ from the requested entry: time zone names are brought into
    // the spelling used as keys, other files use the entry unchanged.
    shared_string name = entry;
    if (file.equals("timezones.xml")) {
        if (entry.left(3).equals("gmt")) {
            name = "GMT+";
            // The character after "gmt" is not copied, its place is taken by the "+" already
            // written: "gmt 3" becomes "GMT+3", and a bare "gmt" becomes "GMT+".
            if (entry.length() > 4)
                name.append(entry.substr_from(4));
        } else {
            name = entry.to_upper();
        }
    }
    const shared_string page = dict_page_key(file);
    if (get) {
        std::string out;
        put_json_string(out, dict_translate(page, name, language));
        answer_json(c, out);
        return;
    }
    const json_value posted(body);
    // A body that is not a JSON string counts as an empty translation and is still passed on
    // below.
    const shared_string translation = posted.type == json_string ? posted.string : shared_string();
    // An installed hook takes over the whole submission, saving included. Without it, the text is
    // set first and then saved, as dict_save() would otherwise miss the new entry.
    if (rest_hooks.dict_submit_translation) {
        rest_hooks.dict_submit_translation(page, name, language, translation, true);
    } else {
        dict_set(page, name, language, translation);
        dict_save();
    }
    answer_json(c, shared_string("{}"));
}

// ---- help ----

void rest_system_help(http_request& c, const shared_string& method, const shared_string& language,
                      const string_list& pages)
{
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
        return;
    }
    // Must come before the links are looked up below.
    load_help_links();
    std::string out = "{";
    bool first = true;
    // Written before the pages, so the answer has this member even when the page list is empty.
    put_json_name(out, "#", first);
    put_json_string(out, get_help_base(language));
    for (const shared_string& page : pages) {
        put_json_name(out, std::string_view(page.data(), size_t(page.length())), first);
        put_json_string(out, get_help_link(page, language, true));
    }
    out += '}';
    answer_json(c, out);
}

} // namespace pbx
