/*
 * Keeps the time account of a call object in the text columns of its `cobjs` row and turns it into
 * a record when the interaction ends. set_call_object_state drives this: it books the time since
 * `ss` under the state being left, then stamps the new state or, for the empty state, settles the
 * hold time and hands over to call_action_url. That function reads the totals, sends the notice
 * and the action URLs, writes the `cdri` row and empties the columns. The order matters: totals
 * must be complete before they are read, and read before they are emptied.
 */
#include "call/tracking_state.h"

#include <charconv>

#include "call/call_object.h"
#include "call/neighbours.h"
#include "call/routing/web_calls.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "sip/name_addr.h"

namespace pbx {

namespace {

// `dw`, `dr` and `dt` serve twice: as the state texts held in `st` and as the names of the columns
// that collect their time. set_call_object_state relies on the two being equal.
const shared_string col_ss("ss");
const shared_string col_st("st");
const shared_string col_dw("dw");
const shared_string col_dr("dr");
const shared_string col_dt("dt");
const shared_string tracking_state_col_hs("hs");
const shared_string tracking_state_col_dh("dh");
const shared_string tracking_state_col_tr("tr");
const shared_string col_missed("missed");
const shared_string tracking_state_col_id("id");
const shared_string tracking_state_col_from("from");
const shared_string tracking_state_col_to("to");
const shared_string tracking_state_col_domain("domain");
const shared_string col_lang("lang");
const shared_string tracking_state_col_sc("sc");
const shared_string tracking_state_col_type("type");
const shared_string tracking_state_col_iu("iu");
const shared_string tracking_state_col_ia("ia");
const shared_string tracking_state_col_cmc("cmc");
const shared_string tracking_state_col_leg("leg");

// Domains without their own "max_idle" (seconds).
constexpr int64_t default_max_idle = 43200;

// A decimal count of milliseconds; 0 when the text holds none.
int64_t ms_of(const shared_string& text)
{
    // from_chars stops at the first character that is no digit, and leaves `value` alone when
    // nothing converts or the number does not fit. So empty text gives 0 and "1500x" gives 1500.
    const std::string_view v = view_of(text);
    int64_t value = 0;
    std::from_chars(v.data(), v.data() + v.size(), value);
    return value;
}

// Signed, so that the difference of two times can go below zero; idle_time tests for that.
int64_t tracking_state_time_of(const shared_string& time_text) { return int64_t(time_ms::parse(time_text).value); }

void set(int32_t call, const shared_string& column, const shared_string& value)
{
    tables::cobjs.set(call, column, value, false, false);
}

// An empty column counts as 0, so the first stretch needs no preparation: empty plus 2500 gives
// "2500", and a further 1500 gives "4000".
void add_ms(int32_t call, const shared_string& column, int64_t ms)
{
    set(call, column, shared_string(ms_of(tables::cobjs.get(call, column)) + ms));
}

// The idle time of the serving account before this interaction: from the end
// of its last extension record that has a `c`, to the moment the caller
// stopped waiting and ringing. Empty when there is no such record or the
// time reaches the domain's limit.
shared_string idle_time(const shared_string& serving, const shared_string& ss, int64_t dw, int64_t dr,
                        int32_t domain)
{
    indexed_table& cdre = tables::cdre;
    const shared_string col_u("u");
    // The walk goes backwards and ends at the first record with a `c`, so older records do not
    // count even when that one yields the empty text.
    for (int32_t r = cdre.last_where(col_u, serving); r != 0; r = cdre.prev_where(r)) {
        if (cdre.get(r, shared_string("c")).empty())
            continue;
        int64_t idle = tracking_state_time_of(ss) + dw + dr - tracking_state_time_of(cdre.get(r, shared_string("e")));
        // The record may end after the moment computed here; a negative gap counts as no idle
        // time.
        if (idle < 0)
            idle = 0;
        int64_t limit = tables::domains.get(domain, shared_string("max_idle")).to_int();
        if (limit == 0)
            limit = default_max_idle;
        // The limit is in seconds, the idle time in milliseconds. With the default limit, 43199999
        // is returned as text and 43200000 already gives the empty text.
        return idle < limit * 1000 ? shared_string(idle) : shared_string();
    }
    return shared_string();
}

// The action URLs of a trunk call placed by an extension: the caller's own
// and the domain's.
void send_action_urls(int32_t domain, const shared_string& type, const shared_string& from, const shared_string& to,
                      int64_t talk_ms)
{
    if (!type.equals(call_type_extcall))
        return;
    // The account is found by the number in the From text, looked up as an alias within this
    // domain. Without a number, or with an unknown one, nothing is sent, not even to the domain's
    // URL.
    const shared_string caller = name_addr::from_text(from).uri().number();
    if (caller.empty())
        return;
    const int32_t alias =
        tables::user_alias.find2(tracking_state_col_domain, shared_string(domain), shared_string("name"), caller);
    if (alias == 0)
        return;
    const int32_t owner = tables::user_alias.get(alias, shared_string("user")).to_int();
    const shared_string col_url("acturl_call");
    // The duration is in whole minutes, cut and not rounded: 119999 ms gives 1 and 59999 ms gives
    // 0.
    const action_url_fields fields = {
        {shared_string("domain"), tables::domains.get(domain, shared_string("name"))},
        {shared_string("from"), from},
        {shared_string("to"), to},
        {shared_string("duration"), shared_string(talk_ms / 60000)},
    };
    call_neighbours.action_url_send(domain, tables::users.get(owner, col_url), fields);
    call_neighbours.action_url_send(domain, tables::domains.get(domain, col_url), fields);
}

} // namespace

void set_call_object_state(int32_t call, const shared_string& state)
{
    table& cobjs = tables::cobjs;
    if (!cobjs.exists(call))
        return;
    const shared_string ss = cobjs.get(call, col_ss);
    if (state.empty() && ss.empty())
        return;
    // One clock reading both closes the old state and opens the new one, so no time falls between
    // them or counts twice.
    const int64_t now = int64_t(time_ms::now().value);
    const shared_string current = cobjs.get(call, col_st);
    if (current.equals(state))
        return;

    // The state text picks its own column: leaving "dw" after 7 s adds 7000 to `dw`. A state with
    // any other text adds to no column.
    if (!current.empty()) {
        const int64_t elapsed = now - tracking_state_time_of(ss);
        for (const shared_string* column : {&col_dw, &col_dr, &col_dt})
            if (current.equals(*column))
                add_ms(call, *column, elapsed);
    }
    if (state.empty()) {
        const shared_string hs = cobjs.get(call, tracking_state_col_hs);
        if (!hs.empty()) {
            // A hold still open at the end has to be added before call_action_url copies `dh` into
            // the row. Emptying `hs` keeps the same stretch from being added again.
            add_ms(call, tracking_state_col_dh, now - tracking_state_time_of(hs));
            set(call, tracking_state_col_hs, shared_string());
        }
        if (cobjs.get(call, tracking_state_col_type).equals(call_type_acd) &&
            cobjs.get(call, tracking_state_col_leg).to_int() != 0) {
            // The agent group takes its next waiting caller.
            const int32_t next =
                call_applications.acd_select_next_call(cobjs.get(call, tracking_state_col_iu).to_int(), call);
            if (next != 0)
                call_applications.acd_next_stage(next);
        }
        // `ss` must still be set here, since call_action_url returns at once without it: no row
        // would be written and the old totals would run on into the next interaction.
        call_action_url(call);
        set(call, col_st, shared_string());
        set(call, col_ss, shared_string());
    } else {
        set(call, col_st, state);
        set(call, col_ss, time_ms(uint64_t(now)).to_text());
    }
    cobjs.write_row(call, false);
    // For an end this is the second notice. call_action_url has already sent one with the talk
    // time and `true`; this one carries "0", `false` and the new state.
    notify_call_state(cobjs.get(call, tracking_state_col_domain).to_int(), cobjs.get(call, tracking_state_col_from),
                      cobjs.get(call, tracking_state_col_to), cobjs.get(call, tracking_state_col_type),
                      cobjs.get(call, tracking_state_col_ia).to_int(), shared_string("0"),
                      cobjs.get(call, tracking_state_col_cmc), false, state);
}

void call_action_url(int32_t call)
{
    table& cobjs = tables::cobjs;
    const shared_string ss = cobjs.get(call, col_ss);
    if (ss.empty())
        return;
    const shared_string id = cobjs.get(call, tracking_state_col_id);
    const shared_string from = cobjs.get(call, tracking_state_col_from);
    const shared_string to = cobjs.get(call, tracking_state_col_to);
    const shared_string domain_text = cobjs.get(call, tracking_state_col_domain);
    const int32_t domain = domain_text.to_int();
    const shared_string type = cobjs.get(call, tracking_state_col_type);
    const shared_string owner = cobjs.get(call, tracking_state_col_iu);
    const shared_string serving = cobjs.get(call, tracking_state_col_ia);
    const shared_string dw = cobjs.get(call, col_dw);
    const shared_string dr = cobjs.get(call, col_dr);
    const shared_string dt = cobjs.get(call, col_dt);
    const shared_string cmc = cobjs.get(call, tracking_state_col_cmc);
    const shared_string zone = call_neighbours.get_account_timezone_in_domain(domain, owner.to_int());

    notify_call_state(domain, from, to, type, serving.to_int(), dt, cmc, true, shared_string());

    // An interaction that never reached "dt", or that has no serving account, leaves `dl` empty.
    const shared_string idle = !serving.empty() && !dt.empty()
                                   ? idle_time(serving, ss, ms_of(dw), ms_of(dr), domain)
                                   : shared_string();
    send_action_urls(domain, type, from, to, ms_of(dt));

    indexed_table& cdri = tables::cdri;
    const int32_t row = cdri.create(false);
    // Without a row the record is skipped, but the columns below are emptied all the same.
    if (row != 0) {
        const auto put = [&](const char* column, const shared_string& value) {
            cdri.set(row, shared_string(column), value, false);
        };
        put("cid", id);
        put("y", type);
        put("u", owner);
        put("e", serving);
        put("f", from);
        put("t", to);
        put("d", domain_text);
        put("l", cobjs.get(call, col_lang));
        put("c", cobjs.get(call, tracking_state_col_sc));
        put("s", ss);
        // The day is taken from `ss`, cut to seconds, in the time zone of the account in `iu`, so
        // it can differ from the UTC day near midnight.
        put("ds", db_neighbours.format_yyyymmdd(tracking_state_time_of(ss) / 1000, zone));
        put("di", dw);
        put("dr", dr);
        put("dt", dt);
        put("dh", cobjs.get(call, tracking_state_col_dh));
        put("dl", idle);
        put("r", cobjs.get(call, tracking_state_col_tr));
        put("im", cobjs.get(call, col_missed));
        cdri.write_row(row);
    }

    // Emptying `ss` is what makes a repeated call return at the top. Columns that describe the
    // call itself, such as `id`, `from` and `to`, stay for the next interaction.
    for (const shared_string* column :
         {&col_ss, &col_st, &col_dw, &col_dr, &col_dt, &tracking_state_col_dh, &tracking_state_col_tr, &col_missed})
        set(call, *column, shared_string());
    cobjs.write_row(call, false);
}

} // namespace pbx
