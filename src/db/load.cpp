/*
 * Brings the phone system's state up from its tables at start: load_database reads settings,
 * defines the tables, stops the process if the extension data looks damaged, then sets up logging,
 * drops leftover calls, upgrades the data and restores runtime state. The restore steps walk a
 * table by id and hand its values to db_neighbours, so they need define_tables to have run.
 * check_mac_entries is not part of that sequence and has to be called separately.
 */
#include "db/load.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "db/upgrade.h"
#include "net/address.h"

namespace pbx {

// When true, load_database skips the damage check altogether, without walking the extensions; it
// has to be set before that call.
bool ignore_corrupt = false;

namespace {

constexpr int setting_log_filename = 0;
constexpr int setting_log_length = 1;
constexpr int setting_syslog_server_ip = 309;
constexpr int setting_dns_server = 392;
constexpr int setting_pnp_description = 191;

// The setting of each log category; -1: always level "5".
constexpr int category_settings[log_category_count] = {
    9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 21, 22, 23, 24, 17, -1, 18, 25, 26, 27, 28, 29, 30,
};

shared_string load_col(const char* name)
{
    return shared_string(name);
}

// With level 1 of the general category off, this returns before any text is built. The 3 passed to
// format_text is the number of arguments that follow and has to change with them.
void log_skipped_entry(int32_t id, const shared_string& adr, const shared_string& mask)
{
    if (!log_enabled(log_category_general, 1))
        return;
    shared_string text;
    format_text(text, "Access list entry %d skipped: address \"%s\" mask \"%s\" not usable", 3, format_arg_int(id),
                format_arg_string(adr), format_arg_string(mask));
    log_add_message_global(0, text, shared_string(), log_category_general, 1);
}

void restore_access_list()
{
    table& t = tables::accesslist;
    for (int32_t id = t.first(); id > 0; id = t.next(id)) {
        shared_string adr = t.get(id, load_col("adr"));
        shared_string mask = t.get(id, load_col("mask"));
        int max_bits = 0;
        shared_string bytes = whole_ip_address_bytes(adr, max_bits);
        int bits = mask.to_int();
        // An address that does not parse would become 0.0.0.0/0.
        if (bytes.empty() || !mask.is_number() || bits < 0 || bits > max_bits) {
            log_skipped_entry(id, adr, mask);
            continue;
        }
        // Any type other than exactly "true" is passed on as false.
        db_neighbours.access_list_add_manual(address_port(bytes, 0), bits, t.get(id, load_col("type")).equals("true"),
                                             id);
    }
}

// Rebuilds each tick deadline in "date" from the wall-clock expiry in "ad". Rows with an empty
// "date" are left alone; rows with no "ad", or one that has passed, are deleted.
void restore_registrations()
{
    table& t = tables::registrations;
    for (int32_t id = t.first(); id > 0; id = t.next(id)) {
        if (t.get(id, load_col("date")).empty())
            continue;
        shared_string ad = t.get(id, load_col("ad"));
        if (ad.empty()) {
            db_neighbours.delete_registration(id);
            continue;
        }
        // Milliseconds become whole seconds, rounded toward zero, so a registration with 900 ms
        // left gives 0 and is deleted. With 90500 ms left, the deadline is 90 * counter_frequency
        // ticks from now.
        int64_t left = (int64_t(time_ms::parse(ad).value) - int64_t(time_ms::now().value)) / 1000;
        if (left <= 0) {
            db_neighbours.delete_registration(id);
            continue;
        }
        int64_t deadline = ticks_now() + left * counter_frequency;
        t.set(id, load_col("date"), hex_of_8_bytes(uint64_t(deadline)), false, true);
    }
}

} // namespace

bool database_seems_corrupt()
{
    table& t = tables::extensions;
    int64_t rows = 0;
    int64_t bad = 0;
    for (int32_t id = t.first(); id > 0; id = t.next(id)) {
        rows++;
        if (!is_utf8(t.get(id, load_col("mb_pin"))))
            bad++;
    }
    // The percentage is an integer division, so the share must reach 51: 2 bad rows of 3 give 66
    // and count as corrupt, while 101 of 200 give 50 and do not. The rows test keeps an empty
    // table from dividing by zero.
    return rows > 0 && bad * 100 / rows > 50;
}

// Blanks "avail" and "extts" of extensions and "status" of trunks, so values from the previous run
// do not carry over. Pickup states are updated in a second loop, once every extension has been
// reset.
void restore_runtime_state()
{
    restore_registrations();
    tables::regidx.clear();
    table& ext = tables::extensions;
    for (int32_t id = ext.first(); id > 0; id = ext.next(id)) {
        ext.set(id, load_col("avail"), shared_string(), false, true);
        ext.set(id, load_col("extts"), shared_string(), false, true);
        int32_t account =
            tables::users.find2(load_col("id"), shared_string(id), load_col("type"), load_col("extensions"));
        db_neighbours.email_address_map_add(account, ext.get(id, load_col("email_address")));
    }
    for (int32_t account : tables::users.list(load_col("type"), load_col("extensions")))
        db_neighbours.update_pickup_state(account, db_neighbours.account_domain(account));
    table& trunks = tables::trunks;
    for (int32_t id = trunks.first(); id > 0; id = trunks.next(id))
        trunks.set(id, load_col("status"), shared_string(), false, true);
    restore_access_list();
    db_neighbours.sms_number_map_rebuild();
}

void check_mac_entries()
{
    table& macs = tables::macs;
    for (int32_t id = macs.first(); id > 0; id = macs.next(id)) {
        db_neighbours.update_phone_account_index(id, shared_string(), macs.get(id, load_col("user")));
        db_neighbours.set_phone_buttons(id, macs.get(id, load_col("buttons")));
    }
    table& btmpl = tables::btmpl;
    for (int32_t id = btmpl.first(); id > 0; id = btmpl.next(id)) {
        shared_string domain = btmpl.get(id, load_col("domain"));
        // A template whose domain is 0 or no longer exists registers neither its buttons nor its
        // defaults.
        if (domain.to_int() == 0 || !tables::domains.exists(domain.to_int()))
            continue;
        db_neighbours.set_button_template(id, btmpl.get(id, load_col("buttons")));
        db_neighbours.set_default_buttons(domain.to_int(), id, btmpl.get(id, load_col("defaults")));
    }
}

void clear_call_remains()
{
    // The ids are collected first because the table is emptied before the lines are released;
    // afterwards there would be nothing left to walk.
    std::vector<int32_t> legs;
    for (int32_t id = tables::legs.first(); id > 0; id = tables::legs.next(id))
        legs.push_back(id);
    tables::legs.clear();
    tables::cobjs.clear();
    db_neighbours.cancel_all_call_timers();
    for (int32_t leg : legs)
        db_neighbours.release_co_line(leg);
}

void load_database()
{
    ctrl_load_settings();
    define_tables();

    db_neighbours.clear_all_rate_tables();
    table& billcfg = tables::billcfg;
    for (int32_t id = billcfg.first(); id > 0; id = billcfg.next(id))
        db_neighbours.load_rates(id, billcfg.get(id, load_col("rates")));

    // Comes before clear_call_remains and upgrade_database, so a database judged corrupt is
    // neither cleared of calls nor upgraded before the exit with status 1.
    if (!ignore_corrupt && database_seems_corrupt()) {
        std::puts("Database seems to be corrupt. Run PBX with option --ignore-corrupt to proceed anyway");
        std::exit(1);
    }

    db_neighbours.set_log_file(ctrl_read_registry(setting_log_filename));
    db_neighbours.log_set_length(ctrl_read_registry(setting_log_length).to_int());
    for (int category = 0; category < log_category_count; category++) {
        int setting = category_settings[category];
        // The category is the position in category_settings: category 0 reads setting 9, while
        // category 15 holds -1 and gets "5" without a read.
        db_neighbours.log_set_level(category, setting < 0 ? shared_string("5") : ctrl_read_registry(setting));
    }
    db_neighbours.syslog_set_destination(ctrl_read_registry(setting_syslog_server_ip));
    db_neighbours.set_dns_servers(ctrl_read_registry(setting_dns_server));
    if (!db_neighbours.service_mode())
        db_neighbours.set_console_echo(true);

    clear_call_remains();

    upgrade_database();
    restore_runtime_state();
    db_neighbours.schedule_restore();
    db_neighbours.reload_web_file(0, ctrl_read_registry(setting_pnp_description));
}

} // namespace pbx
