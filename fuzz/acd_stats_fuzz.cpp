// The agent-group texts that come from outside: the announcement name of a
// web request for a group's recording, and the From texts, agent names, end
// codes, missed lists and time texts that calls and logins leave in the
// tables, through the wallboard JSON and the calls table. Lines of the
// input: recording name, From, end code, missed ids, talk milliseconds,
// start time, login time, login flag, login kind, agent name.
//
// Never a crash; a recording name is empty or "recordings/acd<N>_<id>.wav"
// with N made of digits and at most a sign and blanks; the JSON parses back
// to its groups, agents and history, and an ASCII From comes back as it
// went in.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "core/json_value.h"
#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "fuzz_tables.h"
#include "fuzz_check.h"

namespace acd_stats_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

int32_t acd_stats_fuzz_domain = 0;
// Agent and group hold rows of the users table, not of their settings tables; the settings row is
// found through the "id" column.
int32_t acd_stats_fuzz_agent = 0;
int32_t acd_stats_fuzz_group = 0;

// Columns must exist before rows are added, and the domain must be stored before the accounts,
// because the lambda below reads it.
void acd_stats_fuzz_set_up()
{
    fuzz_tables::define_catalogue_columns();
    acd_stats_fuzz_domain = fuzz_tables::add_row(tables::domains, {{"name", "w.test"}});
    fuzz_tables::add_row(tables::domain_alias, {{"domain", shared_string(acd_stats_fuzz_domain)}, {"name", "w.test"}});
    const auto account = [](const char* type, table& settings, const char* name,
                            std::initializer_list<std::pair<const char*, shared_string>> values) {
        // Rows are made in the order of their links: the user needs the settings row, the alias
        // needs the user, and only then can the alias be entered back in the user.
        const int32_t row = fuzz_tables::add_row(settings, values);
        const int32_t a = fuzz_tables::add_row(
            tables::users, {{"domain", shared_string(acd_stats_fuzz_domain)}, {"type", type}, {"id", shared_string(row)}});
        const int32_t alias = fuzz_tables::add_row(
            tables::user_alias, {{"user", shared_string(a)}, {"domain", shared_string(acd_stats_fuzz_domain)}, {"name", name}});
        tables::users.set(a, shared_string("alias"), shared_string(alias), false, false);
        return a;
    };
    acd_stats_fuzz_agent = account("extensions", tables::extensions, "201", {});
    // The group names its agent by the alias "201", not by the row number.
    acd_stats_fuzz_group = account("acds", tables::acds, "700", {{"all_agents", "201"}});
}

std::vector<std::string> acd_stats_fuzz_lines(const uint8_t* data, size_t size)
{
    // There are always ten fields, so the fields can be read by index even for empty input;
    // missing lines are empty texts.
    std::vector<std::string> out(10);
    size_t field = 0;
    for (size_t i = 0; i < size; ++i) {
        // Once the tenth field is reached, line feeds no longer separate: they and all that
        // follows go into the agent name.
        if (data[i] == '\n' && field + 1 < out.size())
            ++field;
        else
            out[field].push_back(char(data[i]));
    }
    return out;
}

