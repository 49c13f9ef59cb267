#include "call/hangup.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/data_files.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/call_timers.h"
#include "call/cdr.h"
#include "call/co_lines.h"
#include "call/incall_ctrl.h"
#include "call/leg_lists.h"
#include "call/leg_usage.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/resultset.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "presence/dialog_state.h"

namespace pbx {

namespace {

const shared_string hangup_col_ref("ref");
const shared_string hangup_col_id("id");
const shared_string hangup_col_state("state");
const shared_string hangup_col_domain("domain");
const shared_string hangup_col_ext("ext");
const shared_string hangup_col_cid("cid");
const shared_string hangup_col_stat("stat");
const shared_string hangup_col_trunk("trunk");
const shared_string hangup_col_connect("connect");
const shared_string hangup_col_avail("avail");

int32_t call_domain(int32_t call) { return tables::cobjs.get(call, hangup_col_domain).to_int(); }

// The leg of server_ended_leg; 0 when none.
int32_t leg_ended_by_server = 0;

// The legs of the call, taken before any of them changes.
std::vector<int32_t> hangup_legs_of(int32_t call)
{
    std::vector<int32_t> out;
    for (int32_t leg : tables::legs.list(hangup_col_ref, shared_string(call)))
        out.push_back(leg);
    return out;
}

// Fills the missing durations of the leg's recordings: seconds since their
// start, rounded.
void finish_recordings(int32_t leg)
{
    table& legs = tables::legs;
    const shared_string col_reci("reci");
    recording_list list;
    reci_list_parse(legs.get(leg, col_reci), list);
    if (list.empty())
        return;
    const int64_t now = ticks_now();
    for (recording_entry& e : list) {
        if (!e.duration.empty())
            continue;
        const int64_t start = int64_t(counter_of_hex(e.start));
        e.duration = shared_string((now - start + counter_frequency / 2) / counter_frequency);
    }
    legs.set(leg, col_reci, reci_list_format(list), false, false);
}

} // namespace

uint64_t counter_of_hex(const shared_string& text)
{
    if (text.length() != 16)
        return 0;
    const shared_string bytes = hex_decode(text);
    uint64_t value = 0;
    for (int i = bytes.length() - 1; i >= 0; --i)
        value = value << 8 | uint8_t(bytes.at(i));
    return value;
}

void hangup_leg(int32_t call, int32_t leg, int32_t code, const shared_string& reason)
{
    log_for_call(call_domain(call), log_category_app, 8, [&] {
        shared_string text;
        format_text(text, "Port %d: Hangup leg %d", 2, format_arg_int(call), format_arg_int(leg));
        return text;
    });
    table& legs = tables::legs;
    if (legs.get(leg, hangup_col_state).equals(leg_state_terminated))
        return;
    if (leg != leg_ended_by_server)
        post_dialog_state(leg, legs.get(leg, hangup_col_id), shared_string(), false, false, false, shared_string(),
                          code, reason, false);
    set_leg_state(leg, leg_state_terminated);
}

server_ended_leg::server_ended_leg(int32_t leg) : previous_(leg_ended_by_server) { leg_ended_by_server = leg; }

server_ended_leg::~server_ended_leg() { leg_ended_by_server = previous_; }

void hangup_call(int32_t call, int32_t code, const shared_string& reason, bool finish)
{
    clear_call_timers(call, true);
    log_for_call(call_domain(call), log_category_app, 8, [&] {
        shared_string text;
        format_text(text, "Port %d: Hangup", 1, format_arg_int(call));
        return text;
    });
    const std::vector<int32_t> legs = hangup_legs_of(call);
    if (legs.empty()) {
        write_call_cdr(call);
        return;
    }
    for (int32_t leg : legs)
        hangup_leg(call, leg, code, reason);
    if (finish) {
        tables::legs.remove_where(hangup_col_ref, shared_string(call));
        write_call_cdr(call);
    }
}

void disconnect_other_legs(int32_t call, int32_t keep, int32_t code, const shared_string& reason)
{
    log_for_call(call_domain(call), log_category_app, 8, [&] {
        shared_string text;
        format_text(text, "Port %d: Disconnect all others except leg %d", 2, format_arg_int(call),
                    format_arg_int(keep));
        return text;
    });
    const int32_t main_leg = tables::cobjs.get(call, shared_string("leg")).to_int();
    const shared_string col_teamshold("teamshold");
    for (int32_t leg : hangup_legs_of(call))
        if (leg != main_leg && leg != keep && !tables::legs.get(leg, col_teamshold).equals("true"))
            hangup_leg(call, leg, code, reason);
}

void remove_leg(int32_t call, int32_t leg, const shared_string& statistics)
{
    table& legs = tables::legs;
    finish_recordings(leg);
    legs.set(leg, hangup_col_stat, statistics, false, false);
    legs.write_row(leg, false);
    call_neighbours.write_cdr(call, leg);

    const shared_string ext = legs.get(leg, hangup_col_ext);
    const shared_string trunk = legs.get(leg, hangup_col_trunk);
    const bool answered = !legs.get(leg, hangup_col_connect).empty();
    log_for_call(call_domain(call), log_category_general, 8, [&] {
        shared_string text;
        format_text(text, "Remove leg %d: Call port %d, SIP call id %s", 3, format_arg_int(leg),
                    format_arg_int(legs.get(leg, hangup_col_id).to_int()),
                    format_arg_string(legs.get(leg, hangup_col_cid)));
        return text;
    });
    legs.remove(leg);

    const int32_t account = ext.to_int();
    if (is_extension(account)) {
        // The extension is free again: the agent groups measure its wrap-up
        // time from here.
        if (answered && legs.count(hangup_col_ext, ext) == 0)
            set_account_setting(account, hangup_col_avail, hex_of_8_bytes(uint64_t(ticks_now())));
        calculate_dialog_state(account);
        usage_count_extension_legs(account);
    }
    if (tables::trunks.exists(trunk.to_int()))
        usage_count_trunk_legs(trunk.to_int());
    release_co_line(leg);
    if (legs.count(hangup_col_ref, shared_string(call)) == 0)
        write_call_cdr(call);
}

void delete_call_record(int32_t row)
{
    indexed_table& cdr = tables::cdr;
    const shared_string call_id = cdr.get(row, shared_string("i"));
    if (call_id.empty() && log_enabled(log_category_app, 1)) {
        shared_string text;
        format_text(text, "Object %d has no CDR call-ID", 1, format_arg_int(row));
        log_add_message_global(0, text, shared_string(), log_category_app, 1);
    }
    for (indexed_table* t : {&tables::cdre, &tables::cdrt, &tables::cdri})
        t->remove_rows(t->list(hangup_col_cid, call_id));
    // The capture file's name is in `p`, where the CDR writer puts it.
    const shared_string capture = cdr.get(row, shared_string("p"));
    remove_recording_file(capture, false);
    if (cdr.exists(row))
        cdr.remove(row);
}

} // namespace pbx
