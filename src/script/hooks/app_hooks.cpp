/*
 * Offers provisioning, web and e-mail code a plain C++ function for each script hook. A hook loads
 * its script and calls the function under a label for error reports. Except for jsOldModelName,
 * which describes its call to run_hook, the hooks give call_script_body a body that pushes the
 * arguments and, where an answer is wanted, a reader that converts the result. Body and reader
 * share one struct on the hook's stack, and its flags tell a real answer from a missing function
 * or a thrown error.
 */
#include "script/hooks/app_hooks.h"

#include <duktape.h>

#include <map>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/usage.h"
#include "db/schema.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/timezone/timezone_entry.h"
#include "script/hooks/hook_call.h"
#include "script/hooks/script_call.h"
#include "script/script_host.h"
#include "script/script_values.h"

namespace pbx {

namespace {

shared_string app_label(const char* format, const shared_string& a, const shared_string& b)
{
    shared_string out;
    format_text(out, format, 2, format_arg_string(a), format_arg_string(b));
    return out;
}

// An answer read as bytes: a string or buffer gives its bytes; any other
// value is reported under label and gives "".
struct bytes_answer {
    // Points to the label held by the hook, which must stay alive until the reader has run.
    const shared_string* label;
    shared_string bytes;
};

// Undefined passes silently, so a script can decline to answer without an error report; null or a
// number is reported. In both cases bytes keeps its empty initial value.
void read_bytes_answer(duk_context* ctx, void* data)
{
    auto& a = *static_cast<bytes_answer*>(data);
    if (duk_is_string(ctx, -1) || duk_is_buffer_data(ctx, -1))
        a.bytes = js_get_text(ctx, -1);
    else if (!duk_is_undefined(ctx, -1))
        report_script_error(ctx, *a.label);
}

// The pointers refer to the parameters of jsUpgradeButtons. returned separates an answer from an
// error value, since both could be strings.
struct upgrade_call {
    int32_t domain;
    const std::vector<phone_button>* buttons;
    const shared_string *vendor, *model;
    bytes_answer answer;
    bool returned = false;
};

void upgrade_body(duk_context* ctx, void* data)
{
    auto& c = *static_cast<upgrade_call*>(data);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const duk_idx_t system = duk_get_top_index(ctx);
    duk_push_string(ctx, "upgradeButtons");
    js_push_string(ctx, *c.vendor);
    js_push_string(ctx, *c.model);
    // The third argument maps a button's number to an object with its settings. Two buttons with
    // the same number share one key, so the later one replaces the earlier.
    duk_push_object(ctx);
    for (const phone_button& b : *c.buttons) {
        duk_push_object(ctx);
        js_put_string_property(ctx, "type", b.type);
        js_put_string_property(ctx, "parameter", b.parameter);
        js_put_string_property(ctx, "pickup", b.pickup);
        js_put_string_property(ctx, "label", b.label);
        js_put_string_property(ctx, "identity", b.identity);
        js_put_string_property(ctx, "mode", b.mode);
        js_push_string(ctx, b.number);
        // duk_put_prop wants the key below the value, but the button object was built first.
        // Swapping turns (buttons, button, key) into (buttons, key, button), which leaves the
        // target at -3.
        duk_swap_top(ctx, -2);
        duk_put_prop(ctx, -3);
    }
    // The fourth argument maps the account names of the domain's users to their type.
    duk_push_object(ctx);
    for (int32_t account : tables::users.list("domain", shared_string(c.domain))) {
        js_push_string(ctx, account_name(account));
        js_push_string(ctx, tables::users.get(account, "type"));
        duk_put_prop(ctx, -3);
    }
    // Consumes the key and four arguments, with the system object as `this`.
    duk_call_prop(ctx, system, 4);
    c.returned = true;
}

void upgrade_read(duk_context* ctx, void* data)
{
    auto& c = *static_cast<upgrade_call*>(data);
    // After a failed call a thrown string must not pass for converted buttons, so the value is
    // read only when the body ran to its end.
    if (c.returned)
        read_bytes_answer(ctx, &c.answer);
}

// jsTimezones fills both maps before the script runs, so the body only copies them into one object
// and looks nothing up.
struct timezone_call {
    const shared_string* format;
    std::map<shared_string, shared_string> texts;
    std::map<shared_string, int> numbers;
    shared_string answer;
};

void timezone_body(duk_context* ctx, void* data)
{
    const auto& c = *static_cast<timezone_call*>(data);
    push_system_property(ctx, "timezones");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    js_push_string(ctx, *c.format);
    duk_push_object(ctx);
    // Texts and numbers become members of the same object. Entries with an empty name are left
    // out.
    for (const auto& [name, value] : c.texts)
        if (!name.empty())
            put_text_member(ctx, name, value);
    for (const auto& [name, value] : c.numbers)
        if (!name.empty())
            put_number_member(ctx, name, value);
    duk_call(ctx, 2);
}

void timezone_read(duk_context* ctx, void* data) { static_cast<timezone_call*>(data)->answer = js_get_string(ctx, -1); }

struct qrcode_call {
    const shared_string* text;
    bytes_answer answer;
    bool returned = false;
};

void qrcode_body(duk_context* ctx, void* data)
{
    auto& c = *static_cast<qrcode_call*>(data);
    push_system_property(ctx, "qrcode");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        // Without the function returned stays false, so jsQrcode gives an empty result and
        // qrcode_read reports nothing.
        return;
    }
    js_push_string(ctx, *c.text);
    duk_push_int(ctx, 128);
    duk_call(ctx, 2);
    c.returned = true;
}

void qrcode_read(duk_context* ctx, void* data)
{
    auto& c = *static_cast<qrcode_call*>(data);
    if (c.returned)
        read_bytes_answer(ctx, &c.answer);
}

// returned means the script function came back without an error, answered that it also gave an
// object. The code and the texts count only when answered is set.
struct app_call {
    int32_t domain, account;
    const shared_string *method, *base, *path, *body, *content_type;
    const shared_string* label;
    bool returned = false;
    bool answered = false;
    int code = 0;
    shared_string explanation, type, text;
};

void app_body(duk_context* ctx, void* data)
{
    auto& c = *static_cast<app_call*>(data);
    push_system_property(ctx, "app");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_push_object(ctx);
    js_put_string_property(ctx, "method", *c.method);
    js_put_string_property(ctx, "path", *c.path);
    js_put_string_property(ctx, "body", *c.body);
    js_put_string_property(ctx, "content-type", *c.content_type);
    js_put_string_property(ctx, "base", *c.base);
    // The account number reaches the script under the name "user", next to the domain's number.
    duk_push_number(ctx, c.account);
    duk_put_prop_string(ctx, -2, "user");
    duk_push_number(ctx, c.domain);
    duk_put_prop_string(ctx, -2, "domain");
    // A plain call, unlike the method call in upgrade_body: `this` is not bound to the system
    // object, so the script must not rely on it.
    duk_call(ctx, 1);
    c.returned = true;
}

void app_read(duk_context* ctx, void* data)
{
    auto& c = *static_cast<app_call*>(data);
    if (!c.returned)
        return;
    // Here undefined is reported as well, because a request needs an answer object;
    // read_bytes_answer lets it pass.
    if (!duk_is_object(ctx, -1)) {
        report_script_error(ctx, *c.label);
        return;
    }
    duk_get_prop_string(ctx, -1, "code");
    // A missing or non-numeric code counts as success: {body: "x"} yields 200, and jsApp adds the
    // reason "Ok".
    c.code = duk_is_number(ctx, -1) ? js_get_integer(ctx, -1) : 200;
    // Brings the answer object back to the top of the stack, where the field reads below expect
    // it.
    duk_pop(ctx);
    c.explanation = read_string_field(ctx, "explanation");
    c.type = read_string_field(ctx, "content-type");
    c.text = read_string_field(ctx, "body");
    c.answered = true;
}

// Supplies the reason when the script gives no explanation. Codes outside the list, such as 500,
// give "Unknown".
const char* app_reason(int code)
{
    switch (code) {
    case 200:
        return "Ok";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Unknown";
    }
}

// Looks the function up two levels deep, as system.emails.performance, and does nothing when it is
// not callable. Its return value is not used.
void performance_body(duk_context* ctx, void*)
{
    push_system_property(ctx, "emails", "performance");
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_call(ctx, 0);
}

} // namespace

