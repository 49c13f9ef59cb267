#include "script/hooks/provisioning_hooks.h"

#include <duktape.h>

#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "script/hooks/hook_call.h"
#include "script/script_values.h"

namespace pbx {

namespace {

shared_string label2(const char* format, const shared_string& a, const shared_string& b)
{
    shared_string out;
    format_text(out, format, 2, format_arg_string(a), format_arg_string(b));
    return out;
}

void read_model(duk_context* ctx, void* answer)
{
    if (!duk_is_object(ctx, -1))
        return;
    auto& a = *static_cast<phone_model*>(answer);
    a.vendor = read_string_field(ctx, "vendor");
    a.model = read_string_field(ctx, "model");
    a.version = read_string_field(ctx, "version");
}

void read_tftp_model(duk_context* ctx, void* answer)
{
    if (!duk_is_object(ctx, -1))
        return;
    read_model(ctx, answer);
    auto& a = *static_cast<tftp_phone_model*>(answer);
    a.mac = read_string_field(ctx, "mac");
    a.response = read_string_field(ctx, "response");
    a.encoding = read_string_field(ctx, "encoding");
    a.show = a.response.empty() ? true : js_get_flag_property(ctx, -1, "show", false);
}

void read_sip_model(duk_context* ctx, void* answer)
{
    if (!duk_is_object(ctx, -1))
        return;
    read_model(ctx, answer);
    auto& a = *static_cast<sip_phone_model*>(answer);
    a.url = read_string_field(ctx, "url");
    a.notify = js_get_flag_property(ctx, -1, "notify", false);
}

// Runs a method-call hook whose answer is an object read into a copy of
// out; out takes the copy only after a call that returned an object.
template <class Answer>
bool model_hook(const char* function, const hook_argument* arguments, int count, void (*read)(duk_context*, void*),
                const shared_string& error_label, Answer& out)
{
    Answer answer = out;
    hook_call call;
    call.function = function;
    call.arguments = arguments;
    call.argument_count = count;
    call.read = read;
    call.answer = &answer;
    if (!run_hook(call, error_label) || !call.object_result)
        return false;
    out = answer;
    return true;
}

shared_string text_hook(const char* function, const hook_argument* arguments, int count,
                        const shared_string& error_label)
{
    text_answer answer;
    hook_call call;
    call.function = function;
    call.guarded = true;
    call.arguments = arguments;
    call.argument_count = count;
    call.read = read_text_answer;
    call.answer = &answer;
    if (!run_hook(call, error_label))
        return shared_string();
    return answer.text;
}

} // namespace

bool jsGetVendorModelDhcp(const shared_string& mac, const shared_string& vendor_class,
                          const shared_string& host_name, const shared_string& address, phone_model& out)
{
    fetch_hook_script("model.js");
    usage_scope scope(label2("Model DHCP %s %s", out.vendor, out.model));
    const hook_argument arguments[] = {hook_argument::of(mac), hook_argument::of(vendor_class),
                                       hook_argument::of(host_name), hook_argument::of(address)};
    return model_hook("getVendorModelDhcp", arguments, 4, read_model,
                      label2("Model DHCP %s %s", vendor_class, host_name), out);
}

bool jsGetVendorModelHttp(const shared_string& mac, const shared_string& user_agent, phone_model& out)
{
    fetch_hook_script("model.js");
    usage_scope scope(label2("Model Http %s %s", mac, user_agent));
    const hook_argument arguments[] = {hook_argument::of(mac), hook_argument::of(user_agent)};
    return model_hook("getVendorModelHttp", arguments, 2, read_model, label2("Model HTTP %s %s", mac, user_agent),
                      out);
}

bool jsGetVendorModelTftp(const shared_string& file, const shared_string& ftp_user, tftp_phone_model& out)
{
    out.show = false;
    fetch_hook_script("model.js");
    usage_scope scope(label2("Model Tftp %s %s", out.vendor, out.model));
    const hook_argument arguments[] = {hook_argument::of(file), hook_argument::of(ftp_user)};
    shared_string error_label;
    format_text(error_label, "Model TFTP %s", 1, format_arg_string(file));
    return model_hook("getVendorModelTftp", arguments, 2, read_tftp_model, error_label, out);
}

bool jsGetVendorModelSip(const shared_string& vendor, const shared_string& model, const shared_string& version,
                         sip_phone_model& out)
{
    fetch_hook_script("model.js");
    usage_scope scope(label2("Model SIP %s %s", out.vendor, out.model));
    const hook_argument arguments[] = {hook_argument::of(vendor), hook_argument::of(model),
                                       hook_argument::of(version)};
    shared_string error_label;
    format_text(error_label, "Model SIP %s %s %s", 3, format_arg_string(vendor), format_arg_string(model),
                format_arg_string(version));
    return model_hook("getVendorModelSip", arguments, 3, read_sip_model, error_label, out);
}

bool jsRps(const shared_string& operation, const shared_string& mac, const shared_string& domain, int32_t http_port,
           int32_t https_port)
{
    static const int accounts[] = {setting_provuser,  setting_provuser2, setting_provuser3, setting_provuser4,
                                   setting_provuser5, setting_provuser6, setting_provuser9};
    bool any = false;
    for (int index : accounts)
        any = any || !ctrl_read_registry(index).empty();
    if (!any)
        return false;
    fetch_hook_script("rps.js");
    shared_string scope_label;
    format_text(scope_label, "RPS %s", 1, format_arg_string(mac));
    usage_scope scope(scope_label);
    const hook_argument arguments[] = {hook_argument::of(operation), hook_argument::of(mac), hook_argument::of(domain),
                                       hook_argument::of(http_port), hook_argument::of(https_port)};
    hook_call call;
    call.function = "rps";
    call.arguments = arguments;
    call.argument_count = 5;
    shared_string error_label;
    format_text(error_label, "RPS %s %s %s", 3, format_arg_string(operation), format_arg_string(mac),
                format_arg_string(domain));
    return run_hook(call, error_label) && call.object_result;
}

shared_string jsCheckSync(const shared_string& user_agent, bool reboot)
{
    fetch_hook_script("checksync.js");
    shared_string scope_label;
    format_text(scope_label, "Check Sync %s", 1, format_arg_string(user_agent));
    usage_scope scope(scope_label);
    const hook_argument arguments[] = {hook_argument::of(user_agent), hook_argument::of_flag(reboot)};
    return text_hook("checksync", arguments, 2, shared_string("jsCheckSync"));
}

shared_string jsGetButtons(const shared_string& vendor, const shared_string& model)
{
    fetch_hook_script("model.js");
    usage_scope scope(label2("Get buttons for %s %s", vendor, model));
    const hook_argument arguments[] = {hook_argument::of(vendor), hook_argument::of(model),
                                       hook_argument::of_flag(true)};
    return text_hook("getButtons", arguments, 3, shared_string("jsGetButtons"));
}

shared_string jsGetVendorAndModels()
{
    fetch_hook_script("model.js");
    usage_scope scope("Vendor and Models");
    return text_hook("getVendorAndModels", nullptr, 0, shared_string("jsGetVendorAndModels"));
}

} // namespace pbx
