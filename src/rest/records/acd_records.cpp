/*
 * Answers the REST requests about an agent group's call records, statistics and outbound numbers.
 * Each of the three entry points at the end first passes acd_records_allowed, then looks at the
 * method, builds a JSON text and hands it to acd_records_ok. The record list turns single rows of
 * tables::cdri into entries, while the statistics gather rows in one acd_stat_totals and write
 * JSON only when the last pass is done. The outbound part reads and changes tables::outbounds,
 * where a row belongs to the group whose id stands in its "user" column.
 */
#include "rest/records/acd_records.h"

#include <map>
#include <string>

#include "accounts/account_accessors.h"
#include "core/text_utils.h"
#include "core/json_value.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "prov/timezone/date_formats.h"
#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

void acd_records_ok(http_request& c, const shared_string& body)
{
    // The body goes out as it stands, so callers must pass finished JSON; a bare count or true
    // will do as well.
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

// Milliseconds to seconds, half up.
int64_t acd_records_seconds(int64_t ms) { return (ms + 500) / 1000; }

// Returned as 64 bits, so that the rounding and the sums over many calls are done in that width.
int64_t acd_records_ms(indexed_table& rows, int32_t row, const char* column)
{
    return rows.get(row, shared_string(column)).to_int();
}

// On false the refusal has already been sent, so the caller must return without sending an answer
// of its own.
bool acd_records_allowed(http_request& c, int32_t group)
{
    if (is_domain_admin(c, account_domain(group)))
        return true;
    send_permission_denied(c);
    return false;
}

// Joins two tables: the times and parties come from the "cdri" row, the rating from the "cdr" row
// with the same call id. Without such a row the rating is empty, and the entry is still listed.
shared_string acd_records_cdr_entry(int32_t row)
{
    indexed_table& cdri = tables::cdri;
    const int32_t agent = cdri.get(row, shared_string("e")).to_int();
    const shared_string call_id = cdri.get(row, shared_string("cid"));
    const int32_t call = call_id.empty() ? 0 : tables::cdr.find(shared_string("i"), call_id);
    shared_string durations;
    json_members d(durations);
    // Each figure is rounded on its own: 1499 ms gives 1 second and 1500 ms gives 2. The rounded
    // parts therefore need not add up to the rounded length of the call.
    d.number("ivr", acd_records_seconds(acd_records_ms(cdri, row, "di")));
    d.number("ring", acd_records_seconds(acd_records_ms(cdri, row, "dr")));
    d.number("talk", acd_records_seconds(acd_records_ms(cdri, row, "dt")));
    d.number("hold", acd_records_seconds(acd_records_ms(cdri, row, "dh")));
    d.close();
    shared_string out;
    json_members m(out);
    // The stored "seconds.ms" text, bare; read back and written anew, so
    // that an imported text that is no time cannot break the answer.
    m.raw("start", time_ms::parse(cdri.get(row, shared_string("s"))).to_text());
    m.text("from", cdri.get(row, shared_string("f")));
    m.text("to", cdri.get(row, shared_string("t")));
    m.text("agent", agent != 0 ? account_name_addr(agent) : shared_string());
    m.text("rating", call > 0 ? tables::cdr.get(call, shared_string("r")) : shared_string());
    // Already an object in JSON, closed above, so it is nested raw; as text it would arrive as a
    // quoted string.
    m.raw("duration", durations);
    m.close();
    return out;
}

// The figures of one agent, in milliseconds.
struct acd_agent_figures {
    int64_t calls = 0;
    // One for each mention in a row's "im" list, whoever took the call in the end; it is not a
    // part of calls.
    int64_t missed = 0;
    int64_t ivr = 0;
    int64_t ring = 0;
    int64_t talk = 0;
    int64_t hold = 0;
    // Only calls whose idle time lay below the limit, so this can be smaller than calls. It is the
    // divisor for idle_time.
    int64_t idle_calls = 0;
    int64_t idle_time = 0;
};

// Reasons of unanswered calls: the word and the member that counts it; the
// last is every other word.
constexpr const char* acd_reason_words[][2] = {
    {"rw", "redirect_waiting"},  {"rr", "redirect_ringing"},  {"ra", "redirect_anonymous"},
    {"hw", "hangup_waiting"},    {"hr", "hangup_ringing"},    {"user", "user_interaction"},
    {"admin", "admin_interaction"}, {"max", "max_calls"},     {"soap", "soap"},
    {"", "other"},
};
// Taken from the table, so a new word gets its counter and its JSON member by itself. It must go
// before the last entry, which the search in acd_stat_count_row uses as the fallback.
constexpr int acd_reason_count = int(sizeof(acd_reason_words) / sizeof(acd_reason_words[0]));

struct acd_stat_totals {
    // Keyed by name rather than id; the map's order is also the order of the agents in the answer.
    std::map<std::string, acd_agent_figures> agents;
    int64_t reasons[acd_reason_count] = {};
    // Primary alias names by account id: a group's calls come from a few
    // agents, and the name is looked up once for each.
    std::map<int32_t, shared_string> names;

    // An empty name is kept too, so an account without one is not looked up again. The reference
    // stays valid while further names are added, since a std::map does not move its entries.
    const shared_string& name_of(int32_t account)
    {
        auto it = names.find(account);
        if (it == names.end())
            it = names.emplace(account, account_name(account)).first;
        return it->second;
    }
};

// Counts one row in up to two ways: a missed call for each agent in its "im" list, and then either
// an answered call for its agent or one reason, never both.
void acd_stat_count_row(int32_t row, int64_t idle_limit_ms, acd_stat_totals& totals)
{
    indexed_table& cdri = tables::cdri;
    const shared_string agent = totals.name_of(cdri.get(row, shared_string("e")).to_int());
    const shared_string missed = cdri.get(row, shared_string("im"));
    // The list holds account ids parted by spaces, and the first empty field ends it. "12 15 12"
    // adds two missed calls to account 12 and one to account 15.
    for (int i = 0;; ++i) {
        const shared_string entry = missed.field(i, ' ');
        if (entry.empty())
            break;
        const shared_string name = totals.name_of(entry.to_int());
        // The index creates the agent's entry if need be, so an agent who only missed calls is
        // reported too, with 0 calls.
        if (!name.empty())
            ++totals.agents[std::string(name.data(), size_t(name.length()))].missed;
    }
    const int64_t talk = acd_records_ms(cdri, row, "dt");
    // Answered means a named agent and at least 1 ms of talk. A row with an agent but no talk
    // falls through to the reasons.
    if (!agent.empty() && talk >= 1) {
        acd_agent_figures& a = totals.agents[std::string(agent.data(), size_t(agent.length()))];
        ++a.calls;
        a.ivr += acd_records_ms(cdri, row, "di");
        a.ring += acd_records_ms(cdri, row, "dr");
        a.talk += talk;
        a.hold += acd_records_ms(cdri, row, "dh");
        const int64_t idle = acd_records_ms(cdri, row, "dl");
        // Longer pauses are left out of both the count and the sum, so that they do not distort
        // the mean. With the default limit 28799999 ms still counts and 28800000 ms does not.
        if (idle < idle_limit_ms) {
            ++a.idle_calls;
            a.idle_time += idle;
        }
        return;
    }
    const shared_string reason = cdri.get(row, shared_string("r"));
    // Stops one short of the last word, which is not compared: with ten entries k ends at 9,
    // "other", when none of the first nine matches.
    int k = 0;
    while (k < acd_reason_count - 1 && !reason.equals(acd_reason_words[k][0]))
        ++k;
    ++totals.reasons[k];
}

shared_string acd_stat_json(const acd_stat_totals& totals)
{
    std::vector<shared_string> agents;
    for (const auto& [name, a] : totals.agents) {
        shared_string idle;
        json_members i(idle);
        i.number("calls", a.idle_calls);
        i.number("duration", a.idle_calls > 0 ? (a.idle_time + 500) / a.idle_calls : 0);
        i.close();
        shared_string entry;
        json_members m(entry);
        m.text("agent", shared_string(name.data(), int(name.size())));
        m.number("calls", a.calls);
        m.number("missed", a.missed);
        // The sums are rounded once, here, not call by call: three calls of 400 ms make 1200 ms
        // and so 1 second, where rounding each call would have given 0.
        m.number("ivr", acd_records_seconds(a.ivr));
        m.number("ring", acd_records_seconds(a.ring));
        m.number("talk", acd_records_seconds(a.talk));
        m.number("hold", acd_records_seconds(a.hold));
        m.raw("idle", idle);
        m.close();
        agents.push_back(entry);
    }
    shared_string out;
    json_members m(out);
    m.raw("agents", json_array_of(agents));
    for (int k = 0; k < acd_reason_count; ++k)
        m.number(acd_reason_words[k][1], totals.reasons[k]);
    m.close();
    return out;
}

// The flag tells a missing member from an empty text, which is a value to be stored. A member that
// is not a string counts as missing.
shared_string acd_outbound_member(const json_value& element, const char* name, bool& given)
{
    const auto it = element.object.find(std::string_view(name));
    if (it == element.object.end() || it->second.type != json_string) {
        given = false;
        return shared_string();
    }
    given = true;
    return it->second.string;
}

// With an "id" the element changes or removes that entry, without one it adds a number. An element
// that cannot be applied is dropped silently; the caller learns nothing of it.
void acd_outbound_change(int32_t group, int32_t domain, const json_value& element)
{
    indexed_table& out = tables::outbounds;
    const shared_string group_text(group);
    bool has_id = false, has_number = false, has_name = false, has_status = false, has_time = false,
         has_attempts = false;
    const shared_string id = acd_outbound_member(element, "id", has_id);
    const shared_string number = acd_outbound_member(element, "number", has_number);
    const shared_string name = acd_outbound_member(element, "name", has_name);
    const shared_string status = acd_outbound_member(element, "status", has_status);
    const shared_string time = acd_outbound_member(element, "time", has_time);
    const shared_string attempts = acd_outbound_member(element, "attempts", has_attempts);
    const auto normal = [&] {
        return db_neighbours.normalize_phone_number ? db_neighbours.normalize_phone_number(domain, number) : number;
    };
    // Writes just the columns that were given, so the others keep their values. "number" and
    // "user" are left to the two paths below, which treat them differently.
    const auto fill = [&](int32_t row) {
        if (has_name)
            out.set(row, shared_string("name"), name, false);
        if (has_status)
            out.set(row, shared_string("status"), status, false);
        if (has_time)
            out.set(row, shared_string("time"), time, false);
        if (has_attempts)
            out.set(row, shared_string("atts"), attempts, false);
    };
    if (has_id) {
        const int32_t row = id.to_int();
        // Another group's row is treated like one that does not exist, so an id cannot reach
        // beyond the group. The row must be known to exist before its "user" is read.
        if (row <= 0 || !out.exists(row) || !out.get(row, shared_string("user")).equals(group_text))
            return;
        // Nothing but an id means removal: {"id":"7"} removes row 7, while {"id":"7","status":""}
        // keeps it and empties its status.
        if (!(has_number || has_name || has_status || has_time || has_attempts)) {
            out.remove(row);
            return;
        }
        if (has_number)
            out.set(row, shared_string("number"), normal(), false);
        fill(row);
        out.write_row(row);
        return;
    }
    if (!has_number)
        return;
    const shared_string normalised = normal();
    // The search uses the normalised form, as that is what is stored; two spellings of one number
    // thus make one entry. It covers the whole table, so a number on another group's list is not
    // added either.
    if (normalised.empty() || out.find(shared_string("number"), normalised) != 0)
        return;
    const int32_t row = out.create(false);
    if (row <= 0)
        return;
    out.set(row, shared_string("number"), normalised, false);
    fill(row);
    // Ties the new row to the group; without it neither the GET list nor a later change by id
    // would find it.
    out.set(row, shared_string("user"), group_text, false);
    out.write_row(row);
}

} // namespace

