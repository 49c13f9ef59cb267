#include "call/routing/call_variables.h"

#include <map>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "db/schema.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

shared_string after_first(const shared_string& n) { return n.empty() ? n : n.substr_from(1); }

shared_string call_variables_joined(const char* prefix, const shared_string& rest)
{
    std::string s(prefix);
    s.append(rest.data(), size_t(rest.length()));
    return shared_string(s.data(), int(s.size()));
}

// Variables ordered by name; a later value of a name replaces the earlier.
using variable_map = std::map<std::string, shared_string>;

void put_forms(variable_map& v, const std::string& name, int32_t domain, const shared_string& global)
{
    v[name + "-ani"] = global_to_local_number(domain, global);
    v[name + "-ani-e164"] = number_form_e164(global);
    v[name + "-ani-nanpa"] = number_form_nanpa(global);
    v[name + "-ani-plus"] = global;
    v[name + "-ani-row"] = number_form_row(global);
}

void put_party(variable_map& v, const std::string& name, int32_t domain, const shared_string& text)
{
    const name_addr party = name_addr::from_text(text);
    const shared_string user = party.uri().number();
    v[name] = text;
    v[name + "-ani-raw"] = user;
    put_forms(v, name, domain, to_global_number(domain, 0, user));
    v[name + "-display"] = party.display_name();
}

action_url_fields as_fields(const variable_map& v)
{
    action_url_fields out;
    out.reserve(v.size());
    for (const auto& [name, value] : v)
        out.emplace_back(shared_string(name.data(), int(name.size())), value);
    return out;
}

} // namespace

shared_string number_form_e164(const shared_string& n)
{
    return n.at(0) == '+' ? n.substr_from(1) : n;
}

shared_string number_form_nanpa(const shared_string& n)
{
    if (n.at(0) == '+' && n.at(1) == '1')
        return n.substr_from(2);
    return call_variables_joined("011", after_first(n));
}

shared_string number_form_row(const shared_string& n) { return call_variables_joined("00", after_first(n)); }

action_url_fields call_variables_from_to_fields(int32_t call, int32_t leg, int32_t domain,
                                                const shared_string& target, bool loopback, int32_t trunk,
                                                int32_t account)
{
    table& cobjs = tables::cobjs;
    variable_map v;
    v["id"] = shared_string(call);
    put_party(v, "from", domain, cobjs.get(call, "from"));
    put_party(v, "to", domain, cobjs.get(call, "to"));
    v["callid"] = cobjs.get(call, "id");
    v["domain"] = domain_name(domain);
    v["lang"] = cobjs.get(call, "lang");
    v["clip"] = cobjs.get(call, "clip");
    v["trunk"] = loopback ? shared_string("lo") : trunk > 0 ? tables::trunks.get(trunk, "name") : shared_string();
    v["extension"] = account > 0 ? account_name(account) : shared_string();
    v["source"] = tables::legs.get(leg, "source");
    const shared_string global = to_global_number(domain, 0, target);
    v["target"] = global;
    put_forms(v, "target", domain, global);
    return as_fields(v);
}

void call_variables_from_to(int32_t call, int32_t leg, int32_t domain, const shared_string& url,
                            const shared_string& target, bool loopback, int32_t trunk, int32_t account)
{
    if (url.empty())
        return;
    call_neighbours.action_url_send(domain, url,
                                    call_variables_from_to_fields(call, leg, domain, target, loopback, trunk, account));
}

void call_variables(int32_t call, int32_t domain, int32_t group, int32_t extension)
{
    table& cobjs = tables::cobjs;
    variable_map v;
    v["id"] = shared_string(call);
    v["from"] = cobjs.get(call, "from");
    v["to"] = cobjs.get(call, "to");
    v["callid"] = cobjs.get(call, "id");
    v["domain"] = domain_name(domain);
    v["lang"] = cobjs.get(call, "lang");
    v["clip"] = cobjs.get(call, "clip");
    v["group"] = account_name(group);
    v["extension"] = account_name(extension);
    const action_url_fields fields = as_fields(v);
    const shared_string urls[] = {tables::users.get(extension, "acturl_connect"),
                                  tables::domains.get(domain, "acturl_connect")};
    for (const shared_string& url : urls)
        if (!url.empty())
            call_neighbours.action_url_send(domain, url, fields);
}

} // namespace pbx
