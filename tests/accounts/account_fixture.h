/*
 * Swaps the outside services of the account code for recorders and builds small accounts for them
 * to work on. SetUp prepares the tables, empties the shared state and then installs the recorders,
 * so a test sets its answers after SetUp. The code under test calls the services through
 * accounts_neighbours and db_neighbours; each recorder adds to calls or answers from the globals
 * here, and the test compares the lines. The globals are inline, so the sources of one test
 * program share a single copy. The add helpers can leave lines behind, so a test clears calls
 * before the step it wants to check.
 */
#pragma once
// A data root with the whole schema, and every service the accounts call in
// later subsystems replaced by a recorder: each call appends one line
// ("name arg arg ...") to calls, in the order made. The few services that
// answer take their answers from the fields below. The index of phones per
// account is kept by the recorded update_phone_account_index, so that
// phones_of_account answers from what the code under test reported.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "core/encoding.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "support/dialog_states.h"
#include "support/seam_override.h"

namespace accounts_test {

inline std::string str(const pbx::shared_string& s) { return std::string(pbx::view_of(s)); }
// The length is passed along, so the end of the text is not left to a terminating zero.
inline pbx::shared_string ss(const std::string& s) { return pbx::shared_string(s.data(), int(s.size())); }
// Decimal text, the form in which rows refer to each other and in which recorded lines show ids.
inline std::string id(int32_t value) { return std::to_string(value); }

// The recorded lines. A fixture whose code under test posts dialog states
// to the server half may have them taken in as lines (keep_dialog_states).
inline test_support::note_log calls;

// Answers of the recorders.
inline std::map<int32_t, std::vector<int32_t>> agent_groups;  // account -> its agent groups
inline std::map<int32_t, std::vector<int32_t>> bindings;      // account -> "registrations" rows
// A set, so a phone entered twice under one account is still listed once.
inline std::map<int32_t, std::set<int32_t>> phone_index;      // account -> "macs" rows
// The recorder of get_localtime3 gives this back whatever seconds and zone it is asked for. A test
// that needs a certain hour sets it here.
inline pbx::plat::broken_time local_now;                           // the local time of every zone
inline std::string ampm;                                      // the zones' "ampm" parameter
inline std::string local_numeric;                             // format_local_time_numeric's answer

inline void record(const std::string& line) { calls.push_back(line); }

// The newest value of a resource-usage counter (the counters are cleared
// for every test).
inline int32_t usage_now(pbx::resource_usage& counter)
{
    // back() needs at least one entry, so the counter has to fill the list even when nothing was
    // counted.
    std::vector<int32_t> history;
    counter.history(pbx::ticks_now(), history);
    return history.back();
}

// A single digit, so that several flags can be put side by side and still be read by position.
inline std::string flag(bool on) { return on ? "1" : "0"; }

// The old accounts are taken out before the new ones go in, and that order matters for an account
// in both lists. Going from "7 8" to "8", the phone is removed from 7 and 8 and then entered under
// 8 again; the other way round, 8 would lose it. Tests also call this directly for phones they
// write themselves.
inline void index_update(int32_t phone, const pbx::shared_string& before, const pbx::shared_string& after)
{
    record("index " + id(phone) + " '" + str(before) + "' '" + str(after) + "'");
    for (const pbx::shared_string& a : pbx::split_list(before, ' '))
        phone_index[a.to_int()].erase(phone);
    for (const pbx::shared_string& a : pbx::split_list(after, ' '))
        phone_index[a.to_int()].insert(phone);
}

// Assigns the services one by one, so a test can put its own function in place of one of them
// afterwards. The lambdas capture nothing and reach just the globals above, so they do not depend
// on the life of a fixture object.
inline void install_recorders()
{
    using pbx::shared_string;
    pbx::account_neighbours& a = pbx::accounts_neighbours;
    // The address is written in hex, so that raw bytes in it stay readable in a line.
    a.syslog_add_source = [](int32_t account, const shared_string& address) {
        record("syslog_add " + id(account) + " " + str(pbx::hex_encode(address, false)));
    };
    a.syslog_remove_source = [](int32_t account, const shared_string& address) {
        record("syslog_remove " + id(account) + " " + str(pbx::hex_encode(address, false)));
    };
    a.push_registration_credentials = [](int32_t account) { record("push_credentials " + id(account)); };
    a.set_user_feature_state = [](int32_t account, const shared_string& key, bool on) {
        record("feature_state " + id(account) + " " + str(key) + " " + flag(on));
    };
    a.registration_status_mail = [](int32_t account, const shared_string& text) {
        record("status_mail " + id(account) + " " + str(text));
    };
    // The unnamed uint64_t is not written to the line, so a test cannot check it by way of calls.
    a.registration_history_add = [](int32_t account, uint64_t, bool added, const shared_string& user_agent,
                                    const shared_string& address, const shared_string& contact, int32_t remaining) {
        record("history " + id(account) + " " + flag(added) + " " + str(user_agent) + " " + str(address) + " " +
               str(contact) + " " + id(remaining));
    };
    // Adds to what the caller's set already holds and does not empty it first.
    a.get_account_contacts = [](int32_t account, pbx::account_contacts& out) {
        record("contacts " + id(account));
        for (int32_t row : bindings[account])
            out.registrations.insert(row);
    };
    // The size is noted before the set is replaced; afterwards the line would say 0 each time.
    a.account_contacts_release = [](pbx::account_contacts& contacts) {
        record("release " + id(contacts.registrations.size()));
        contacts.registrations = pbx::resultset();
    };
    // Answers from phone_index, which index_update keeps, so the result follows the changes
    // reported during the test.
    a.phones_of_account = [](int32_t account) {
        record("phones " + id(account));
        pbx::resultset out;
        for (int32_t phone : phone_index[account])
            out.insert(phone);
        return out;
    };
    a.acd_agent_acds = [](int32_t account) {
        record("agent_groups " + id(account));
        pbx::resultset out;
        for (int32_t group : agent_groups[account])
            out.insert(group);
        return out;
    };
    a.acd_agent_login_all = [](int32_t account) {
        record("login_all " + id(account));
        return true;
    };
    a.acd_agent_logout_all = [](int32_t account) {
        record("logout_all " + id(account));
        return true;
    };
    a.acd_log_login_event = [](int32_t account, int32_t group, const shared_string& reason, bool logged_in) {
        record("login_event " + id(account) + " " + id(group) + " " + str(reason) + " " + flag(logged_in));
    };
    // The two texts are put in quotes, so an empty one shows as '' and cannot be mistaken for a
    // missing argument.
    a.scheduled_calls_add = [](uint64_t time, int32_t account, const shared_string& kind, const shared_string& first,
                               const shared_string& second) {
        record("schedule_add " + std::to_string(time) + " " + id(account) + " " + str(kind) + " '" + str(first) +
               "' '" + str(second) + "'");
    };
    // Begins with the same word as lines that a test may record for removed schedules. Whoever
    // filters by that prefix gets both kinds.
    a.scheduled_calls_remove = [](int32_t account, const shared_string& kind) {
        record("schedule_remove " + id(account) + " " + str(kind));
    };
    // The answer contains the account, for example "body of 7", so a later notify line shows whose
    // body was sent.
    a.mwi_body = [](int32_t account) {
        record("mwi_body " + id(account));
        return ss("body of " + id(account));
    };
    a.notify_account = [](int32_t account, int32_t registration, const shared_string& event,
                          const shared_string& content_type, const shared_string& body) {
        record("notify_account " + id(account) + " " + id(registration) + " " + str(event) + " " + str(content_type) +
               " " + str(body));
    };
    a.mwi_notify_account = [](int32_t account, int32_t) { record("mwi_notify " + id(account)); };
    a.email_extension_status = [](int32_t account) { record("status_email " + id(account)); };
    // Four digits in the order dnd, always, busy, no_answer: with dnd and busy on, the line ends
    // in 1010. The last argument is not recorded.
    a.csta_feature_event = [](int32_t account, bool dnd, bool always, bool busy, bool no_answer, int32_t) {
        record("feature_event " + id(account) + " " + flag(dnd) + flag(always) + flag(busy) + flag(no_answer));
    };
    a.email_address_map_remove = [](int32_t account, const shared_string& addresses) {
        record("email_map_remove " + id(account) + " " + str(addresses));
    };
    a.notify_registration = [](int32_t domain, int32_t registration, const shared_string& event,
                               const shared_string& content_type, const shared_string& body) {
        record("notify_registration " + id(domain) + " " + id(registration) + " " + str(event) + " '" +
               str(content_type) + "' '" + str(body) + "'");
    };
    a.jsEaniChange = [](int32_t domain, int32_t account, const shared_string& value, bool emergency) {
        record("eani_hook " + id(domain) + " " + id(account) + " " + str(value) + (emergency ? " e911" : " ani"));
    };
    // The answer repeats the reboot flag, so a notification built from it shows that the flag was
    // passed on.
    a.jsCheckSync = [](const shared_string& user_agent, bool reboot) {
        record("check_sync " + str(user_agent) + " " + flag(reboot));
        return ss("check-sync;reboot=" + std::string(reboot ? "true" : "false"));
    };
    a.csta_notify_feature = [](int32_t domain, int32_t account, const shared_string& setting,
                               const shared_string& value) {
        record("csta_notify " + id(domain) + " " + id(account) + " " + str(setting) + " " + str(value));
    };
    // One zone name for all accounts. When it turns up in a localtime or zone_parameter line, the
    // code has handed on the zone it got here.
    a.get_account_timezone = [](int32_t account) {
        record("timezone " + id(account));
        return ss("Zone/Test");
    };
    a.get_localtime3 = [](uint32_t, const char* zone, pbx::plat::broken_time& out) {
        record("localtime " + std::string(zone));
        out = local_now;
        return true;
    };
    // The answer is the same for any parameter name, so the recorded line is the place to see
    // which one was asked for.
    a.timezone_parameter = [](const shared_string& zone, const shared_string& name, const shared_string&) {
        record("zone_parameter " + str(zone) + " " + str(name));
        return ss(ampm);
    };
    a.format_local_time_numeric = [](uint32_t seconds, const shared_string& zone) {
        record("local_numeric " + std::to_string(seconds) + " " + str(zone));
        return ss(local_numeric);
    };
    a.rps_sync_mac_list = [](int32_t domain, const shared_string& macs, bool add) {
        record("rps " + id(domain) + " " + str(macs) + " " + (add ? "add" : "sub"));
    };
    a.set_lastcall = [](int32_t account) { record("lastcall " + id(account)); };

    pbx::database_neighbours& d = pbx::db_neighbours;
    // Records nothing. The answer shows both arguments instead: number 40 in domain 3 becomes
    // "n3:40", so a stored value tells which domain was used to normalize it.
    d.normalize_phone_number = [](int32_t domain, const shared_string& number) {
        return ss("n" + id(domain) + ":" + str(number));
    };
    // The same function that tests call by hand, so both ways lead to the same index and the same
    // kind of line.
    d.update_phone_account_index = index_update;
    d.update_pickup_state = [](int32_t account, int32_t domain) {
        record("pickup_state " + id(account) + " " + id(domain));
    };
    d.email_address_map_add = [](int32_t account, const shared_string& addresses) {
        record("email_map_add " + id(account) + " " + str(addresses));
    };
}

class account_fixture : public db_test::schema_root {
protected:
    // The base comes first because the tables have to exist. Emptying the globals keeps answers
    // and lines of an earlier test out of this one.
    void SetUp() override
    {
        schema_root::SetUp();
        calls.clear();
        agent_groups.clear();
        bindings.clear();
        phone_index.clear();
        local_now = pbx::plat::broken_time{};
        ampm.clear();
        local_numeric.clear();
        pbx::reset_resource_usage();
        install_recorders();
    }