void rest_acd_cdr(http_request& c, int32_t group, const shared_string& method, const shared_string& query)
{
    if (!acd_records_allowed(c, group))
        return;
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for ACD");
        return;
    }
    shared_string max_text;
    get_form_field(query, "max", max_text);
    // Only an empty text means 30; with 0 or a negative number the answer is an empty array.
    const int32_t max = max_text.empty() ? 30 : max_text.to_int();
    std::vector<shared_string> items;
    indexed_table& cdri = tables::cdri;
    if (max > 0) {
        for (int32_t row = cdri.last_where(shared_string("u"), shared_string(group));
             row > 0 && int32_t(items.size()) < max; row = cdri.prev_where(row))
            items.push_back(acd_records_cdr_entry(row));
    }
    acd_records_ok(c, json_array_of(items));
}

void rest_acd_stat(http_request& c, int32_t group, const shared_string& method, const shared_string&,
                   const shared_string& query)
{
    if (!acd_records_allowed(c, group))
        return;
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call for ACD");
        return;
    }
    shared_string date, idle_text, days_text;
    get_form_fields3(query, "date", date, "idle", idle_text, "days", days_text);
    const int64_t idle_limit = idle_text.empty() ? 28800 : idle_text.to_int();
    int32_t days = days_text.to_int();
    if (days == 0)
        days = 1;
    if (days > acd_stat_days_limit)
        days = acd_stat_days_limit;
    // Without a date every pass would count the same records again.
    if (date.empty() && days > 1)
        days = 1;
    acd_stat_totals totals;
    const shared_string group_text(group);
    // One pass for each day, all into the same totals: with a date and "days" 3 these are the date
    // itself and the two days before it. A negative "days" makes no pass and gives empty figures.
    for (; days > 0; --days) {
        const resultset rows = date.empty() ? tables::cdri.list(shared_string("u"), group_text)
                                            : tables::cdri.list2(shared_string("u"), group_text,
                                                                 shared_string("ds"), date);
        for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
            acd_stat_count_row(*it, idle_limit * 1000, totals);
        if (!date.empty())
            date = previous_day_yyyymmdd(date);
    }
    acd_records_ok(c, acd_stat_json(totals));
}

