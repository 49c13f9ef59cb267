#include "apps/messaging/sms.h"

#include <map>
#include <set>

#include "accounts/account_accessors.h"
#include "accounts/number_forms.h"
#include "apps/acd/acd.h"
#include "apps/messaging/chat_history.h"
#include "apps/messaging/neighbours.h"
#include "call/call_log.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/connection_table.h"
#include "web/forms/phone_number.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr int sms_setting_ccdef = 189;
constexpr int sms_setting_default_ani = 363;
constexpr int sms_setting_default_enabled = 364;

std::map<shared_string, int32_t>& sms_number_map()
{
    static std::map<shared_string, int32_t>* map = new std::map<shared_string, int32_t>;
    return *map;
}

void sms_deliver(bool mms, const shared_string& from, const shared_string& to, const shared_string& text,
                 const shared_string& content_type, const shared_string& content)
{
    log_call_global(log_category_app, 8,
                    mms ? "Receive MMS from %s to %s with text content %s"
                        : "Receive SMS from %s to %s with text content %s",
                    from, to, text);
    int32_t account = 0;
    int32_t last_agent = 0;
    const int32_t conversation = tables::chist.find2(shared_string("n"), from, shared_string("e"), to);
    if (conversation > 0) {
        account = tables::chist.get(conversation, shared_string("u")).to_int();
        last_agent = tables::chist.get(conversation, shared_string("l")).to_int();
    }
    if (conversation <= 0 || account == 0)
        account = sms_number_account(to);

    if (account > 0 && is_extension(account)) {
        chat_add_message(account, account, from, to, text, content_type, content);
        return;
    }
    if (account > 0 && is_acd(account)) {
        const int32_t domain = account_domain(account);
        const int32_t group = tables::users.get(account, shared_string("id")).to_int();
        std::set<int32_t> agents;
        const resultset list = acd_parse_agents(domain, tables::acds.get(group, shared_string("all_agents")));
        for (resultset::iterator it = list.begin(); *it >= 0; it.next())
            agents.insert(*it);
        int32_t chosen = 0;
        for_each_websocket([&](http_request& c) {
            if (chosen == last_agent && chosen != 0)
                return;
            if (agents.count(c.account) == 0)
                return;
            if (c.account == last_agent || chosen == 0)
                chosen = c.account;
        });
        if (chosen > 0) {
            chat_add_message(account, chosen, from, to, text, content_type, content);
            return;
        }
    }
    log_call_global(log_category_app, 3,
                    mms ? "MMS from %s to %s could not be delivered to an account"
                        : "SMS from %s to %s could not be delivered to an account",
                    from, to);
}

} // namespace

shared_string sms_sender_number(int32_t domain, int32_t account)
{
    const shared_string enabled = tables::domains.get(domain, shared_string("sms_enabled"));
    if (enabled.equals("false"))
        return shared_string();
    if (!enabled.equals("true") && !ctrl_read_registry(sms_setting_default_enabled).equals("true"))
        return shared_string();
    shared_string number = account > 0 ? tables::users.get(account, shared_string("sani")) : shared_string();
    if (number.empty())
        number = tables::domains.get(domain, shared_string("sms_ani"));
    if (!number.empty())
        return normalize_phone_number(domain, number);
    const shared_string system = ctrl_read_registry(sms_setting_default_ani);
    if (system.empty())
        return shared_string();
    return local_to_global_number(ctrl_read_registry(sms_setting_ccdef), shared_string(),
                                  clean_phone_number(system));
}

void sms_notify_numbers(int32_t domain, const shared_string& numbers, const shared_string& text)
{
    if (numbers.empty())
        return;
    const shared_string sender = sms_sender_number(domain, 0);
    if (sender.empty())
        return;
    for (const shared_string& number : split_list(numbers, ' ')) {
        if (number.empty())
            continue;
        const shared_string global = to_global_number(domain, 0, number);
        if (!global.empty())
            messaging_neighbours.jsSendSmsNoResult(sender, global, text);
    }
}

void sms_number_map_rebuild()
{
    std::map<shared_string, int32_t>& map = sms_number_map();
    map.clear();
    table& users = tables::users;
    const shared_string sani("sani"), domain("domain");
    for (int32_t id = users.first(); id > 0; id = users.next(id)) {
        const shared_string number = users.get(id, sani);
        if (number.empty())
            continue;
        map[normalize_phone_number(users.get(id, domain).to_int(), number)] = id;
    }
}

int32_t sms_number_account(const shared_string& number)
{
    const auto it = sms_number_map().find(number);
    return it == sms_number_map().end() ? 0 : it->second;
}

void sms_number_list(std::vector<std::pair<shared_string, int32_t>>& out)
{
    out.assign(sms_number_map().begin(), sms_number_map().end());
}

void sms_receive(const shared_string& from, const shared_string& to, const shared_string& text)
{
    sms_deliver(false, from, to, text, shared_string(), shared_string());
}

void mms_receive(const shared_string& from, const shared_string& to, const shared_string& text,
                 const shared_string& content_type, const shared_string& content)
{
    sms_deliver(true, from, to, text, content_type, content);
}

} // namespace pbx
