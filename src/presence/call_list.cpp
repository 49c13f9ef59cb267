#include "presence/call_list.h"

#include <map>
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
#include "presence/neighbours.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

std::string_view sv(const shared_string& v) { return std::string_view(v.data(), size_t(v.length())); }

// A JSON string, escaped as %j escapes it.
void put_json(std::string& out, std::string_view bytes)
{
    out.push_back('"');
    bool plain = true;
    for (unsigned char ch : bytes)
        if (ch < 0x20 || ch >= 0x80 || ch == '"' || ch == '\\') {
            plain = false;
            break;
        }
    if (plain)
        out.append(bytes);
    else
        out.append(sv(json_escape(shared_string(bytes.data(), int(bytes.size())))));
    out.push_back('"');
}

void put_member(std::string& out, const char* name, const shared_string& v)
{
    out.append(",\"").append(name).append("\":");
    put_json(out, sv(v));
}

void put_array(std::string& out, const char* name, const std::set<std::string_view>& names)
{
    out.append(",\"").append(name).append("\":[");
    bool first = true;
    for (std::string_view n : names) {
        if (!first)
            out.push_back(',');
        first = false;
        put_json(out, n);
    }
    out.push_back(']');
}

// One column of a table, resolved once per list: reads cost no name look-up.
class column {
public:
    column(const table& t, const char* name) : table_(t), index_(t.column_index(shared_string(name))) {}
    shared_string of(int32_t row) const
    {
        if (index_ < 0)
            return shared_string();
        const table_row& r = table_.get_row_slot(row);
        return size_t(index_) < r.values.size() ? r.values[size_t(index_)] : shared_string();
    }

private:
    const table& table_;
    int32_t index_;
};

// Everything one list reads more than once: the columns, and the names and
// permissions of the accounts and trunks it meets.
struct list_context {
    int32_t viewer;
    shared_string viewer_text;
    column legs_ref{tables::legs, "ref"}, legs_ext{tables::legs, "ext"}, legs_trunk{tables::legs, "trunk"},
        legs_state{tables::legs, "state"}, legs_rm{tables::legs, "rm"};
    column call_from{tables::cobjs, "from"}, call_to{tables::cobjs, "to"}, call_iu{tables::cobjs, "iu"},
        call_ss{tables::cobjs, "ss"}, call_domain{tables::cobjs, "domain"}, call_cmc{tables::cobjs, "cmc"},
        call_priority{tables::cobjs, "priority"}, call_state{tables::cobjs, "state"}, call_leg{tables::cobjs, "leg"};
    std::map<int32_t, shared_string> account_names, trunk_names, domain_names;
    std::map<int32_t, bool> watchers;

    const shared_string& account_name_of(int32_t account)
    {
        auto [it, added] = account_names.try_emplace(account);
        if (added)
            it->second = account_name(account);
        return it->second;
    }
    const shared_string& trunk_name_of(int32_t trunk)
    {
        auto [it, added] = trunk_names.try_emplace(trunk);
        if (added)
            it->second = tables::trunks.get(trunk, "name");
        return it->second;
    }
    const shared_string& domain_name_of(int32_t domain)
    {
        auto [it, added] = domain_names.try_emplace(domain);
        if (added)
            it->second = tables::domains.get(domain, "name");
        return it->second;
    }
    // Whether the viewer lets the account watch it.
    bool watches(int32_t account)
    {
        auto [it, added] = watchers.try_emplace(account);
        if (added)
            it->second = may_subscribe_dialog(viewer, account);
        return it->second;
    }
};

// Whether the viewer may see the call: one of its legs is the viewer's, or
// the viewer lets that leg's account watch it.
bool call_visible(list_context& x, const resultset& legs)
{
    for (int32_t leg : legs) {
        const shared_string& ext = x.legs_ext.of(leg);
        if (ext.equals(x.viewer_text) || x.watches(ext.empty() ? 0 : ext.to_int()))
            return true;
    }
    return false;
}

