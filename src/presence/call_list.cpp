#include "presence/call_list.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/text_escape.h"
#include "db/schema.h"
#include "net/web_client.h"
#include "presence/dialog_info.h"
#include "sip/name_addr.h"
#include "web/connection_table.h"
#include "web/web_session.h"
#include "web/websocket.h"

namespace pbx {

namespace {

std::string_view sv(const shared_string& v) { return std::string_view(v.data(), size_t(v.length())); }

// A JSON string, escaped as %j escapes it.
void put_json(std::string& out, const shared_string& v)
{
    out.push_back('"');
    const std::string_view bytes = sv(v);
    bool plain = true;
    for (unsigned char ch : bytes)
        if (ch < 0x20 || ch >= 0x80 || ch == '"' || ch == '\\') {
            plain = false;
            break;
        }
    if (plain)
        out.append(bytes);
    else
        out.append(sv(json_escape(v)));
    out.push_back('"');
}

void put_member(std::string& out, const char* name, const shared_string& v)
{
    out.append(",\"").append(name).append("\":");
    put_json(out, v);
}

void put_array(std::string& out, const char* name, const std::set<std::string>& names)
{
    out.append(",\"").append(name).append("\":[");
    bool first = true;
    for (const std::string& n : names) {
        if (!first)
            out.push_back(',');
        first = false;
        put_json(out, shared_string(n.data(), int(n.size())));
    }
    out.push_back(']');
}

// Whether the viewer may see the call: one of its legs is the viewer's, or
// the viewer lets that leg's account watch it.
bool call_visible(const resultset& legs, const shared_string& viewer_text, int32_t viewer)
{
    for (int32_t leg : legs) {
        const shared_string ext = tables::legs.get(leg, "ext");
        if (ext.equals(viewer_text))
            return true;
        if (may_subscribe_dialog(viewer, ext.empty() ? 0 : ext.to_int()))
            return true;
    }
    return false;
}

// The greatest word of the viewer's leg "rm", or "none".
shared_string recording_of(int32_t call_row, const shared_string& call, const shared_string& viewer_text,
                           int32_t viewer)
{
    (void)call_row;
    if (viewer == 0)
        return shared_string("none");
    const int32_t leg = tables::legs.find2(shared_string("ref"), call, shared_string("ext"), viewer_text);
    if (leg <= 0)
        return shared_string("none");
    const shared_string rm = tables::legs.get(leg, "rm");
    std::string_view best;
    std::string_view rest = sv(rm);
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        const std::string_view word = rest.substr(0, blank);
        if (!word.empty() && word > best)
            best = word;
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    if (best.empty())
        return shared_string("none");
    return shared_string(best.data(), int(best.size()));
}

void put_party(std::string& out, const char* name, const shared_string& text)
{
    const name_addr party = name_addr::from_text(text);
    put_member(out, name, text);
    put_member(out, (std::string(name) + "-name").c_str(), party.display_name());
    put_member(out, (std::string(name) + "-number").c_str(), party.uri().number());
}

} // namespace

shared_string call_state_json(int32_t domain, int32_t viewer)
{
    const resultset calls =
        domain == 0 ? tables::cobjs.list_all() : tables::cobjs.list(shared_string("domain"), shared_string(domain));
    const shared_string viewer_text = viewer ? shared_string(viewer) : shared_string();
    const bool sees_all = viewer == 0 || get_account_setting(viewer, shared_string("all_cdr")).not_equals("false");

    std::string out = "{\"action\":\"call-state\",\"calls\":[";
    bool first = true;
    for (int32_t call : calls) {
        const shared_string call_text(call);
        const resultset legs = tables::legs.list(shared_string("ref"), call_text);
        if (!sees_all && !call_visible(legs, viewer_text, viewer))
            continue;
        const int32_t main = tables::cobjs.get(call, "leg").to_int();
        std::set<std::string> trunk_names, extension_names;
        for (int32_t leg : legs) {
            if (tables::legs.get(leg, "state").equals("terminated"))
                continue;
            const char* mark = leg == main ? "*" : "";
            const shared_string trunk = tables::legs.get(leg, "trunk");
            if (!trunk.empty())
                trunk_names.insert(std::string(sv(tables::trunks.get(trunk.to_int(), "name"))) + mark);
            const shared_string ext = tables::legs.get(leg, "ext");
            if (!ext.empty())
                extension_names.insert(std::string(sv(account_name(ext.to_int()))) + mark);
        }
        if (!first)
            out.push_back(',');
        first = false;
        out.append("{\"id\":").append(std::to_string(call));
        put_party(out, "from", tables::cobjs.get(call, "from"));
        put_party(out, "to", tables::cobjs.get(call, "to"));
        const int32_t owner = tables::cobjs.get(call, "iu").to_int();
        put_member(out, "account", owner ? account_name(owner) : shared_string());
        put_member(out, "start", tables::cobjs.get(call, "ss"));
        put_member(out, "domain", tables::domains.get(tables::cobjs.get(call, "domain").to_int(), "name"));
        put_member(out, "rec", recording_of(call, call_text, viewer_text, viewer));
        put_member(out, "cmc", tables::cobjs.get(call, "cmc"));
        put_member(out, "priority", tables::cobjs.get(call, "priority"));
        put_array(out, "trunk", trunk_names);
        put_array(out, "extension", extension_names);
        put_member(out, "callstate", shared_string());
        put_member(out, "state", tables::cobjs.get(call, "state"));
        out.push_back('}');
    }
    out.append("]}");
    return shared_string(out.data(), int(out.size()));
}

void send_acd_user_state(int32_t domain)
{
    std::vector<int32_t> ids;
    for (const auto& [id, c] : connection_table)
        if (c.kind == connection_websocket &&
            (c.ws_subscription.equals("calls") || c.ws_subscription.equals("accounts")) &&
            (c.domain == domain || c.domain == 0))
            ids.push_back(id);
    for (int32_t id : ids) {
        http_request* c = find_connection(id);
        if (!c)
            continue;
        const int32_t viewer = c->has_session() ? c->get_session().get("id").to_int() : 0;
        if (c->domain == domain) {
            c->send_websocket(websocket_text, call_state_json(domain, viewer));
            c->send_websocket(websocket_text, shared_string("{\"action\":\"user-state\",\"type\":\"acds\"}"));
        } else {
            c->send_websocket(websocket_text, call_state_json(0, viewer));
        }
    }
    if (domain <= 0)
        return;
    const shared_string urls = tables::domains.get(domain, "notification_url");
    if (urls.empty())
        return;
    const shared_string body = call_state_json(domain, 0);
    for (std::string_view rest = sv(urls); !rest.empty();) {
        const size_t blank = rest.find(' ');
        const std::string_view url = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (url.empty())
            continue;
        shared_string scheme, address, path;
        split_url(shared_string(url.data(), int(url.size())), scheme, address, path);
        if (address.empty())
            continue;
        webclient_request(domain, shared_string(), scheme, address, path, shared_string("POST"), body,
                          header_list(shared_string("Content-Type"), shared_string("application/json")), nullptr,
                          15000, 15000, 1, 1, 1);
    }
}

} // namespace pbx
