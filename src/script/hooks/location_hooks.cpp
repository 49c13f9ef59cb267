#include "script/hooks/location_hooks.h"

#include <duktape.h>

#include <algorithm>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "call/dialplan/trunk_headers.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "net/webclient_connection.h"
#include "script/hooks/hook_call.h"
#include "script/hooks/script_call.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

namespace {

bool location_service_off() { return ctrl_read_registry(setting_location_provider).empty(); }

struct eani_call {
    shared_string domain, account, number;
};

void eani_body(duk_context* ctx, void* data)
{
    const auto& c = *static_cast<eani_call*>(data);
    push_system_property(ctx, "eani");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    js_push_string(ctx, c.domain);
    js_push_string(ctx, c.account);
    js_push_string(ctx, c.number);
    duk_call(ctx, 3);
}

// The enabled extensions of the domain (0: of every domain), ascending.
std::vector<int32_t> location_extensions(int32_t domain)
{
    std::vector<int32_t> ids;
    for (int32_t account : find_users(shared_string("type"), shared_string("extensions")))
        if (domain == 0 || tables::users.get(account, "domain").to_int() == domain)
            ids.push_back(account);
    std::sort(ids.begin(), ids.end());
    return ids;
}

struct location_call {
    int32_t domain;
    const shared_string* operation;
    int32_t id;
    std::vector<int32_t> affected;
    bool with_id, with_affected, with_location;
    int32_t location;
};

void location_body(duk_context* ctx, void* data)
{
    const auto& c = *static_cast<location_call*>(data);
    push_system_property(ctx, "location");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_push_object(ctx);
    js_put_string_property(ctx, "operation", *c.operation);
    duk_push_number(ctx, c.domain);
    duk_put_prop_string(ctx, -2, "domain");
    if (c.with_id) {
        duk_push_number(ctx, c.id);
        duk_put_prop_string(ctx, -2, "id");
    }
    if (c.with_affected) {
        duk_push_array(ctx);
        duk_uarridx_t i = 0;
        for (int32_t account : c.affected) {
            duk_push_number(ctx, account);
            duk_put_prop_index(ctx, -2, i++);
        }
        duk_put_prop_string(ctx, -2, "affected");
    }
    if (c.with_location) {
        duk_push_number(ctx, c.location);
        duk_put_prop_string(ctx, -2, "location");
    }
    duk_call(ctx, 1);
}

} // namespace

void jsEaniChange(int32_t domain, int32_t account, const shared_string& numbers, bool is_eani)
{
    if (location_service_off())
        return;
    fetch_hook_script("eani.js");
    if (!is_eani) {
        const shared_string eani = account ? get_account_setting(account, shared_string("eani"))
                                           : tables::domains.get(domain, "e911_ani");
        if (!eani.empty())
            return;
    }
    const string_vector fields = split_words(numbers, ' ');
    if (fields.empty())
        return;
    usage_scope scope("EANI %s change", numbers);
    eani_call c{tables::domains.get(domain, "name"), account ? account_name(account) : shared_string(),
                db_neighbours.normalize_phone_number(domain, fields.back())};
    call_script_body(script_context, eani_body, &c, shared_string("EANI change"));
}

void jsSyncEani()
{
    if (location_service_off())
        return;
    std::vector<int32_t> domains;
    for (int32_t d = tables::domains.first(); d; d = tables::domains.next(d))
        domains.push_back(d);
    const std::vector<int32_t> extensions = location_extensions(0);
    const int32_t needed = int32_t(domains.size() + extensions.size());
    const int32_t allowed = ctrl_read_registry(setting_max_web_requests).to_int();
    if (allowed < needed) {
        if (log_enabled(log_category_script, 1)) {
            shared_string line;
            format_text(line, "Sync EANI: Increasing the number of web requests from %d to %d", 2,
                        format_arg_int(allowed), format_arg_int(needed));
            log_global_text(log_category_script, 1, "%s", line);
        }
        ctrl_write_registry(setting_max_web_requests, shared_string(needed), true);
    }
    for (int32_t d : domains) {
        const shared_string e911 = tables::domains.get(d, "e911_ani");
        const shared_string ani = tables::domains.get(d, "ani");
        if (!e911.empty())
            jsEaniChange(d, 0, e911, true);
        else if (!ani.empty())
            jsEaniChange(d, 0, ani, false);
    }
    for (int32_t account : extensions) {
        const int32_t d = tables::users.get(account, "domain").to_int();
        const shared_string eani = get_account_setting(account, shared_string("eani"));
        const shared_string ani = tables::users.get(account, "ani");
        if (!eani.empty())
            jsEaniChange(d, account, eani, true);
        else if (!ani.empty())
            jsEaniChange(d, account, ani, false);
    }
}

void jsLocationChange(int32_t domain, const shared_string& operation, int32_t id)
{
    if (!script_context || location_service_off())
        return;
    fetch_hook_script("eani.js");
    usage_scope scope("location %s change", tables::locations.get(id, "name"));
    location_call c{domain, &operation, id, {}, false, false, false, 0};
    if (operation == "add" || operation == "delete" || operation == "change") {
        c.with_id = true;
        c.with_affected = operation != "change";
        if (c.with_affected)
            for (int32_t account : location_extensions(domain))
                if (get_account_location(domain, account) == id)
                    c.affected.push_back(account);
    } else if (operation == "assign" || operation == "revoke" || operation == "move") {
        c.with_id = true;
        c.with_location = operation == "assign";
        if (c.with_location)
            c.location = get_account_location(domain, id);
    }
    call_script_body(script_context, location_body, &c, shared_string("Location change"));
}

} // namespace pbx