    // The base goes last, after the state that was built on top of it has been put back.
    void TearDown() override
    {
        test_support::note_log::keep_none();
        pbx::reset_resource_usage();
        schema_root::TearDown();
    }

    // The name is stored twice, in the domain itself and in a domain_alias row that points back to
    // it, so a lookup through either table finds it. Nothing checks for a name that is already
    // taken.
    static int32_t add_domain(const char* name)
    {
        const int32_t d = pbx::tables::domains.create(false);
        pbx::tables::domains.set(d, "name", name, true, false);
        const int32_t alias = pbx::tables::domain_alias.create(false);
        pbx::tables::domain_alias.set(alias, "domain", pbx::shared_string(d), false, false);
        pbx::tables::domain_alias.set(alias, "name", name, true, false);
        return d;
    }

    // An account of the type in the domain, with its primary alias and,
    // unless the type has no table here, its type row.
    static int32_t add_account(int32_t domain, const std::string& type, const std::string& name,
                               const std::map<std::string, std::string>& type_row = {})
    {
        // The account row comes first, because the alias has to hold its id; the id of the alias
        // is then stored in the account as its primary name. In this function type_row is the map
        // of values and hides the helper of the same name.
        pbx::table& users = pbx::tables::users;
        const int32_t account = users.create(false);
        users.set(account, "domain", pbx::shared_string(domain), false, false);
        users.set(account, "type", ss(type), false, false);
        // A type without a table here leaves the id column empty, which a caller can test for in
        // order to add the row itself.
        if (pbx::table* rows = type_table(type)) {
            const int32_t row = rows->create(false);
            for (const auto& [column, value] : type_row)
                rows->set(row, ss(column), ss(value), true, false);
            users.set(account, "id", pbx::shared_string(row), false, false);
        }
        const int32_t alias = pbx::tables::user_alias.create(false);
        pbx::tables::user_alias.set(alias, "user", pbx::shared_string(account), false, false);
        pbx::tables::user_alias.set(alias, "domain", pbx::shared_string(domain), false, false);
        pbx::tables::user_alias.set(alias, "name", ss(name), true, false);
        users.set(account, "alias", pbx::shared_string(alias), true, false);
        return account;
    }

