#include "script/bindings/system_info_bindings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <duktape.h>

#include "accounts/account_accessors.h"
#include "call/neighbours.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/program.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/prompt_languages.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "db/settings_store.h"
#include "links/cdr/call_stats.h"
#include "net/ip_utils.h"
#include "plat/clock.h"
#include "script/bindings/binding_log.h"
#include "script/script_host.h"
#include "script/script_loader.h"
#include "script/script_values.h"
#include "web/neighbours.h"

namespace pbx {

namespace {

// The system setting of the default time zone.
constexpr int jsys_setting_timezone = 242;
// ctrl_find_setting's answer for an unknown name.
constexpr int jsys_unknown_setting = 401;

// A domain argument: a number is the id, anything else a name.
int32_t jsys_domain(duk_context* ctx, int index)
{
    if (duk_is_number(ctx, index))
        return js_get_integer(ctx, index);
    return find_domain(js_get_string(ctx, index));
}

std::string jsys_zero_terminated(const shared_string& text)
{
    return std::string(text.data(), size_t(text.length()));
}

// realpath of the path, or empty.
shared_string jsys_real(const shared_string& path)
{
    char* resolved = realpath(jsys_zero_terminated(path).c_str(), nullptr);
    if (!resolved)
        return shared_string();
    shared_string out(resolved);
    free(resolved);
    return out;
}

// The name, checked; logs and gives false when refused.
bool jsys_checked(const shared_string& name)
{
    if (script_file_name_allowed(name))
        return true;
    shared_string line;
    log_script_binding(0, 2, format_text(line, "Refused file name %s", 1, format_arg_string(name)));
    return false;
}

// Audio files are "audio_<language>/<file>" and nothing else.
bool jsys_audio_name(const shared_string& name, shared_string& file)
{
    const int slash = name.find("/");
    if (slash < 0)
        return false;
    file = name.substr_from(slash + 1);
    if (file.find("/") >= 0)
        return false;
    const shared_string folder = name.left(slash);
    return folder.left(6).equals("audio_") && folder.length() >= 6;
}

// Days from 1970-01-01 to the civil date.
int64_t jsys_days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

} // namespace

bool script_file_name_allowed(const shared_string& name)
{
    if (name.empty() || name.at(0) == '/')
        return false;
    int start = 0;
    for (int i = 0; i <= name.length(); ++i) {
        if (i < name.length() && name.at(i) == '\0')
            return false;
        if (i == name.length() || name.at(i) == '/') {
            if (i - start == 2 && name.at(start) == '.' && name.at(start + 1) == '.')
                return false;
            start = i + 1;
        }
    }
    // The file itself when it exists, else the nearest folder that exists,
    // must lie inside the root, also after its symbolic links are followed.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return false;
    const shared_string root = jsys_real(shared_string(cwd));
    if (root.empty())
        return false;
    shared_string path = name;
    bool whole = true;
    for (;;) {
        int slash = -1;
        if (!whole) {
            for (int i = path.length() - 1; i >= 0; --i)
                if (path.at(i) == '/') {
                    slash = i;
                    break;
                }
            path = slash < 0 ? shared_string(".") : path.left(slash);
        }
        const shared_string real = jsys_real(path);
        if (!real.empty()) {
            if (real.equals(root))
                return true;
            if (real.length() <= root.length() || !real.left(root.length()).equals(root))
                return false;
            return root.equals("/") || real.at(root.length()) == '/';
        }
        if (!whole && slash < 0)
            return false;
        whole = false;
    }
}

int js_resource(duk_context* ctx)
{
    const shared_string scope = js_get_string(ctx, 0);
    const bool domain_scope = scope.equals("domain");
    const int32_t domain = domain_scope ? jsys_domain(ctx, 1) : 0;
    const shared_string name = js_get_string(ctx, domain_scope ? 2 : 1);
    if (name.equals("mos")) {
        shared_string png;
        png = domain_scope ? call_stats_png_domain(domain) : call_stats_png(global_call_stats());
        js_push_buffer(ctx, png);
        return 1;
    }
    std::vector<int32_t> values;
    {
        resource_usage& counter = domain_scope ? domain_usage_by_name(domain, name) : global_usage_by_name(name);
        counter.history(usage_clock(), values);
    }
    int32_t max = 0;
    duk_push_object(ctx);
    duk_push_array(ctx);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] > max)
            max = values[i];
        duk_push_int(ctx, values[i]);
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "data");
    js_put_number_property(ctx, "max", max);
    return 1;
}

int js_mac_info(duk_context* ctx)
{
    js_push_string(ctx, utils::get_mac_info());
    return 1;
}

int js_pbx_address(duk_context* ctx)
{
    const shared_string name = js_get_property_or(ctx, "domain", "localhost");
    const int32_t domain = find_domain(name);
    static const char peer[4] = {8, 8, 8, 8};
    js_push_string(ctx, call_control.get_pbx_address(domain, shared_string(peer, 4)));
    return 1;
}

