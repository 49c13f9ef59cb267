#include "call/cdr.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/data_files.h"
#include "call/call_timers.h"
#include "call/cdr_delivery.h"
#include "call/expired_legs.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "call/tracking_state.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "presence/call_list.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"

namespace pbx {

call_statistics call_stats;

namespace {

const shared_string cdr_col_i("i");
const shared_string col_d("d");
const shared_string cdr_col_f("f");
const shared_string col_t("t");
const shared_string col_w("w");
const shared_string col_r("r");
const shared_string col_p("p");
const shared_string cdr_col_t0("t0");
const shared_string cdr_col_t1("t1");
const shared_string col_t2("t2");
const shared_string col_y("y");
const shared_string cdr_col_cid("cid");
const shared_string cdr_col_domain("domain");
const shared_string cdr_col_cdrid("cdrid");
const shared_string cdr_col_id("id");
const shared_string cdr_col_to("to");
const shared_string cdr_col_ignore_star("ignore_star_cdr");
const shared_string cdr_col_from("from");
const shared_string cdr_col_wuc("wuc");
const shared_string cdr_col_rating("rating");
const shared_string cdr_col_pcap("pcap");
const shared_string cdr_col_iu("iu");
const shared_string cdr_col_state("state");

// Deletions per table and pass.
constexpr int trim_rounds = 100;

// The scan for expired legs at the end of a call: at most this often.
constexpr uint64_t expiry_scan_interval_ms = 1000;
time_ms last_expiry_scan{};

// The local day of a time in the domain's time zone.
shared_string local_day(int32_t domain, time_ms when)
{
    return db_neighbours.format_yyyymmdd(int64_t(when.seconds()), db_neighbours.get_domain_timezone(domain));
}

// True when the called party of the call object is a feature code: the
// number of a "tel" URI, else the user part, begins with "*".
bool is_star_code_call(const shared_string& to)
{
    const shared_string number = name_addr::from_text(to).uri().number();
    return number.at(0) == '*';
}

void log_duplicate(const shared_string& cdr_id, int32_t old_row, const shared_string& start)
{
    if (!log_enabled(log_category_general, 1))
        return;
    indexed_table& cdr = tables::cdr;
    const int64_t age =
        (int64_t(time_ms::parse(start).value) - int64_t(time_ms::parse(cdr.get(old_row, cdr_col_t0)).value)) / 1000;
    shared_string text;
    format_text(text, "Call-ID %s already used %ds ago from %s to %s", 4, format_arg_string(cdr_id),
                format_arg_int64(age), format_arg_string(cdr.get(old_row, cdr_col_f)),
                format_arg_string(cdr.get(old_row, col_t)));
    log_add_message_global(0, text, shared_string(), log_category_general, 1);
}

// A new row of "cdr"; 0 (logged) when the table has no id left.
int32_t new_cdr_row(const char* what, int32_t number)
{
    const int32_t row = tables::cdr.create(false);
    if (row == 0 && log_enabled(log_category_general, 1)) {
        shared_string text;
        format_text(text, "No CDR row id left, %s %d not recorded", 2, format_arg_text(what), format_arg_int(number));
        log_add_message_global(0, text, shared_string(), log_category_general, 1);
    }
    return row;
}

// Writes the CDR row of the call; 0 when none is written. duration gets
// the connected seconds.
int32_t write_cdr_row(int32_t call, int32_t domain, time_ms now, int64_t& duration)
{
    table& cobjs = tables::cobjs;
    indexed_table& cdr = tables::cdr;
    shared_string cdr_id = cobjs.get(call, cdr_col_cdrid);
    if (cdr_id.empty())
        cdr_id = cobjs.get(call, cdr_col_id);
    const shared_string connect = cobjs.get(call, cdr_col_t1);
    if (!connect.empty())
        duration = (int64_t(now.value) - int64_t(time_ms::parse(connect).value) + 500) / 1000;
    if (cdr_id.empty())
        return 0;

    const shared_string to = cobjs.get(call, cdr_col_to);
    if (tables::domains.get(domain, cdr_col_ignore_star).not_equals("false") && is_star_code_call(to)) {
        for (indexed_table* t : {&tables::cdrt, &tables::cdre, &tables::cdri})
            t->remove_rows(t->list(cdr_col_cid, cdr_id));
        return 0;
    }

    const shared_string start = cobjs.get(call, cdr_col_t0);
    const int32_t old = cdr.find(cdr_col_i, cdr_id);
    if (old > 0)
        log_duplicate(cdr_id, old, start);

    const int32_t row = new_cdr_row("call", call);
    if (row == 0)
        return 0;
    cdr.set(row, cdr_col_i, cdr_id, false);
    cdr.set(row, col_d, shared_string(domain), false);
    cdr.set(row, cdr_col_f, cobjs.get(call, cdr_col_from), false);
    cdr.set(row, col_t, to, false);
    cdr.set(row, col_w, cobjs.get(call, cdr_col_wuc), false);
    cdr.set(row, col_r, cobjs.get(call, cdr_col_rating), false);
    const shared_string pcap = cobjs.get(call, cdr_col_pcap);
    if (!pcap.empty()) {
        shared_string name;
        format_text(name, "%s-%04x.pcap", 2, format_arg_string(pcap), format_arg_int(call));
        cdr.set(row, col_p, name, false);
    }
    cdr.set(row, cdr_col_t0, start, false);
    cdr.set(row, col_y, local_day(domain, time_ms::parse(start)), false);
    cdr.set(row, cdr_col_t1, connect, false);
    cdr.set(row, col_t2, now.to_text(), true);
    return row;
}

// The keep period of a domain: its own column, else the system setting.
int64_t keep_seconds(int32_t domain, const char* column, int setting)
{
    shared_string keep = tables::domains.get(domain, shared_string(column));
    if (keep.empty())
        keep = ctrl_read_registry(setting);
    return parse_duration(keep);
}

// The lowest row id of the table; 0 when it is empty. Unlike a walk it
// leaves the walks of callers further up alone.
int32_t lowest_row(const indexed_table& t) { return t.row_ids.empty() ? 0 : *t.row_ids.begin(); }

void remove_recording(int32_t row)
{
    indexed_table& recs = tables::recs;
    remove_recording_file(recs.get(row, cdr_col_f), true);
    recs.remove(row);
}

} // namespace

int64_t age_seconds(time_ms now, const shared_string& time_text)
{
    return (int64_t(now.value) - int64_t(time_ms::parse(time_text).value)) / 1000;
}

void write_call_cdr(int32_t call) { write_call_cdr_at(call, time_ms::now()); }

void write_call_cdr_at(int32_t call, time_ms now)
{
    table& cobjs = tables::cobjs;
    table& legs = tables::legs;
    // A leg that outlived its call object would otherwise count a call that
    // was counted already.
    if (!cobjs.exists(call))
        return;
    const int32_t owner = cobjs.get(call, cdr_col_iu).to_int();
    const int32_t domain = cobjs.get(call, cdr_col_domain).to_int();
    const shared_string state = cobjs.get(call, cdr_col_state);
    set_call_object_state(call, shared_string());

    int64_t duration = 0;
    const int32_t row = write_cdr_row(call, domain, now, duration);
    if (row > 0) {
        deliver_cdr(domain, row);
        call_neighbours.jsEmitCdr(domain, row);
    }
    trim_cdr_tables(now);

    cobjs.remove(call);
    clear_call_timers(call, true);
    send_acd_user_state(domain);

    const int64_t ticks = ticks_now();
    const shared_string domain_text(domain);
    usage_set_call_gauges(ticks, cobjs.size(), legs.size());
    usage_set_domain_calls(ticks, domain, cobjs.count(cdr_col_domain, domain_text),
                           legs.count(cdr_col_domain, domain_text));

    if (owner != 0) {
        calculate_dialog_state(owner);
        if (is_hoot(owner))
            call_neighbours.hoot_play_queued(owner, 0);
    }

    if (state.equals("alerting") || state.equals("idle")) {
        call_stats.unanswered_calls++;
    } else {
        call_stats.answered_calls++;
        call_stats.answered_seconds += duration;
    }

    // Legs whose end the server half never reported would keep their call
    // objects for ever. They are hours old when they go: one scan of every
    // leg a second is enough, and the scan does not grow with the calls
    // ended per second.
    if (last_expiry_scan.is_zero() || now.value < last_expiry_scan.value ||
        now.value - last_expiry_scan.value >= expiry_scan_interval_ms) {
        last_expiry_scan = now;
        dump_expired_call_at(now);
    }
}

void write_login_cdr(int32_t agent, int32_t group, const shared_string& reason, bool login)
{
    indexed_table& cdr = tables::cdr;
    const int32_t domain = account_domain(agent);
    const time_ms now = time_ms::now();
    const shared_string now_text = now.to_text();
    const int32_t row = new_cdr_row("agent", agent);
    if (row == 0)
        return;
    shared_string what;
    format_text(what, "%s %s", 2, format_arg_string(reason), format_arg_text(login ? "true" : "false"));
    cdr.set(row, cdr_col_i, shared_string(), false);
    cdr.set(row, col_d, shared_string(domain), false);
    cdr.set(row, cdr_col_f, account_name_addr(agent), false);
    cdr.set(row, col_t, account_name_addr(group), false);
    cdr.set(row, cdr_col_t0, now_text, false);
    cdr.set(row, col_y, local_day(domain, now), false);
    cdr.set(row, cdr_col_t1, now_text, false);
    cdr.set(row, col_t2, now_text, false);
    cdr.set(row, col_w, what, true);
    deliver_cdr(domain, row);
    call_neighbours.jsEmitCdr(domain, row);
}

void trim_cdr_tables(time_ms now)
{
    indexed_table& cdr = tables::cdr;
    indexed_table& recs = tables::recs;

    const int32_t max_cdr = ctrl_read_registry(setting_max_cdr_num).to_int();
    for (int i = 0; i < trim_rounds && cdr.row_ids.size() > max_cdr; i++)
        delete_call_record(lowest_row(cdr));

    const int32_t max_rec = ctrl_read_registry(setting_max_rec_num).to_int();
    for (int i = 0; i < trim_rounds && recs.row_ids.size() > max_rec; i++)
        remove_recording(lowest_row(recs));

    table& domains = tables::domains;
    for (int32_t domain = domains.first(); domain > 0; domain = domains.next(domain)) {
        const shared_string domain_text(domain);
        const int64_t keep_cdr = keep_seconds(domain, "cdr_keep", setting_cdr_keep);
        for (int i = 0; i < trim_rounds; i++) {
            const int32_t row = cdr.find(col_d, domain_text);
            if (row == 0)
                break;
            const shared_string start = cdr.get(row, cdr_col_t0);
            if (!start.empty() && age_seconds(now, start) <= keep_cdr)
                break;
            delete_call_record(row);
        }
        const int64_t keep_rec = keep_seconds(domain, "rec_keep", setting_rec_keep);
        for (int i = 0; i < trim_rounds; i++) {
            const int32_t row = recs.find(col_d, domain_text);
            if (row == 0)
                break;
            const shared_string time = recs.get(row, col_t);
            if (!time.empty() && age_seconds(now, time) <= keep_rec)
                break;
            remove_recording(row);
        }
    }

    for (indexed_table* t : {&tables::cdri, &tables::cdre, &tables::cdrt})
        for (int i = 0; i < trim_rounds; i++) {
            const int32_t row = lowest_row(*t);
            if (row == 0 || cdr.find(cdr_col_i, t->get(row, cdr_col_cid)) > 0)
                break;
            t->remove(row);
        }
}

} // namespace pbx