shared_string jsOldModelName(const shared_string& vendor, const shared_string& model)
{
    fetch_hook_script("upgrade.js");
    usage_scope scope(app_label("GetOldVendorModel %s %s", vendor, model));
    // The array and the answer live in this frame and the call holds only pointers to them, so
    // both must last until run_hook returns.
    const hook_argument arguments[] = {hook_argument::of(vendor), hook_argument::of(model)};
    text_answer answer;
    hook_call call;
    call.function = "oldModelName";
    call.arguments = arguments;
    call.argument_count = 2;
    call.read = read_text_answer;
    call.answer = &answer;
    // A failed hook yields an empty name, whatever the answer holds by then.
    if (!run_hook(call, shared_string("Model DHCP")))
        return shared_string();
    return answer.text;
}

shared_string jsUpgradeButtons(int32_t domain, const std::vector<phone_button>& buttons, const shared_string& vendor,
                               const shared_string& model)
{
    fetch_hook_script("upgrade.js");
    fetch_hook_script("model.js");
    usage_scope scope(app_label("ConvertOldButtons %s %s", vendor, model));
    // A named variable and not a temporary, because the answer in c keeps its address for later
    // error reports.
    const shared_string label("ConvertOldButtons");
    upgrade_call c{domain, &buttons, &vendor, &model, {&label, {}}};
    call_script_body(script_context, upgrade_body, &c, label, upgrade_read);
    return c.answer.bytes;
}

