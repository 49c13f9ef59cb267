/*
 * Runs two independent series of announcement calls per account, each with its own map of entries
 * and timers. voicemail_cell_mwi arms a series from the account's settings. Each attempt then
 * looks again for a new message, places its calls through apps_neighbours and lets cellcb_next
 * either book the next attempt or remove the entry. A series therefore ends at its next attempt
 * once no new message is left, without being cancelled by whoever read the messages.
 */
#include "apps/messaging/cell_callbacks.h"

#include <algorithm>
#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/dialplan/outbound.h"
#include "core/call_id.h"
#include "core/callback.h"
#include "core/settings_reader.h"
#include "core/string_lists.h"
#include "core/time_ms.h"
#include "core/timeout.h"
#include "db/schema.h"
#include "db/table.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

constexpr int cellcb_setting_timeout = 255;

// The defaults serve a series that starts without being armed, as `cell_mwi` "true" does: one
// retry after 60 seconds. count holds the retries left, not the attempt under way.
struct cellcb_entry {
    int32_t count = 1;
    int32_t pause = 60;
    timeout timer;
};

using cellcb_map = std::map<int32_t, cellcb_entry>;

// The map is allocated once and never freed, so no destructor runs on it or its timers at process
// exit; voicemail_callbacks_clear empties it instead.
cellcb_map& cellcb_cells()
{
    static cellcb_map* map = new cellcb_map;
    return *map;
}
cellcb_map& cellcb_supervisors()
{
    static cellcb_map* map = new cellcb_map;
    return *map;
}

// Optional blanks, an optional "-", decimal digits, optional blanks.
bool cellcb_whole_number(const shared_string& text, int32_t& value)
{
    const shared_string t = text.trim_char(' ');
    int i = t.at(0) == '-' ? 1 : 0;
    // Blank text and a lone "-" end here. value is written only on success, so a caller's earlier
    // number survives a false return.
    if (i >= t.length())
        return false;
    int64_t v = 0;
    for (; i < t.length(); ++i) {
        const char c = t.at(i);
        if (c < '0' || c > '9')
            return false;
        if (v < 1000000000)
            v = v * 10 + (c - '0');
    }
    value = int32_t(t.at(0) == '-' ? -v : v);
    return true;
}

// Text that is no number counts as 0, which voicemail_cell_mwi treats as "not set" and replaces
// with a default.
int32_t cellcb_number(const shared_string& text)
{
    int32_t value = 0;
    return cellcb_whole_number(text, value) ? value : 0;
}

shared_string cellcb_field(int32_t account, const char* name) { return get_account_setting(account, shared_string(name)); }

// Creates the entry with its defaults when there is none; use find where a mere question must not
// start a series. The reference stays valid while other accounts come and go, until this entry is
// erased.
cellcb_entry& cellcb_at(cellcb_map& map, int32_t account) { return map[account]; }

void cellcb_erase(cellcb_map& map, int32_t account)
{
    const auto it = map.find(account);
    if (it == map.end())
        return;
    // The timer is cancelled while its entry still exists.
    it->second.timer.clear();
    map.erase(it);
}

void cellcb_schedule(cellcb_entry& entry, int32_t seconds, void (*attempt)(int32_t), int32_t account)
{
    entry.timer.callback(ctrl_timer_queue, ticks_from_seconds(seconds), callback_argument(attempt, account));
}

// count <= 0 ends the series, else one retry is used and the next attempt
// follows after the pause.
void cellcb_next(cellcb_map& map, int32_t account, void (*attempt)(int32_t))
{
    cellcb_entry& entry = cellcb_at(map, account);
    // With count 1, the first attempt leaves 0 and books a second; the second finds 0 and removes
    // the entry. A count of 3 thus means four attempts, and the cap ends larger budgets after 101
    // retries. The reference is dead after cellcb_erase, hence the immediate return.
    if (entry.count <= 0) {
        cellcb_erase(map, account);
        return;
    }
    entry.count = std::min(entry.count - 1, 100);
    // The floor of one second keeps a negative pause from booking attempts back to back.
    cellcb_schedule(entry, std::max(entry.pause, 1), attempt, account);
}

bool cellcb_has_new_message(int32_t account)
{
    return tables::messages.find2(shared_string("user"), shared_string(account), shared_string("new"),
                                  shared_string("true")) > 0;
}

// line is a format that takes the number (%s) and then the hang-up seconds (%d), in that order.
void cellcb_call(int32_t account, const shared_string& number, const char* line)
{
    const int32_t domain = account_domain(account);
    sip_uri uri;
    make_sip_uri(uri, number, domain);
    const int32_t hangup = cellcb_number(ctrl_read_registry(cellcb_setting_timeout));
    log_call_line(domain, log_category_app, 9, line, number, hangup);
    apps_neighbours.caller_start_mwi(account, account_name_addr(account), name_addr::from_uri(uri).to_string(),
                                     make_call_id(), number, hangup);
}

voicemail_callback_view cellcb_view(cellcb_map& map, int32_t account)
{
    voicemail_callback_view view;
    const auto it = map.find(account);
    if (it == map.end())
        return view;
    view.exists = true;
    view.count = it->second.count;
    view.pause = it->second.pause;
    view.seconds_left = it->second.timer.remaining_seconds();
    return view;
}

} // namespace

