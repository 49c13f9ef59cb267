#pragma once
// The account fixture with what the domain and account lifecycle adds:
// fake web sessions, recorders for the services that deletions call, a
// telephone-number normaliser with the "+" form of a German domain, the
// server queue read back as decoded bus messages, and the trunks' change
// hook put back after each test.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "account_fixture.h"
#include "accounts/neighbours.h"
#include "bus/queues.h"
#include "bus/tlv.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "support/server_queue.h"

namespace accounts_test {

// What a web session is to the accounts: an access type and named texts.
struct fake_session {
    int type = 4;
    std::map<std::string, std::string> variables;
};

inline pbx::web_session& as_session(fake_session& f) { return *reinterpret_cast<pbx::web_session*>(&f); }
inline const fake_session& fake_of(const pbx::web_session& s) { return *reinterpret_cast<const fake_session*>(&s); }
inline fake_session& fake_of(pbx::web_session& s) { return *reinterpret_cast<fake_session*>(&s); }

// One bus message taken off the server queue: its type and its fields in
// order.
struct bus_message : test_support::bus_message {
    // The value of the first field of the tag; "<absent>" when there is none.
    std::string field(int tag) const
    {
        for (const auto& f : fields)
            if (f.first == tag)
                return f.second;
        return "<absent>";
    }
};

// Every message waiting in the server queue, in posting order; the queue is
// emptied.
inline std::vector<bus_message> take_posted()
{
    std::vector<bus_message> out;
    for (pbx::shared_string entry : pbx::bus_queue_entries(pbx::pbxsrv_queue)) {
        int type = 0;
        pbx::shared_string body;
        while (pbx::tlv_read(entry, type, body)) {
            bus_message m;
            m.type = type;
            pbx::tlv_each(body, [&](int tag, const pbx::shared_string& v) { m.fields.emplace_back(tag, str(v)); });
            out.push_back(std::move(m));
        }
    }
    pbx::srv_run_mutex.lock("take_posted", 1);
    pbx::pbxsrv_soap();
    pbx::srv_run_mutex.unlock("take_posted", 2);
    return out;
}

// The types of the messages, in order.
inline std::vector<int> types_of(const std::vector<bus_message>& messages)
{
    std::vector<int> out;
    for (const bus_message& m : messages)
        out.push_back(m.type);
    return out;
}

// Digits, blanks, dashes and brackets with at least one blank or dash are a
// typed number of the domain (country code 49, one trunk prefix "0"); a
// text of blanks only is no name at all; anything else stays as typed.
inline pbx::shared_string normalize_typed_number(int32_t, const pbx::shared_string& text)
{
    const std::string t = str(text);
    std::string digits;
    bool typed = false;
    for (char c : t) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == ' ' || c == '-' || c == '(' || c == ')')
            typed = true;
        else
            return text;
    }
    if (digits.empty())
        return typed ? pbx::shared_string() : text;
    if (!typed)
        return text;
    if (digits[0] == '0')
        digits.erase(0, 1);
    return ss("+49" + digits);
}

class lifecycle_fixture : public account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        saved_hook_ = pbx::tables::trunks.change_hook;
        pbx::tables::trunks.change_hook = nullptr;
        take_posted();
        acme.clear();

        using pbx::shared_string;
        pbx::account_neighbours& a = pbx::accounts_neighbours;
        a.session_type = [](const pbx::web_session& s) { return fake_of(s).type; };
        a.session_variable = [](const pbx::web_session& s, const shared_string& name) {
            auto it = fake_of(s).variables.find(str(name));
            return it == fake_of(s).variables.end() ? shared_string() : ss(it->second);
        };
        a.set_session_variable = [](pbx::web_session& s, const shared_string& name, const shared_string& value) {
            fake_of(s).variables[str(name)] = str(value);
        };
        a.remove_session_variable = [](pbx::web_session& s, const shared_string& name) {
            fake_of(s).variables.erase(str(name));
        };
        a.erase_user_feature_states = [](int32_t account) { record("feature_states_erase " + id(account)); };
        a.schedule_remove = [](int32_t schedule) {
            record("schedule_remove " + id(schedule));
            pbx::tables::schedules.remove(schedule);
        };
        a.message_delete = [](int32_t message) { record("message_delete " + id(message)); };
        a.mwi_update = [](int32_t account) { record("mwi_update " + id(account)); };
        a.jsLocationChange = [](int32_t domain, const shared_string& operation, int32_t account) {
            record("location " + id(domain) + " " + str(operation) + " " + id(account));
        };
        a.provisioning_history_erase_account = [](int32_t domain, int32_t account) {
            record("prov_history_erase " + id(domain) + " " + id(account));
        };
        a.provisioning_history_erase_domain = [](int32_t domain) { record("prov_history_drop " + id(domain)); };

        pbx::database_neighbours& d = pbx::db_neighbours;
        d.normalize_phone_number = normalize_typed_number;
        d.set_phone_buttons = [](int32_t phone, const shared_string& buttons) {
            record("phone_buttons " + id(phone) + " '" + str(buttons) + "'");
        };
        d.jsAcmeCreate = [](const std::vector<shared_string>& names) { acme.push_back("create " + joined(names)); };
        d.jsAcmeDelete = [](const std::vector<shared_string>& names) { acme.push_back("delete " + joined(names)); };
    }

    void TearDown() override
    {
        take_posted();
        pbx::tables::trunks.change_hook = saved_hook_;
        account_fixture::TearDown();
    }

    static std::string joined(const std::vector<pbx::shared_string>& names)
    {
        std::string out;
        for (const pbx::shared_string& n : names)
            out += (out.empty() ? "" : " ") + str(n);
        return out;
    }

    // A "trunks" row of the domain with the values, written without notify.
    static int32_t add_trunk(int32_t domain, const std::map<std::string, std::string>& values = {})
    {
        pbx::table& trunks = pbx::tables::trunks;
        const int32_t t = trunks.create(false);
        trunks.set(t, "domain", pbx::shared_string(domain), false, false);
        trunks.set(t, "name", ss("trunk" + id(t)), false, false);
        for (const auto& [column, value] : values)
            trunks.set(t, ss(column), ss(value), false, false);
        trunks.write_row(t, false);
        return t;
    }

    // One more name of an account, bound to a trunk when trunk is not 0.
    static int32_t add_alias(int32_t account, int32_t domain, const std::string& name, int32_t trunk = 0)
    {
        pbx::table& aliases = pbx::tables::user_alias;
        const int32_t row = aliases.create(false);
        aliases.set(row, "user", pbx::shared_string(account), false, false);
        aliases.set(row, "domain", pbx::shared_string(domain), false, false);
        if (trunk != 0)
            aliases.set(row, "trunk", pbx::shared_string(trunk), false, false);
        aliases.set(row, "name", ss(name), true, false);
        return row;
    }

    // A file below the data root with some content.
    static void make_file(const std::string& path) { db_test::write_file(path, "x"); }
    static bool file_there(const std::string& path) { return std::filesystem::exists(path); }

    // The values of a column over the rows of a table whose other column
    // holds value.
    static int32_t rows_with(pbx::table& t, const char* column, const std::string& value)
    {
        return t.count(column, ss(value));
    }
    static int32_t records_with(pbx::indexed_table& t, const char* column, const std::string& value)
    {
        return t.count(column, ss(value));
    }

    static inline std::vector<std::string> acme;
    pbx::table_change_hook saved_hook_ = nullptr;
};

} // namespace accounts_test
