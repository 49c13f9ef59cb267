/*
 * Keeps the system's own copies of web files in the webpages table and makes the running system
 * take up a changed file. A write passes the administrator test and the script test, is stored
 * with a new timestamp and then goes to reload_web_file, which decides by the file's name what to
 * load again. The reload reads the file back by name, so the row has to be stored first.
 */
#include "rest/system/page_templates.h"

#include "call/dialplan/phone_dialplans.h"
#include "core/clock_source.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/email_message.h"
#include "prov/rules/pnp_rules.h"
#include "prov/timezone/date_formats.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"
#include "web/server_log.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

// Numbers of the registry settings whose values are the file names that reload_web_file compares
// with.
constexpr int setting_ringtone_file = 197;
constexpr int setting_dialplan_file = 198;

void page_store_system_copy(const shared_string& name, const shared_string& content)
{
    static const shared_string name_column("name"), domain_column("domain"), user_column("user");
    static const shared_string content_column("content"), original_column("original");
    static const shared_string timestamp_column("timestamp");
    table& pages = tables::webpages;
    const shared_string none;
    // The system's copy is the row with both domain and user empty, so a domain's own copy of the
    // same name is left alone.
    int32_t row = pages.find3(name_column, name, domain_column, none, user_column, none);
    if (row <= 0) {
        row = pages.create(false);
        pages.set(row, name_column, name, false, false);
        // Set only when the row is created; later stores change the content and the timestamp but
        // not this text.
        pages.set(row, original_column, web_pages::get_default_file(name, 0), false, false);
    }
    const uint32_t now = uint32_t(wall_clock() / 1000);
    pages.set(row, timestamp_column, format_gmt_month_date(now), false, false);
    pages.set(row, content_column, content, false, false);
    pages.write_row(row, true);
}

} // namespace

bool may_store_web_file(http_request& c, const shared_string& name)
{
    // A stored script runs in the system's one script context with the
    // whole script API (files below the root, every table and setting, REST
    // calls as the main administrator); nothing there is bounded by the
    // rights of whoever stored it. So scripts are the main administrator's
    // to store, change and remove.
    if (!web_pages::runs_as_script(name) || is_main_admin(c, false))
        return true;
    // The line is put together only if the log level lets it through.
    if (server_log_on(log_category_webserver, c.domain, 4)) {
        shared_string line("REST: Only the main administrator stores the script ");
        line.append(name);
        server_log(log_category_webserver, c.domain, 4, line);
    }
    // The refusal is answered here, so on false a caller must return without sending anything
    // more.
    send_permission_denied(c);
    return false;
}

void rest_system_pagetemplate(http_request& c, const shared_string& method, const shared_string& body,
                              const shared_string& name)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        shared_string modified;
        std::string out;
        put_json_string(out, web_pages::get_file(name, modified, 0, 0));
        answer_json(c, out);
    } else if (method.equals("POST") || method.equals("PUT")) {
        // Only writing needs this test; any system administrator may read a script with GET.
        if (!may_store_web_file(c, name))
            return;
        const json_value posted(body);
        // A body of another JSON type, such as an object or a number, stores an empty text.
        page_store_system_copy(name, posted.type == json_string ? posted.string : shared_string());
        reload_web_file(0, name);
        answer_json(c, shared_string("{}"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins", 0);
    }
}

void reload_web_file(int32_t domain, const shared_string& name)
{
    // The rules are asked first because they apply to every domain; with the operands swapped, a
    // domain's changed rules file would never reach them.
    if (pnp_rules_file_changed(domain, name) || domain != 0)
        return;
    // A name that matches ends the search even if the hook is unset, so no later branch is tried
    // for it.
    if (name.equals(ctrl_read_registry(setting_ringtone_file))) {
        if (rest_hooks.load_ringtones_xml)
            rest_hooks.load_ringtones_xml(read_web_file(name, 0));
    } else if (name.equals(ctrl_read_registry(setting_dialplan_file))) {
        load_dialplans(read_web_file(name, 0));
    } else if (name.equals("areacodes.xml")) {
        load_area_codes(read_web_file(name, 0));
    } else if (name.length() >= 4 && view_of(name).ends_with(".js")) {
        // The shortest name that gets here has one character before the ending: "a.js" has four
        // characters and passes, ".js" has three and does not.
        if (rest_hooks.reload_script)
            rest_hooks.reload_script(name);
    }
}

void reload_web_file_system(const shared_string& name) { reload_web_file(0, name); }

} // namespace pbx