void voicemail_cell_mwi(int32_t account)
{
    if (account <= 0 || !tables::users.exists(account))
        return;
    const shared_string cell = cellcb_field(account, "cell_mwi");
    int32_t delay = 0;
    if (cell.equals("true")) {
        // "true" makes the first attempt at once, inside this call. `cell_pause` is not read on
        // this path: the attempt uses the entry already there or the struct's defaults.
        voicemail_cell_callback(account);
    } else if (cellcb_whole_number(cell, delay) && cellcb_cells().count(account) == 0) {
        // Only an account without a pending series gets here, so a second message neither restarts
        // the delay nor refills the retries.
        cellcb_entry& entry = cellcb_at(cellcb_cells(), account);
        entry.count = cellcb_number(cellcb_field(account, "cell_retries"));
        // With `cell_mwi` "30" and the other two settings empty, the first attempt comes after 30
        // seconds and one retry an hour later. A negative `cell_retries` is kept and allows no
        // retry.
        if (entry.count == 0)
            entry.count = 1;
        entry.pause = cellcb_number(cellcb_field(account, "cell_pause"));
        if (entry.pause == 0)
            entry.pause = 3600;
        cellcb_schedule(entry, delay, voicemail_cell_callback, account);
    }
    // delay is reused, which is fine because the cell series was scheduled above. Only a number
    // arms the supervisors; "true" has no meaning here.
    if (cellcb_whole_number(cellcb_field(account, "super_mwi"), delay) && cellcb_supervisors().count(account) == 0) {
        cellcb_entry& entry = cellcb_at(cellcb_supervisors(), account);
        entry.count = cellcb_number(cellcb_field(account, "super_retries"));
        if (entry.count == 0)
            entry.count = 3;
        entry.pause = cellcb_number(cellcb_field(account, "super_pause"));
        if (entry.pause == 0)
            entry.pause = 60;
        cellcb_schedule(entry, delay, voicemail_supervisor_callback, account);
    }
}

void voicemail_cell_callback(int32_t account)
{
    const int32_t domain = account_domain(account);
    log_call_line(domain, log_category_app, 9, "Check cell phone callback");
    const resultset phones = tables::cells.list(shared_string("user"), shared_string(account));
    // A negative first element means the list is empty. The test comes before cellcb_at, so an
    // account with nothing to announce gets no entry.
    if (*phones.begin() < 0 || !cellcb_has_new_message(account)) {
        cellcb_erase(cellcb_cells(), account);
        return;
    }
    cellcb_entry& entry = cellcb_at(cellcb_cells(), account);
    if (tables::legs.find(shared_string("ext"), shared_string(account)) > 0) {
        log_call_line(domain, log_category_app, 5,
                      "User %s is busy at the moment, re-try delivering message to cell phone after 60 seconds",
                      account_name(account));
        // The retries come from the setting, not from the entry, so waiting for a busy user does
        // not use up the budget: with `cell_retries` 5, each busy check sets the count to 4 again.
        // 0 leaves one more attempt, and a negative value ends the series.
        const int32_t retries = cellcb_number(cellcb_field(account, "cell_retries"));
        if (retries < 0) {
            cellcb_erase(cellcb_cells(), account);
            return;
        }
        entry.count = retries == 0 ? 0 : std::min(retries - 1, 100);
        cellcb_schedule(entry, std::max(entry.pause, 1), voicemail_cell_callback, account);
        return;
    }
    log_call_line(domain, log_category_app, 9, "Call cell phone to deliver voicemail");
    for (resultset::iterator it = phones.begin(); *it >= 0; it.next()) {
        if (tables::cells.get(*it, shared_string("out")).equals("false"))
            continue;
        cellcb_call(account, tables::cells.get(*it, shared_string("number")),
                    "Calling cell phone %s for voicemail. Hangup after %d seconds.");
    }
    // Reached even when every phone was skipped, so such an attempt still uses up a retry.
    cellcb_next(cellcb_cells(), account, voicemail_cell_callback);
}

void voicemail_supervisor_callback(int32_t account)
{
    const int32_t domain = account_domain(account);
    log_call_line(domain, log_category_app, 9, "Check supervisor callback");
    string_set numbers = split_set(cellcb_field(account, "super_number"), ' ');
    // An empty word would otherwise pass for a number to call and keep the series alive.
    numbers.erase(shared_string());
    if (numbers.empty() || !cellcb_has_new_message(account)) {
        cellcb_erase(cellcb_supervisors(), account);
        return;
    }
    cellcb_at(cellcb_supervisors(), account);
    for (const shared_string& number : numbers)
        cellcb_call(account, number, "Supervisor callback: Calling cell phone %s for voicemail. Hangup after %d seconds.");
    cellcb_next(cellcb_supervisors(), account, voicemail_supervisor_callback);
}

bool cell_phone_offer_allowed(int32_t domain, int32_t account, const shared_string& number)
{
    if (account <= 0 || tables::cells.find(shared_string("user"), shared_string(account)) <= 0)
        return false;
    if (!cell_phone_allowed(account, number) || !cell_phone_in_hours(account))
        return false;
    // The account's own setting decides when it is "true" or "false"; anything else falls through
    // to the domain, where only "false" refuses. An account with "true" is thus offered even if
    // its domain says "false".
    const shared_string own = cellcb_field(account, "mb_offer_cell");
    if (own.equals("false"))
        return false;
    if (own.equals("true"))
        return true;
    return domain <= 0 || tables::domains.get(domain, shared_string("mb_offer_cell")).not_equals("false");
}

void voicemail_callbacks_clear()
{
    // Timers are cancelled before their entries go, first for the cell phones and then for the
    // supervisors.
    for (cellcb_map* map : {&cellcb_cells(), &cellcb_supervisors()}) {
        for (auto& [account, entry] : *map)
            entry.timer.clear();
        map->clear();
    }
}

voicemail_callback_view voicemail_cell_entry(int32_t account) { return cellcb_view(cellcb_cells(), account); }
voicemail_callback_view voicemail_supervisor_entry(int32_t account)
{
    return cellcb_view(cellcb_supervisors(), account);
}

} // namespace pbx