// The greatest word of the viewer's leg "rm", or "none".
shared_string recording_of(list_context& x, const resultset& legs)
{
    if (x.viewer == 0)
        return shared_string("none");
    for (int32_t leg : legs) {
        if (!x.legs_ext.of(leg).equals(x.viewer_text))
            continue;
        const shared_string& rm = x.legs_rm.of(leg);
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
    return shared_string("none");
}

void put_party(std::string& out, const char* name, const char* display, const char* number,
               const shared_string& text)
{
    const name_addr party = name_addr::from_text(text);
    put_member(out, name, text);
    put_member(out, display, party.display_name());
    put_member(out, number, party.uri().number());
}

// The members of a call object that no viewer changes: from "from" to
// "domain", and from "cmc" to the end.
struct call_parts {
    std::string head, tail;
};
using parts_cache = std::map<int32_t, call_parts>;

void write_parts(list_context& x, int32_t call, const resultset& legs, call_parts& parts)
{
    const int32_t main = x.call_leg.of(call).to_int();
    std::set<std::string_view> trunk_names, extension_names;
    std::vector<std::string> marked;
    marked.reserve(size_t(legs.size()) * 2);
    for (int32_t leg : legs) {
        if (x.legs_state.of(leg).equals("terminated"))
            continue;
        const bool is_main = leg == main;
        const shared_string& trunk = x.legs_trunk.of(leg);
        if (!trunk.empty()) {
            marked.push_back(std::string(sv(x.trunk_name_of(trunk.to_int()))) + (is_main ? "*" : ""));
            trunk_names.insert(marked.back());
        }
        const shared_string& ext = x.legs_ext.of(leg);
        if (!ext.empty()) {
            marked.push_back(std::string(sv(x.account_name_of(ext.to_int()))) + (is_main ? "*" : ""));
            extension_names.insert(marked.back());
        }
    }
    std::string& out = parts.head;
    put_party(out, "from", "from-name", "from-number", x.call_from.of(call));
    put_party(out, "to", "to-name", "to-number", x.call_to.of(call));
    const int32_t owner = x.call_iu.of(call).to_int();
    put_member(out, "account", owner ? x.account_name_of(owner) : shared_string());
    put_member(out, "start", x.call_ss.of(call));
    put_member(out, "domain", x.domain_name_of(x.call_domain.of(call).to_int()));
    std::string& tail = parts.tail;
    put_member(tail, "cmc", x.call_cmc.of(call));
    put_member(tail, "priority", x.call_priority.of(call));
    put_array(tail, "trunk", trunk_names);
    put_array(tail, "extension", extension_names);
    put_member(tail, "callstate", shared_string());
    put_member(tail, "state", x.call_state.of(call));
    tail.push_back('}');
}

// The list; cache (may be null) keeps the viewer-independent parts of the
// call objects for further lists of the same event.
shared_string build_list(int32_t domain, int32_t viewer, parts_cache* cache)
{
    const resultset calls =
        domain == 0 ? tables::cobjs.list_all() : tables::cobjs.list(shared_string("domain"), shared_string(domain));
    list_context x;
    x.viewer = viewer;
    x.viewer_text = viewer ? shared_string(viewer) : shared_string();
    const bool sees_all = viewer == 0 || get_account_setting(viewer, shared_string("all_cdr")).not_equals("false");
    const shared_string ref("ref");

    std::string out = "{\"action\":\"call-state\",\"calls\":[";
    out.reserve(size_t(calls.size()) * 400 + 64);
    bool first = true;
    call_parts own;
    for (int32_t call : calls) {
        const resultset legs = tables::legs.list(ref, shared_string(call));
        if (!sees_all && !call_visible(x, legs))
            continue;
        call_parts* parts = &own;
        if (cache) {
            auto [it, added] = cache->try_emplace(call);
            parts = &it->second;
            if (added)
                write_parts(x, call, legs, *parts);
        } else {
            own.head.clear();
            own.tail.clear();
            write_parts(x, call, legs, own);
        }
        if (!first)
            out.push_back(',');
        first = false;
        out.append("{\"id\":").append(std::to_string(call));
        out.append(parts->head);
        put_member(out, "rec", recording_of(x, legs));
        out.append(parts->tail);
    }
    out.append("]}");
    return shared_string(out.data(), int(out.size()));
}

} // namespace

shared_string call_state_json(int32_t domain, int32_t viewer) { return build_list(domain, viewer, nullptr); }

void send_acd_user_state(int32_t domain)
{
    const presence_services& p = presence_neighbours;
    // The parts of a call that no viewer changes are written once per event.
    parts_cache cache;
    for (const web_client& c : p.web_clients()) {
        if (!(c.subscription.equals("calls") || c.subscription.equals("accounts")) ||
            (c.domain != domain && c.domain != 0))
            continue;
        if (c.domain == domain) {
            p.send_to_web_client(c.id, build_list(domain, c.viewer, &cache));
            p.send_to_web_client(c.id, shared_string("{\"action\":\"user-state\",\"type\":\"acds\"}"));
        } else {
            p.send_to_web_client(c.id, build_list(0, c.viewer, &cache));
        }
    }
    if (domain <= 0)
        return;
    const shared_string urls = tables::domains.get(domain, "notification_url");
    if (urls.empty())
        return;
    const shared_string body = build_list(domain, 0, &cache);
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