shared_string jsTimezones(const shared_string& format, const shared_string& phone_address,
                          const shared_string& zone)
{
    fetch_hook_script("timezones.js");
    usage_scope scope("Calculate timezone data");
    timezone_call c{&format, {}, {}, {}};
    // Must come before the call, as timezone_body reads the maps. The zone is passed ahead of the
    // phone's address, the reverse of this function's own parameters.
    timezone_entry::get_parameters(zone, phone_address, c.texts, c.numbers);
    call_script_body(script_context, timezone_body, &c, shared_string("system.timezones"), timezone_read);
    return c.answer;
}

shared_string jsQrcode(const shared_string& text)
{
    fetch_hook_script("qrcode.js");
    const shared_string label("qrcode");
    qrcode_call c{&text, {&label, {}}};
    call_script_body(script_context, qrcode_body, &c, label, qrcode_read);
    return c.answer.bytes;
}

void jsApp(int32_t domain, int32_t account, const shared_string& method, const shared_string& base,
           const shared_string& path, const shared_string& body, const shared_string& content_type, int& status,
           shared_string& reason, shared_string& answer_type, shared_string& answer)
{
    fetch_hook_script("app.js");
    const shared_string label("system.app");
    app_call c{domain, account, &method, &base, &path, &body, &content_type, &label};
    call_script_body(script_context, app_body, &c, label, app_read);
    // Without an answer object the four output parameters stay untouched, so the caller should set
    // them beforehand to what a missing or failing script is to mean.
    if (!c.answered)
        return;
    status = c.code;
    // An explanation from the script wins over the standard phrase: code 404 with an empty one
    // gives "Not Found".
    reason = c.explanation.empty() ? shared_string(app_reason(c.code)) : c.explanation;
    answer_type = c.type;
    answer = c.text;
}

void jsPerformanceEmail()
{
    fetch_hook_script("emails.js");
    usage_scope scope("Send performance email");
    // No reader and no result: the caller does not learn whether the function existed or
    // succeeded.
    call_script_body(script_context, performance_body, nullptr, shared_string("system.emails.performance"));
}

} // namespace pbx