    // Returns null for a type that is not listed, so the caller has to check before using the
    // result.
    static pbx::table* type_table(const std::string& type)
    {
        static const std::map<std::string, pbx::table*> by_type = {
            {"extensions", &pbx::tables::extensions}, {"attendants", &pbx::tables::attendants},
            {"hunts", &pbx::tables::hunts},           {"acds", &pbx::tables::acds},
            {"colines", &pbx::tables::colines},       {"conferences", &pbx::tables::conferences},
        };
        auto it = by_type.find(type);
        return it == by_type.end() ? nullptr : it->second;
    }

    // Works as long as the users row exists, so a test that deletes the account has to ask
    // beforehand.
    static int32_t type_row(int32_t account) { return pbx::tables::users.get(account, "id").to_int(); }

    // The value of a column of the extension's row.
    static std::string ext(int32_t account, const char* column)
    {
        // Meant for extensions. With an account of another type, the id would pick whatever
        // extension row happens to have the same number.
        return str(pbx::tables::extensions.get(type_row(account), column));
    }

    // A "registrations" row with the values.
    static int32_t add_registration(const std::map<std::string, std::string>& values)
    {
        const int32_t row = pbx::tables::registrations.create(false);
        // Set before the values are applied, so the column is present but empty unless the caller
        // gives an event of its own.
        pbx::tables::registrations.set(row, "event", "", false, false);
        for (const auto& [column, value] : values)
            pbx::tables::registrations.set(row, ss(column), ss(value), false, false);
        pbx::tables::registrations.write_row(row, false);
        return row;
    }

    // Both members are constructed with the fixture object, before SetUp writes the recorders into
    // the neighbours.
    test_support::seam_override<pbx::account_neighbours> saved_accounts_{pbx::accounts_neighbours};
    test_support::seam_override<pbx::database_neighbours> saved_db_{pbx::db_neighbours};
};

} // namespace accounts_test
