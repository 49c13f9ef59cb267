#include "call/routing/web_calls.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "bus/notice_msgs.h"
#include "core/call_id.h"
#include "call/call_object.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "core/format_text.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

shared_string setting_of(int32_t account, const char* name)
{
    return get_account_setting(account, shared_string(name));
}

} // namespace

void web_make_call(const shared_string& address, const shared_string& number)
{
    shared_string full = address;
    if (full.find("@") < 0) {
        shared_string completed;
        format_text(completed, "%s@localhost", 1, format_arg_string(address));
        full = completed;
    }
    const int32_t account = find_account_by_address(full);
    if (account == 0 || number.empty())
        return;
    call_control.click_to_dial2(make_call_id(), account, account_name(account), number, shared_string());
}

int32_t find_call_leg(int32_t account, int32_t leg, bool other)
{
    if (leg <= 0 || !tables::legs.exists(leg))
        return 0;
    const shared_string call = tables::legs.get(leg, shared_string("ref"));
    int32_t found = 0;
    for (int32_t candidate : tables::legs.list(shared_string("ref"), call)) {
        const bool own = tables::legs.get(candidate, shared_string("ext")).to_int() == account;
        if (own != other && candidate > found)
            found = candidate;
    }
    return found;
}

void web_blind_transfer(int32_t user, const shared_string& call_id, const shared_string&, const shared_string& target)
{
    if (user == 0 || call_id.empty() || target.empty())
        return;
    const int32_t leg = tables::legs.find(shared_string("cid"), call_id);
    if (leg <= 0)
        return;
    const int32_t party = find_call_leg(user, leg, true);
    if (party == 0)
        return;
    const int32_t call = tables::legs.get(leg, shared_string("ref")).to_int();
    if (!tables::cobjs.exists(call))
        return;
    tables::cobjs.set(call, shared_string("leg"), shared_string(party), true, false);
    disconnect_other_legs(call, party, 486, shared_string("Busy Here"));
    const shared_string number = db_neighbours.normalize_phone_number(account_domain(user), target);
    const int32_t account = tables::legs.get(party, shared_string("ext")).to_int();
    dial_number(account, get_dial_plan(account), call, number);
}

void web_call_hold(int32_t user, const shared_string& call_id)
{
    if (call_id.empty())
        return;
    const int32_t leg = tables::legs.find(shared_string("cid"), call_id);
    const int32_t own = leg > 0 ? find_call_leg(user, leg, false) : 0;
    if (own == 0)
        return;
    const bool holding = tables::legs.get(own, shared_string("state")).equals(leg_state_holding);
    post_send_notify_talk(tables::legs.get(own, shared_string("id")), shared_string(holding ? "talk" : "hold"));
}

void notify_call_state(int32_t domain, const shared_string& from, const shared_string& to, const shared_string& type,
                       int32_t serving, const shared_string& duration, const shared_string& cmc, bool end,
                       const shared_string& state)
{
    const shared_string caller = name_addr_user(from);
    const int32_t alias_account = caller.empty() ? 0 : find_alias_in_domain(domain, caller).account;
    const bool trunk_call = type.equals(call_type_extcall);
    if (!trunk_call && alias_account == 0)
        crm_call_event(domain, serving, false, from, to, duration, cmc, end, state);
    else if (trunk_call && alias_account != 0)
        crm_call_event(domain, alias_account, true, from, to, duration, cmc, end, state);
}

void crm_call_event(int32_t domain, int32_t account, bool outbound, const shared_string& from,
                    const shared_string& to, const shared_string& duration, const shared_string& cmc, bool end,
                    const shared_string& state)
{
    if (account == 0)
        return;
    const shared_string number = name_addr_user(outbound ? to : from);
    const shared_string direction(outbound ? "Outbound" : "Inbound");
    if (state.equals(tracking_ringing) && duration.equals("0")) {
        // The caller's number is the outside party's text: written as a JSON
        // string, escaped.
        shared_string frame;
        format_text(frame, "{ \"action\": \"crmcall\", \"direction\":%j, \"number\":%j }", 2,
                    format_arg_string(direction), format_arg_string(number));
        call_control.send_websocket_to_account_in_domain(account, domain, frame);
    }
    if (is_extension(account) && !setting_of(account, "crm_address").empty())
        crm_notify_account(account, number, domain, direction, duration, cmc, end);
}

void crm_notify_account(int32_t account, const shared_string& number, int32_t domain,
                        const shared_string& direction, const shared_string& duration, const shared_string& cmc,
                        bool end)
{
    const shared_string user = setting_of(account, "crm_username");
    const shared_string password = setting_of(account, "crm_password");
    const shared_string address = setting_of(account, "crm_address");
    if (user.empty() || password.empty() || address.empty())
        return;
    shared_string key;
    format_text(key, "%d:%d", 2, format_arg_int(domain), format_arg_int(account));
    const bool from_registry = call_control.crm_map_get(key) == crm_link_valid;
    call_control.crm_login(key, from_registry, domain, account, user, password, address, number, shared_string(),
                           direction, duration, cmc, end, setting_of(account, "crm_type"));
}

} // namespace pbx
