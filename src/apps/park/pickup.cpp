// Picking up a call that rings elsewhere, and tapping a call.
#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/park/park.h"
#include "bus/media_cmds.h"
#include "bus/media_conn_msgs.h"
#include "call/call_log.h"
#include "call/incall_ctrl.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/dialog_info.h"

namespace pbx {

namespace {

const shared_string pickup_col_ext("ext");
const shared_string pickup_col_ref("ref");
const shared_string pickup_col_id("id");
const shared_string pickup_col_iu("iu");
const shared_string pickup_col_is("is");
const shared_string pickup_col_ss("ss");
const shared_string pickup_col_leg("leg");
const shared_string pickup_col_type("type");
const shared_string pickup_col_domain("domain");
const shared_string pickup_col_inbound("inbound");

bool pickup_blinks(int32_t group) { return get_account_setting(group, shared_string("ext_blink")).equals("true"); }

int32_t pickup_primary_leg(int32_t call) { return tables::cobjs.get(call, pickup_col_leg).to_int(); }

// The waiting calls of an agent group (group 0: of every group of the
// domain), oldest start second first; of calls that started in the same
// second only the highest id.
std::map<int64_t, int32_t> pickup_waiting_calls(const resultset& calls, int32_t group)
{
    std::map<int64_t, int32_t> by_second;
    for (const int32_t call : calls) {
        if (!tables::cobjs.get(call, pickup_col_is).equals("waiting"))
            continue;
        if (group != 0 && tables::cobjs.get(call, pickup_col_iu).to_int() != group)
            continue;
        const int64_t second = tables::cobjs.get(call, pickup_col_ss).to_int();
        int32_t& kept = by_second[second];
        if (call > kept)
            kept = call;
    }
    return by_second;
}

// An extension's ringing calls that the requester may take there.
int32_t pickup_at_extension(int32_t domain, int32_t target, int32_t skip)
{
    const table& cobjs = tables::cobjs;
    for (const int32_t l : tables::legs.list(pickup_col_ext, shared_string(target))) {
        if (l == skip || tables::legs.get(l, pickup_col_inbound).equals("true"))
            continue;
        const int32_t call = tables::legs.get(l, pickup_col_ref).to_int();
        const shared_string type = cobjs.get(call, pickup_col_type);
        const shared_string state = cobjs.get(call, pickup_col_is);
        const int32_t group = cobjs.get(call, pickup_col_iu).to_int();
        bool candidate = false;
        if (type.equals("hunt"))
            candidate = pickup_blinks(group) && !state.equals("connected");
        else if (type.equals("acd"))
            candidate = pickup_blinks(group) && state.equals("ringing");
        else if (type.equals("attendant"))
            candidate = !state.equals("connected");
        if (!candidate)
            continue;
        const shared_string started = cobjs.get(call, pickup_col_ss);
        const int32_t age = int32_t(int64_t(time_ms::now().value) - int64_t(time_ms::parse(started).value));
        log_call_line(domain, log_category_app, 8, "Call %d start time value %s, diff from now %d ms", call, started,
                      age);
        if (age < 1000) {
            log_call_line(domain, log_category_app, 4,
                          "Ignoring directed pickup request for call leg because the difference of %d is too short",
                          age);
            continue;
        }
        return pickup_primary_leg(call);
    }
    return 0;
}

// The agent group's call to pick up: ringing, else next, else the oldest
// waiting.
int32_t pickup_from_agent_group(int32_t group)
{
    const table& cobjs = tables::cobjs;
    const resultset calls = cobjs.list(pickup_col_iu, shared_string(group));
    for (const char* state : {"ringing", "next"})
        for (const int32_t call : calls)
            if (cobjs.get(call, pickup_col_is).equals(state))
                return pickup_primary_leg(call);
    const std::map<int64_t, int32_t> waiting = pickup_waiting_calls(calls, group);
    return waiting.empty() ? 0 : pickup_primary_leg(waiting.begin()->second);
}

} // namespace

int32_t directed_pickup(int32_t requester, int32_t skip, const shared_string& target_name, bool log_refusal)
{
    const int32_t domain = account_domain(requester);
    const int32_t target = find_account(domain, target_name);
    if (!may_subscribe_dialog_by_pattern(target, requester)) {
        log_call_line(domain, log_category_app, 7, "User %s has no permission to pick up a call from %s",
                      account_name(requester), target_name);
        return 0;
    }
    const shared_string type = tables::users.get(target, pickup_col_type);
    if (type.equals("extensions"))
        return pickup_at_extension(domain, target, skip);
    if (type.equals("hunts")) {
        for (const int32_t call : tables::cobjs.list(pickup_col_iu, shared_string(target)))
            if (!tables::cobjs.get(call, pickup_col_is).equals("connected"))
                return pickup_primary_leg(call);
        log_call_line(domain, log_category_app, 4, "No directed pickup found for hunt group %s", target_name);
        return 0;
    }
    if (type.equals("acds"))
        return pickup_from_agent_group(target);
    if (type.equals("ivrnodes") || type.equals("alerts") || type.equals("attendants") || type.equals("orbits")) {
        const int32_t call = tables::cobjs.find(pickup_col_iu, shared_string(target));
        return call == 0 ? 0 : pickup_primary_leg(call);
    }
    if (log_refusal)
        log_call_line(domain, log_category_app, 7, "Cannot perform directed pick up for account %s with type %s",
                      target_name, type);
    return 0;
}

int32_t undirected_pickup(int32_t requester, int32_t skip)
{
    const int32_t domain = account_domain(requester);
    shared_string list = get_account_setting(requester, shared_string("pickups"));
    if (list.empty())
        list = tables::domains.get(domain, shared_string("pickups"));
    const string_vector names = split_words(list, ' ');
    if (!names.empty()) {
        for (const shared_string& name : names)
            if (const int32_t picked = directed_pickup(requester, skip, name, false))
                return picked;
        log_call_line(domain, log_category_app, 7, "Undirected call pickup from %s failed", list);
        return 0;
    }

    const table& cobjs = tables::cobjs;
    const resultset calls = cobjs.list(pickup_col_domain, shared_string(domain));
    auto admits = [&](int32_t watched) { return may_subscribe_dialog_by_pattern(watched, requester); };
    auto of_type = [&](int32_t call, const char* type) { return cobjs.get(call, pickup_col_type).equals(type); };
    auto state_of = [&](int32_t call) { return cobjs.get(call, pickup_col_is); };
    auto group_of = [&](int32_t call) { return cobjs.get(call, pickup_col_iu).to_int(); };

    for (const int32_t call : calls)
        if (of_type(call, "hunt") && !state_of(call).equals("connected") && admits(group_of(call)))
            return pickup_primary_leg(call);
    for (const int32_t call : calls)
        if (of_type(call, "attendant") && attendant_state_ringing(state_of(call)) &&
            admits(tables::legs.get(pickup_primary_leg(call), pickup_col_ext).to_int()))
            return pickup_primary_leg(call);
    for (const char* state : {"ringing", "next"})
        for (const int32_t call : calls)
            if (of_type(call, "acd") && state_of(call).equals(state) && admits(group_of(call)))
                return pickup_primary_leg(call);
    for (const auto& [second, call] : pickup_waiting_calls(calls, 0))
        if (of_type(call, "acd") && admits(group_of(call)))
            return pickup_primary_leg(call);
    log_call_line(domain, log_category_app, 7, "Undirected call pickup failed");
    return 0;
}

bool call_tap(int32_t target, int32_t supervisor, const shared_string& mode)
{
    table& legs = tables::legs;
    const int32_t call = legs.get(target, pickup_col_ref).to_int();
    const resultset call_legs = legs.list(pickup_col_ref, shared_string(call));
    int32_t other = 0;
    int32_t leg_count = 0;
    for (const int32_t l : call_legs) {
        ++leg_count;
        if (l != target)
            other = l;
    }
    legs.set(supervisor, shared_string("tap"), mode, true, false);

    const shared_string supervisor_port = legs.get(supervisor, pickup_col_id);
    const shared_string target_port = legs.get(target, pickup_col_id);
    const shared_string other_port = other != 0 ? legs.get(other, pickup_col_id) : shared_string();
    const shared_string ding("$m/dingdong.wav");
    auto answer = [&](const shared_string& file) {
        post_dialog_state(supervisor, supervisor_port, file, false, false, false, shared_string(), 200,
                          shared_string("Ok"), false);
    };
    bool listens = false;
    if (mode.equals("barge")) {
        answer(ding);
        if (leg_count == 2) {
            post_play_file(target_port, ding, false, -1);
            post_play_file(other_port, ding, false, -1);
        }
        post_change_rtp_dest(supervisor_port, target_port);
        if (other != 0)
            post_change_rtp_dest(supervisor_port, other_port);
        post_change_rtp_dest(target_port, supervisor_port);
        if (other != 0)
            post_change_rtp_dest(other_port, supervisor_port);
        listens = true;
    } else if (mode.equals("teach")) {
        answer(shared_string());
        post_change_rtp_dest(supervisor_port, target_port);
        post_change_rtp_dest(target_port, supervisor_port);
        if (other != 0)
            post_change_rtp_dest(other_port, supervisor_port);
    } else if (mode.equals("mixin")) {
        answer(shared_string());
        post_change_rtp_dest(supervisor_port, target_port);
    } else {
        answer(shared_string());
        post_set_listener(target_port, supervisor_port, shared_string());
        listens = true;
    }
    if (listens)
        legs.set(supervisor, shared_string("listener"), shared_string(target), true, false);
    return true;
}

int32_t connected_leg_of_extension(int32_t extension)
{
    const int32_t l = tables::legs.find2(pickup_col_ext, shared_string(extension), shared_string("state"),
                                         shared_string("connected"));
    return l == 0 ? -1 : l;
}

} // namespace pbx