int js_find_user(duk_context* ctx)
{
    int32_t account = 0;
    if (duk_get_top(ctx) >= 2 && duk_is_number(ctx, 0) && duk_is_string(ctx, 1))
        account = find_account(js_get_integer(ctx, 0), js_get_string(ctx, 1));
    duk_push_int(ctx, account);
    return 1;
}

int js_write_file(duk_context* ctx)
{
    // The content first: its type error leaves no object of ours behind.
    const shared_string content = js_get_text(ctx, 1);
    const shared_string name = js_get_string(ctx, 0);
    if (jsys_checked(name))
        save_file(content, name);
    return 0;
}

int js_delete_file(duk_context* ctx)
{
    const shared_string name = js_get_string(ctx, 0);
    // unlink, never rmdir: a folder is not removed.
    if (jsys_checked(name))
        unlink(jsys_zero_terminated(name).c_str());
    return 0;
}

int js_read_file(duk_context* ctx)
{
    const shared_string name = js_get_string(ctx, 0);
    shared_string content;
    if (jsys_checked(name))
        content = load_file(name);
    js_push_string(ctx, content);
    return 1;
}

int js_reload(duk_context* ctx)
{
    const shared_string name = js_get_string(ctx, 0);
    const shared_string text = get_script_text(name);
    load_script(ctx, name, text);
    return 0;
}

int js_version(duk_context* ctx)
{
    duk_push_object(ctx);
    js_put_string_property(ctx, "version", shared_string(program_version()));
    js_put_string_property(ctx, "arch", shared_string("Linux"));
    js_put_string_property(ctx, "build", shared_string(__DATE__));
    return 1;
}

int js_setting(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    if (n == 0)
        return duk_type_error(ctx, "setting name missing");
    const int index = ctrl_find_setting(js_get_string(ctx, 0));
    if (index >= jsys_unknown_setting || index < 0) {
        // The last argument itself, as a plain value.
        duk_dup(ctx, n - 1);
        duk_throw(ctx);
    }
    if (n == 1) {
        js_push_string(ctx, ctrl_read_registry(index));
        return 1;
    }
    ctrl_write_registry(index, js_get_string(ctx, 1), true);
    return 0;
}

int js_has_audio_file(duk_context* ctx)
{
    const shared_string name = js_get_string(ctx, 0);
    shared_string file;
    duk_push_boolean(ctx, jsys_audio_name(name, file) && script_file_name_allowed(name) && file_exists(name));
    return 1;
}

int js_add_audio_file(duk_context* ctx)
{
    const shared_string name = js_get_string(ctx, 0);
    shared_string file;
    if (!jsys_audio_name(name, file) || !jsys_checked(name))
        return 0;
    save_file(js_get_string(ctx, 1), name);
    if (file.equals("ringback.wav") || file.equals("bi_1.wav"))
        scan_audio_languages();
    return 0;
}

int js_date(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    uint64_t ms;
    if (n >= 2) {
        const uint32_t seconds = uint32_t(duk_is_number(ctx, 1) ? js_get_integer(ctx, 1) : 0);
        ms = uint64_t(seconds) * 1000;
    } else {
        ms = plat::system_time_ms();
    }
    const shared_string zone = n >= 1 ? js_get_string(ctx, 0) : shared_string();
    plat::broken_time t;
    const uint32_t seconds = uint32_t(ms / 1000);
    bool ok = false;
    if (web_neighbours.get_localtime3)
        ok = web_neighbours.get_localtime3(seconds, jsys_zero_terminated(zone).c_str(), t);
    if (!ok)
        plat::utc_time(uint64_t(seconds) * 1000, t);
    const int64_t days = jsys_days_from_civil(t.year, unsigned(t.month), unsigned(t.day));
    duk_push_object(ctx);
    js_put_number_property(ctx, "year", t.year);
    js_put_number_property(ctx, "month", t.month);
    js_put_number_property(ctx, "day", t.day);
    js_put_number_property(ctx, "hours", t.hour);
    js_put_number_property(ctx, "minutes", t.minute);
    js_put_number_property(ctx, "seconds", t.second);
    js_put_number_property(ctx, "wday", t.weekday);
    js_put_number_property(ctx, "week", (days + 4) / 7);
    js_put_number_property(ctx, "milliseconds", int64_t(ms % 1000));
    return 1;
}

int js_time_zone(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    shared_string zone;
    if (n == 0) {
        zone = ctrl_read_registry(jsys_setting_timezone);
    } else if (n == 1) {
        zone = db_neighbours.get_domain_timezone(jsys_domain(ctx, 0));
    } else {
        const int32_t domain = jsys_domain(ctx, 0);
        int32_t account = 0;
        if (duk_is_number(ctx, 1)) {
            const int32_t id = js_get_integer(ctx, 1);
            if (id > 0 && tables::users.exists(id) && account_domain(id) == domain)
                account = id;
        } else {
            account = find_account(domain, js_get_string(ctx, 1));
        }
        zone = account ? call_neighbours.get_account_timezone_in_domain(account_domain(account), account)
                       : ctrl_read_registry(jsys_setting_timezone);
    }
    js_push_string(ctx, zone);
    return 1;
}

} // namespace pbx
