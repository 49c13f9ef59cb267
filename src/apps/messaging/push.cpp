#include "apps/messaging/push.h"

#include "core/format_text.h"
#include "core/settings_reader.h"
#include "net/web_client.h"

namespace pbx {

namespace {

constexpr int push_setting_url = 397;
constexpr int push_tries = 10;

} // namespace

shared_string push_notification_json(const shared_string& token, const shared_string& text,
                                     const shared_string& sender)
{
    shared_string out;
    return format_text(out,
                       "{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"zantro\"},\"data\":{\"message\":"
                       "{\"action\":\"voicemail\",\"vmfrom\":%j}},\"to\":%j}",
                       4, format_arg_string(sender), format_arg_string(text), format_arg_string(sender),
                       format_arg_string(token));
}

shared_string push_request_body(const shared_string& token, const shared_string& text,
                                const shared_string& sender)
{
    // The installation's code belongs to the relay's operator; none is
    // configured, so it is empty.
    const shared_string code;
    shared_string body;
    return format_text(body, "{\"code\":%j,\"message\":%j}", 2, format_arg_string(code),
                       format_arg_string(push_notification_json(token, text, sender)));
}

void push_voicemail(int32_t, const shared_string& token, const shared_string& text, const shared_string& sender)
{
    if (token.empty())
        return;
    const shared_string url = ctrl_read_registry(push_setting_url);
    if (url.empty())
        return;
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    // The body carries the token: the client does not log it.
    webclient_request(0, shared_string(), scheme, address, path, shared_string("POST"),
                      push_request_body(token, text, sender),
                      header_list(shared_string("Content-Type: application/json\r\n")), nullptr, 15000, 15000,
                      push_tries, 1, 0);
}

} // namespace pbx