void rest_acd_outbound(http_request& c, int32_t group, const shared_string& method, const shared_string& body,
                       const shared_string& query)
{
    if (!acd_records_allowed(c, group))
        return;
    indexed_table& out = tables::outbounds;
    const shared_string group_text(group);
    if (method.equals("GET")) {
        shared_string page_text, size_text;
        get_form_fields2(query, "page", page_text, "size", size_text);
        if (page_text.empty()) {
            acd_records_ok(c, shared_string(out.count(shared_string("user"), group_text)));
            return;
        }
        const int64_t size = size_text.to_int();
        // Pages count from 1: page 3 of size 20 gives first 40 and last 60, so the rows at 40 to
        // 59. Page 0 or size 0 gives an empty list.
        const int64_t first = size * (int64_t(page_text.to_int()) - 1);
        const int64_t last = first + size;
        std::vector<shared_string> items;
        const resultset rows = out.list(shared_string("user"), group_text);
        int64_t i = 0;
        for (resultset::iterator it = rows.begin(); *it >= 0 && i < last; it.next(), ++i) {
            if (i < first)
                continue;
            shared_string entry;
            json_members m(entry);
            // The row number, which a POST takes back as "id".
            m.text("id", shared_string(*it));
            m.text("name", out.get(*it, shared_string("name")));
            m.text("number", out.get(*it, shared_string("number")));
            m.text("status", out.get(*it, shared_string("status")));
            m.text("time", out.get(*it, shared_string("time")));
            m.text("attempts", out.get(*it, shared_string("atts")));
            m.close();
            items.push_back(entry);
        }
        acd_records_ok(c, json_array_of(items));
        return;
    }
    if (method.equals("POST")) {
        const json_value batch(body);
        const int32_t domain = account_domain(group);
        // Elements are applied one by one in their order, so a later one sees what an earlier one
        // stored, and a dropped one does not undo the rest. A body that is no array changes
        // nothing and is answered true as well.
        if (batch.type == json_array) {
            for (const json_value& element : batch.array)
                if (element.type == json_object)
                    acd_outbound_change(group, domain, element);
        }
        acd_records_ok(c, shared_string("true"));
        return;
    }
    send_unsupported_call(c, "REST: Unsupported call for ACD wave");
}

} // namespace pbx
