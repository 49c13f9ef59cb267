#include "rest/resources/greeting_resource.h"

#include "accounts/account_settings.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/string_lists.h"
#include "rest/access.h"
#include "rest/records/wave_resources.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

struct greeting_item {
    const char* name;
    const char* file; // the format of the file name, with the account id
    char personal;    // the number in personal_greetings, or 0
};

constexpr greeting_item greeting_items[] = {
    {"name", "recordings/name%d.wav", 0},
    {"personal1", "recordings/personal%d-1.wav", '1'},
    {"personal2", "recordings/personal%d-2.wav", '2'},
    {"personal3", "recordings/personal%d-3.wav", '3'},
    {"personal4", "recordings/personal%d-4.wav", '4'},
    {"personal5", "recordings/personal%d-5.wav", '5'},
    {"ringback", "recordings/ringback%d.wav", 0},
};

const greeting_item* greeting_of(const shared_string& name)
{
    for (const greeting_item& g : greeting_items)
        if (name.equals(g.name))
            return &g;
    return nullptr;
}

shared_string greeting_path(const greeting_item& g, int32_t account)
{
    shared_string out;
    return format_text(out, g.file, 1, format_arg_int(account));
}

void greeting_answer(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

void greeting_overview(http_request& c, int32_t account)
{
    shared_string out;
    json_members m(out);
    for (const greeting_item& g : greeting_items)
        m.boolean(g.name, file_exists(greeting_path(g, account)));
    m.close();
    greeting_answer(c, out);
}

void greeting_store(http_request& c, int32_t account, const greeting_item& g, const shared_string& body)
{
    // A body that is not playable leaves the recording as it was: only an
    // empty body removes it.
    if (!store_audio_upload(greeting_path(g, account), body)) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    if (g.personal) {
        static const shared_string setting("personal_greetings");
        string_set recorded = split_set(get_account_setting(account, setting), ' ');
        const shared_string number(&g.personal, 1);
        if (body.empty())
            recorded.erase(number);
        else
            recorded.insert(number);
        set_account_setting(account, setting, join_set(recorded));
    }
    greeting_answer(c, shared_string("true"));
}

} // namespace

void rest_user_greetings(http_request& c, int32_t account, const shared_string& method, const shared_string& item,
                         const shared_string& body)
{
    if (!is_user(c, account)) {
        send_plain_permission_denied(c);
        return;
    }
    const greeting_item* g = greeting_of(item);
    if (method.equals("GET")) {
        if (!g)
            greeting_overview(c, account);
        else if (!serve_audio_file(c, greeting_path(*g, account)))
            send_unsupported_call(c, "REST: Unsupported call");
    } else if (method.equals("POST")) {
        if (g)
            greeting_store(c, account, *g, body);
        else
            greeting_answer(c, shared_string("true"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call");
    }
}

} // namespace pbx
