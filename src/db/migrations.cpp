#include "db/migrations.h"

#include <vector>

#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "db/upgrade.h"

namespace pbx {

int stored_version = 0;

namespace {

constexpr int setting_version = 65;

shared_string migrations_col(const char* name)
{
    return shared_string(name);
}

void migrations_log_text(int level, const char* format, const shared_string& a)
{
    log_global_text(log_category_general, level, format, a);
}

shared_string account_get(int32_t account, const char* column)
{
    return db_neighbours.get_account_setting(account, migrations_col(column));
}

// Sets an account setting when it differs, so that current data is left
// as it is.
void account_set(int32_t account, const char* column, const shared_string& value)
{
    if (account_get(account, column).not_equals(value))
        db_neighbours.set_account_setting(account, migrations_col(column), value);
}

shared_string greeting_name(int32_t account, int i)
{
    shared_string name;
    format_text(name, "recordings/personal%d-%s.wav", 2, format_arg_int(account),
                format_arg_string(shared_string(i)));
    return name;
}

shared_string recording_name(const char* kind, int32_t account)
{
    shared_string name;
    format_text(name, "recordings/%s%d.wav", 2, format_arg_string(migrations_col(kind)), format_arg_int(account));
    return name;
}

void migrate_greetings(int32_t account)
{
    if (account_get(account, "name_use").equals("personal")) {
        migrations_log_text(5, "Upgrade personal greeting for user %s", db_neighbours.account_address(account));
        shared_string old_file = recording_name("personal", account);
        shared_string greeting = load_file(old_file);
        if (!greeting.empty()) {
            account_set(account, "personal_greetings", "1");
            account_set(account, "personal", "1");
            save_file(greeting, greeting_name(account, 1));
            remove_file(old_file);
        }
        account_set(account, "name_use", load_file(recording_name("name", account)).empty() ? "false" : "true");
    }
    shared_string personal = account_get(account, "personal");
    if (personal.length() >= 2)
        for (int i = 1; i <= 5; i++)
            if (personal.equals(greeting_name(account, i))) {
                account_set(account, "personal", shared_string(i));
                break;
            }
}

void migrate_extension(int32_t account)
{
    account_set(account, "active_calls", shared_string());
    account_set(account, "pnp_open", shared_string());
    int32_t ext = tables::users.get(account, migrations_col("id")).to_int();
    shared_string ext_plan = ext != 0 ? tables::extensions.get(ext, migrations_col("dial_plan")) : shared_string();
    if (!ext_plan.empty()) {
        tables::users.set(account, migrations_col("dial_plan"), ext_plan, true, true);
        tables::extensions.set(ext, migrations_col("dial_plan"), shared_string(), true, true);
    }
    if (account_get(account, "bob").empty()) {
        if (account_get(account, "cfb").to_lower().equals("busy")) {
            account_set(account, "bob", "true");
            account_set(account, "cfb", shared_string());
        } else {
            account_set(account, "bob", "false");
        }
    }
    // Setting them again rebuilds the account's rows of "cells".
    for (const char* c : {"cell_dis", "cell_in"})
        db_neighbours.set_account_setting(account, migrations_col(c), account_get(account, c));
    if (stored_version < 204 && account_get(account, "web_pass").empty())
        account_set(account, "web_pass", account_get(account, "password"));
    if (account_get(account, "web_pass").equals("*"))
        account_set(account, "web_pass", random_password());
    if (account_get(account, "password").equals("*"))
        account_set(account, "password", random_password());
    if (account_get(account, "mb_pin").equals("*"))
        account_set(account, "mb_pin", random_digits());
    migrate_greetings(account);
}

void migrate_agent_group(int32_t account)
{
    int32_t acd = tables::users.get(account, migrations_col("id")).to_int();
    if (acd == 0 || !tables::acds.exists(acd))
        return;
    shared_string limit = tables::acds.get(acd, migrations_col("speed_limit"));
    shared_string delay = limit.field(1, '/');
    if (delay.empty())
        return;
    tables::acds.set(acd, migrations_col("speed_limit"), limit.field(0, '/'), true, true);
    tables::acds.set(acd, migrations_col("delay"), delay, true, true);
}

// The local day of a "seconds.ms" time in a domain's zone.
shared_string domain_day(int32_t domain, const shared_string& time)
{
    return db_neighbours.format_yyyymmdd(int64_t(time_ms::parse(time).value / 1000),
                                         db_neighbours.get_domain_timezone(domain));
}

void place_recordings(const shared_string& day)
{
    indexed_table& recs = tables::recs;
    std::vector<int32_t> ids;
    for (int32_t id : recs.list(migrations_col("r"), day))
        ids.push_back(id);
    for (int32_t id : ids) {
        if (!recs.exists(id))
            continue;
        shared_string domain = recs.get(id, migrations_col("d"));
        int32_t record = tables::cdri.find(migrations_col("cid"), recs.get(id, migrations_col("c")));
        bool placed = domain.to_int() != 0 && tables::domains.exists(domain.to_int()) && record != 0 &&
                      tables::cdri.get(record, migrations_col("d")).equals(domain);
        if (placed) {
            recs.set(id, migrations_col("F"), tables::cdri.get(record, migrations_col("f")), false);
            recs.set(id, migrations_col("T"), tables::cdri.get(record, migrations_col("t")), false);
            recs.set(id, migrations_col("r"), domain_day(domain.to_int(), recs.get(id, migrations_col("t"))), true);
            continue;
        }
        shared_string file = recs.get(id, migrations_col("f"));
        migrations_log_text(0, "Could not upgrade call recording %s, deleting it", file);
        recs.remove(id);
        // Only a file inside the data root: "f" can come from outside.
        if (deletable_data_path(file))
            remove_file(file);
    }
}

void place_call_records(const shared_string& day)
{
    indexed_table& cdr = tables::cdr;
    std::vector<int32_t> ids;
    for (int32_t id : cdr.list(migrations_col("y"), day))
        ids.push_back(id);
    for (int32_t id : ids)
        cdr.set(id, migrations_col("y"),
                domain_day(cdr.get(id, migrations_col("d")).to_int(), cdr.get(id, migrations_col("t0"))), true);
}

} // namespace

int version_number(const shared_string& text)
{
    return 100 * text.field(0, '.').to_int() + 10 * text.field(1, '.').to_int() + text.field(2, '.').to_int();
}

void read_stored_version()
{
    stored_version = version_number(ctrl_read_registry(setting_version));
}

void migrate_account(int32_t account)
{
    shared_string type = tables::users.get(account, migrations_col("type"));
    if (type.equals("extensions"))
        migrate_extension(account);
    else if (type.equals("acds"))
        migrate_agent_group(account);
}

void fill_trunk_header_templates()
{
    table& t = tables::trunks;
    for (int32_t id : table_row_ids(t)) {
        if (!t.get(id, migrations_col("hf")).empty())
            continue;
        t.set(id, migrations_col("hru"), migrations_col("{request-uri}"), false, true);
        t.set(id, migrations_col("hf"), migrations_col("{from}"), false, true);
        t.set(id, migrations_col("ht"), migrations_col("{to}"), false, true);
        for (const char* c : {"hpai", "hppi", "hrpi", "hpr", "hcv", "user_defined_hdr"})
            t.set(id, migrations_col(c), shared_string(), false, true);
        t.write_row(id, true);
    }
}

void move_retired_settings()
{
    bool applied = false;
    if (retired_recording_found) {
        for (int32_t id : table_row_ids(tables::domains)) {
            tables::domains.set(id, migrations_col("record_start"), retired_record_start, true, true);
            tables::domains.set(id, migrations_col("record_end"), retired_record_end, true, true);
        }
        ctrl_save_settings();
        applied = true;
    }
    if (!retired_mailbox_call.empty()) {
        for (int32_t id : table_row_ids(tables::domains))
            tables::domains.set(id, migrations_col("mailbox_call"), retired_mailbox_call, true, true);
        applied = true;
    }
    if (applied)
        ctrl_save_settings();
    // Moved once: a second pass in this process finds nothing to move.
    retired_recording_found = false;
    retired_record_start = shared_string();
    retired_record_end = shared_string();
    retired_mailbox_call = shared_string();
}

void upgrade_version_marker()
{
    if (stored_version < 200) {
        table& ext = tables::extensions;
        if (ext.size() > 0 && log_enabled(log_category_general, 0))
            log_add_message_global(0, "Upgrading from 1.x to 2.0", shared_string(), log_category_general, 0);
        for (int32_t id : table_row_ids(ext)) {
            if (!ext.get(id, migrations_col("first_name")).empty())
                continue;
            shared_string display = ext.get(id, migrations_col("display_name"));
            ext.set(id, migrations_col("first_name"), display.field(0, ' '), false, true);
            ext.set(id, migrations_col("display_name"), display.rest(1, ' '), true, true);
        }
        ctrl_write_registry(setting_version, "2.0.4", true);
        ctrl_write_registry(setting_version, "5.1.0", true);
    } else if (stored_version < 500) {
        ctrl_write_registry(setting_version, "5.1.0", true);
    }
    read_stored_version();
}

void fill_cdre_days()
{
    indexed_table& cdre = tables::cdre;
    std::vector<int32_t> ids;
    for (int32_t id : cdre.list(migrations_col("sd"), shared_string()))
        ids.push_back(id);
    for (int32_t id : ids)
        cdre.set(
            id, migrations_col("sd"),
            db_neighbours.cdr_day_text(cdre.get(id, migrations_col("u")).to_int(), cdre.get(id, migrations_col("s"))),
            true);
}

void upgrade_recordings()
{
    place_recordings(shared_string());
    if (tables::domains.size() > 1)
        place_recordings("00000000");
    place_call_records(shared_string());
    place_call_records("00000000");
}

} // namespace pbx
