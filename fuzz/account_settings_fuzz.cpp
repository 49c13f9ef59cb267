// Outside texts through the account settings and phones: setting values
// typed in web forms, REST and scripts (wake-up times, cell-phone lists,
// durations, time texts, passwords, any column name), MAC lists, and the
// stored registration fields that are parsed back ("adr", "start",
// "accounted"). The first byte picks the operation; the rest is split at
// line feeds into two texts. The whole schema is defined in memory (no
// directory, so nothing is written to disk) with one domain, one extension,
// one hunt group and one binding; every service of later subsystems keeps
// its default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/bulk_actions.h"
#include "accounts/password_rules.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"

namespace account_settings_fuzz_cpp {

using namespace pbx;

namespace {

struct rows {
    int32_t domain;
    int32_t extension;
    int32_t hunt;
    int32_t binding;
    rows()
    {
        for (const table_definition& t : table_catalogue)
            if (t.plain)
                for (int32_t c = 0; c < t.column_count; ++c)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
        domain = tables::domains.create(false);
        extension = account("extensions", tables::extensions);
        hunt = account("hunts", tables::hunts);
        binding = tables::registrations.create(false);
        tables::registrations.set(binding, "fuser", shared_string(extension), false, false);
        tables::registrations.set(binding, "tuser", shared_string(extension), false, false);
    }
    int32_t account(const char* type, table& typed)
    {
        const int32_t row = typed.create(false);
        const int32_t id = tables::users.create(false);
        tables::users.set(id, "type", type, false, false);
        tables::users.set(id, "id", shared_string(row), false, false);
        tables::users.set(id, "domain", shared_string(domain), false, false);
        return id;
    }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Every phone row: a 12-character MAC and an ordered account list without
// duplicates.
void check_phones()
{
    table& macs = tables::macs;
    for (int32_t id = macs.first(); id > 0; id = macs.next(id)) {
        check(macs.get(id, "adr").length() == 12);
        const shared_string users = macs.get(id, "user");
        check(join_set(split_set(users, ' ')).equals(users));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rows r;
    if (size == 0)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const int n = int(size - 1);
    int split_at = 0;
    while (split_at < n && bytes[split_at] != '\n')
        ++split_at;
    const shared_string first(bytes, split_at);
    const shared_string second = split_at < n ? shared_string(bytes + split_at + 1, n - split_at - 1) : shared_string();
    const shared_string whole(bytes, n);

    switch (data[0] % 12) {
    case 0:
        parse_duration(whole);
        break;
    case 1: {
        const shared_string text = format_duration(whole);
        check(whole.empty() == text.empty());
        break;
    }
    case 2:
        format_time_by_domain(first, second, second);
        break;
    case 3: {
        set_account_setting(r.extension, "wakeup", whole);
        const shared_string stored = get_account_setting(r.extension, "wakeup");
        check(whole.empty() == stored.empty());
        check(whole.empty() || stored.find(":") > 0);
        break;
    }
    case 4: {
        check(set_account_setting(r.extension, "cell_dis", first));
        check(set_account_setting(r.extension, "cell_in", second));
        const size_t pieces = split_list(first, ' ').size() + split_list(second, ' ').size();
        check(size_t(tables::cells.count("user", shared_string(r.extension))) == pieces);
        break;
    }
    case 5:
        tables::registrations.set(r.binding, "adr", first, false, false);
        set_account_setting(r.extension, "syslog", second);
        break;
    case 6: {
        tables::registrations.set(r.binding, "start", first, false, false);
        tables::registrations.set(r.binding, "accounted", second, false, false);
        tables::extensions.set(tables::users.get(r.extension, "id").to_int(), "total_reg", "0", false, false);
        const int64_t before = tables::extensions.get(tables::users.get(r.extension, "id").to_int(), "total_reg").to_int();
        check(update_registered_time(r.extension) >= before);
        break;
    }
    case 7: {
        set_account_phones(r.extension, r.domain, split(first, ' '));
        set_account_phones(r.hunt, second.to_int(), split(second, ' '));
        check_phones();
        break;
    }
    case 8: {
        set_account_setting(data[0] & 0x80 ? r.hunt : r.extension, first, second);
        get_account_setting(r.extension, first);
        get_account_setting(r.hunt, first);
        // The hunt group may have rewritten its own type or row id.
        const int32_t row = tables::hunts.first();
        tables::users.set(r.hunt, "type", "hunts", false, false);
        tables::users.set(r.hunt, "id", shared_string(row), false, false);
        break;
    }
    case 9: {
        class_score(whole, password_specials);
        password_strength(whole);
        is_strong_password(whole);
        const int32_t row = tables::users.get(r.extension, "id").to_int();
        tables::extensions.set(row, "sip_hist", second, false, false);
        password_in_history(row, "sip_hist", first);
        break;
    }
    case 10: {
        // Ids that are not numbers, or name no row.
        const int32_t account = tables::users.create(false);
        tables::users.set(account, "type", first, false, false);
        tables::users.set(account, "id", second, false, false);
        get_account_setting(account, second);
        set_account_setting(account, second, first);
        resync_accounts(account);
        reboot_accounts(account);
        tables::users.remove(account);
        tables::cells.remove_where("user", shared_string(account));
        break;
    }
    case 11:
        tables::registrations.set(r.binding, "fuser", first, false, false);
        tables::registrations.set(r.binding, "event", second, false, false);
        delete_registrations_where("tuser", shared_string(r.extension));
        r.binding = tables::registrations.create(false);
        tables::registrations.set(r.binding, "fuser", shared_string(r.extension), false, false);
        tables::registrations.set(r.binding, "tuser", shared_string(r.extension), false, false);
        break;
    }
    return 0;
}

} // namespace account_settings_fuzz_cpp