shared_string acd_stats_fuzz_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression lets a function without a result initialise a static, so the set-up
    // runs once, before the first input is used.
    static const bool ready = (acd_stats_fuzz_set_up(), true);
    (void)ready;
    const std::vector<std::string> f = acd_stats_fuzz_lines(data, size);

    shared_string file;
    acd_recording_name(file, acd_stats_fuzz_group, acd_stats_fuzz_text(f[0]));
    // An empty name is a valid refusal; only a name that was produced has its form checked.
    if (!file.empty()) {
        const std::string name(file.data(), size_t(file.length()));
        const std::string tail = "_" + std::to_string(acd_stats_fuzz_group) + ".wav";
        check(name.rfind("recordings/acd", 0) == 0);
        check(name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0);
        // The prefix "recordings/acd" is 14 characters long, so the loop covers just the part
        // between it and the tail. In "recordings/acd5_7.wav", for group 7, that is the 5.
        for (size_t i = 14; i < name.size() - tail.size(); ++i)
            check((name[i] >= '0' && name[i] <= '9') || name[i] == '-' || name[i] == '+' || name[i] == ' ' ||
                  name[i] == '\t');
    }

    // The agent's row is kept between inputs, so its name is overwritten each time.
    tables::extensions.set(tables::users.get(acd_stats_fuzz_agent, shared_string("id")).to_int(),
                           shared_string("first_name"), acd_stats_fuzz_text(f[9]), false, false);
    // The waiting call shares its start time and From with the history record below, so both texts
    // are read from a live call and from a finished one.
    const int32_t call = fuzz_tables::add_row(tables::cobjs, {{"type", "acd"},
                                                              {"domain", shared_string(acd_stats_fuzz_domain)},
                                                              {"iu", shared_string(acd_stats_fuzz_group)},
                                                              {"is", "waiting"},
                                                              {"i7", acd_stats_fuzz_text(f[5])},
                                                              {"from", acd_stats_fuzz_text(f[1])}});
    indexed_table& login = tables::login;
    const int32_t login_row = login.create(false);
    // Ties the login to the agent's user row; its time, flag and kind come from the input
    // unchanged.
    login.set(login_row, shared_string("e"), shared_string(acd_stats_fuzz_agent), false);
    login.set(login_row, shared_string("t"), acd_stats_fuzz_text(f[6]), false);
    login.set(login_row, shared_string("a"), acd_stats_fuzz_text(f[7]), false);
    login.set(login_row, shared_string("r"), acd_stats_fuzz_text(f[8]), false);
    indexed_table& cdri = tables::cdri;
    const int32_t record = cdri.create(false);
    cdri.set(record, shared_string("u"), shared_string(acd_stats_fuzz_group), false);
    // This day must equal the one passed to acd_statistics_json below, or the record would not
    // belong to the day asked for.
    cdri.set(record, shared_string("ds"), shared_string("20260310"), false);
    cdri.set(record, shared_string("s"), acd_stats_fuzz_text(f[5]), false);
    cdri.set(record, shared_string("f"), acd_stats_fuzz_text(f[1]), false);
    cdri.set(record, shared_string("r"), acd_stats_fuzz_text(f[2]), false);
    cdri.set(record, shared_string("im"), acd_stats_fuzz_text(f[3]), false);
    cdri.set(record, shared_string("dt"), acd_stats_fuzz_text(f[4]), false);
    cdri.set(record, shared_string("e"), shared_string(acd_stats_fuzz_agent), false);

    // The domain is kept between inputs, so its statistics are cleared before the answer is built
    // from this input's rows.
    acd_clear_statistics(acd_stats_fuzz_domain);
    shared_string answer;
    // Midnight UTC of the day in "ds", turned from seconds into milliseconds; the unsigned long
    // long factor keeps the product from overflowing. The times passed below lie 12 and 24 hours
    // later.
    const time_ms begin(1773100800ull * 1000);
    acd_statistics_json(answer, acd_stats_fuzz_domain, {acd_stats_fuzz_group}, shared_string("20260310"),
                        time_ms(begin.value + 43200000), begin, time_ms(begin.value + 86400000), 0);
    const json_value parsed(answer);
    // Groups are keyed by their alias, so "700" is looked up and not the row number.
    check(parsed.get_object("acds").get_object("700").type != json_null);
    check(parsed.get_array("agents").array.size() == 1);
    const json_value& history = parsed.get_array("history");
    // Exactly one record was added above, so its hostile field texts must neither hide it nor
    // split it in two.
    check(history.array.size() == 1);
    bool ascii = true;
    // The cast matters where char is signed: a byte such as 0x80 would be negative there and count
    // as ASCII.
    for (const char c : f[1])
        ascii = ascii && (unsigned char)c < 0x80;
    // An empty From counts as ASCII and must come back empty. With other bytes only the shape of
    // the answer is checked.
    if (ascii)
        check(view_of(history.array[0].get_string("from")) == f[1]);

    shared_string rows;
    acd_calls_table_rows(rows, acd_stats_fuzz_domain, acd_stats_fuzz_group, shared_string("c"), shared_string("r"),
                         shared_string("w"));
    check(!rows.empty());

    // Only this input's rows go; the accounts stay. A record left behind would give the next input
    // two history entries and fail its check for one.
    cdri.remove(record);
    login.remove(login_row);
    tables::cobjs.remove(call);
    return 0;
}

} // namespace acd_stats_fuzz_cpp
