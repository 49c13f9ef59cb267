#include "presence/user_state.h"

#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/format_text.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "net/web_client.h"
#include "presence/neighbours.h"

namespace pbx {

namespace {

struct user_state_names_type {
    shared_string type{"type"}, name{"name"}, ext{"ext"}, state{"state"}, tuser{"tuser"}, event{"event"},
        dnd{"dnd"}, dnd_reason{"dnd_reason"}, dnd_cust_reason{"dnd_cust_reason"}, true_{"true"}, iu{"iu"},
        is{"is"}, from{"from"}, to{"to"}, leg{"leg"}, domain{"domain"}, code_connect{"code_connect"},
        ringing{"ringing"}, next{"next"}, connected{"connected"}, extensions{"extensions"}, acds{"acds"},
        hunts{"hunts"}, notification_url{"notification_url"}, post{"POST"}, content_type{"Content-Type"},
        json{"application/json"}, online{"online"}, offline{"offline"};
};

const user_state_names_type& user_state_names()
{
    static const user_state_names_type n;
    return n;
}

bool is_application_type(const shared_string& type)
{
    static const char* const types[] = {"hunts", "hoots", "srvflags", "acds", "attendants", "conferences", "orbits"};
    for (const char* t : types)
        if (type.equals(t))
            return true;
    return false;
}

void append(std::string& out, const shared_string& text) { out.append(text.data(), size_t(text.length())); }

shared_string to_shared(const std::string& text) { return shared_string(text.data(), int(text.size())); }

} // namespace

shared_string call_status_of_extension(int32_t account, const shared_string& type)
{
    const user_state_names_type& n = user_state_names();
    const resultset calls = tables::cobjs.list(n.iu, shared_string(account));
    if (calls.empty())
        return shared_string();
    const bool acd = type.equals(n.acds);
    const bool hunt = type.equals(n.hunts);
    std::string out = ",\"calls\":[";
    bool first = true;
    shared_string text;
    for (resultset::iterator it = calls.begin(); *it >= 0; it.next()) {
        const int32_t call = *it;
        const shared_string state = tables::cobjs.get(call, n.state);
        if (state.empty())
            continue;
        const shared_string is = tables::cobjs.get(call, n.is);
        bool pickup = false;
        if (acd) {
            if (is.empty())
                continue;
            pickup = is.equals(n.ringing) || is.equals(n.next);
        } else if (hunt) {
            if (is.empty())
                continue;
            pickup = !is.equals(n.connected);
        }
        if (!first)
            out.push_back(',');
        first = false;
        format_text(text, "{\"from\":%j,\"to\":%j,\"state\":%j", 3, format_arg_string(tables::cobjs.get(call, n.from)),
                    format_arg_string(tables::cobjs.get(call, n.to)), format_arg_string(state));
        append(out, text);
        if (pickup) {
            const int32_t domain = tables::cobjs.get(call, n.domain).to_int();
            const shared_string code = tables::domains.get(domain, n.code_connect);
            if (!code.empty()) {
                shared_string target;
                format_text(target, "%s%d", 2, format_arg_string(code),
                            format_arg_int(tables::cobjs.get(call, n.leg).to_int()));
                format_text(text, ",\"pickup\":%j", 1, format_arg_string(target));
                append(out, text);
            }
        }
        out.push_back('}');
    }
    out.push_back(']');
    return to_shared(out);
}

shared_string call_status_json(int32_t account)
{
    const user_state_names_type& n = user_state_names();
    const shared_string type = tables::users.get(account, n.type);
    if (is_application_type(type))
        return call_status_of_extension(account, type);
    if (!type.equals(n.extensions))
        return shared_string();

    const shared_string self(account);
    static const char* const priority[] = {"alerting", "connected", "holding", "onhold", "ringback"};
    int best = 5;
    const resultset legs = tables::legs.list(n.ext, self);
    for (resultset::iterator it = legs.begin(); *it >= 0 && best > 0; it.next()) {
        const shared_string state = tables::legs.get(*it, n.state);
        for (int i = 0; i < best; ++i)
            if (state.equals(priority[i])) {
                best = i;
                break;
            }
    }
    std::string out;
    shared_string text;
    if (best < 5) {
        format_text(text, ",\"code\":%j", 1, format_arg_string(shared_string(priority[best])));
        append(out, text);
    }
    const bool registered = tables::registrations.find2(n.tuser, self, n.event, shared_string()) != 0;
    const bool dnd = get_account_setting(account, n.dnd).equals(n.true_);
    format_text(text, ",\"registered\":%s,\"dnd\":%s,\"dnd_reason\":%j,\"dnd_cust_reason\":%j", 4,
                format_arg_text(registered ? "true" : "false"), format_arg_text(dnd ? "true" : "false"),
                format_arg_string(get_account_setting(account, n.dnd_reason)),
                format_arg_string(get_account_setting(account, n.dnd_cust_reason)));
    append(out, text);
    return to_shared(out);
}

shared_string user_state_json(int32_t account)
{
    const user_state_names_type& n = user_state_names();
    bool online = false;
    if (account != 0)
        for (const web_client& c : presence_neighbours.web_clients())
            if (c.account == account) {
                online = true;
                break;
            }
    const shared_string status = call_status_json(account);
    shared_string out;
    format_text(out, "{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"domain\":%j,\"chatstatus\":%j%s}", 6,
                format_arg_string(tables::users.get(account, n.type)), format_arg_string(account_name(account)),
                format_arg_string(tables::domains.get(account_domain(account), n.name)),
                format_arg_string(online ? n.online : n.offline), format_arg_string(status));
    return out;
}

void send_user_state(int32_t account, int32_t domain)
{
    const user_state_names_type& n = user_state_names();
    if (!is_extension(account))
        return;
    shared_string object;
    for (const web_client& c : presence_neighbours.web_clients()) {
        if (c.domain != domain)
            continue;
        if (object.empty())
            object = user_state_json(account);
        presence_neighbours.send_to_web_client(c.id, object);
    }

    for (const shared_string& url : split_list(tables::domains.get(domain, n.notification_url), ' ')) {
        shared_string scheme, address, path;
        split_url(url, scheme, address, path);
        if (object.empty())
            object = user_state_json(account);
        webclient_request(domain, shared_string(), scheme, address, path, n.post, object,
                          header_list(n.content_type, n.json), nullptr, 15000, 15000, 1, 1, 1);
    }
}

} // namespace pbx
