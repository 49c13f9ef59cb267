#include "cti/soap/soap_conferences.h"

#include <cstdlib>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "apps/conference/conference.h"
#include "apps/flags/scheduled_calls.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "cti/soap/soap_dispatch.h"
#include "cti/soap/soap_request.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/web_session.h"

namespace pbx {

namespace {

const shared_string conf_col_domain("domain");
const shared_string conf_col_name("name");
const shared_string conf_col_user("user");
const shared_string conf_col_moderator("moderator");
const shared_string conf_col_start("start");
const shared_string conf_col_end("end");
const shared_string conf_col_initiate("initiate_call");
const shared_string conf_col_numbers("numbers");
const shared_string conf_kind_join("conf_join");

// The request's fields by name (the later of two equal names wins).
struct conf_request {
    shared_string extension, domain, room, date, start_time, end_time, participants, numbers, initiate, record,
        name;
    int32_t id = 0;
};

conf_request conf_read(const shared_string& content)
{
    conf_request r;
    struct conf_field {
        const char* name;
        shared_string conf_request::*field;
    };
    static const conf_field fields[] = {
        {"Extension", &conf_request::extension}, {"Domain", &conf_request::domain},
        {"Room", &conf_request::room},           {"Date", &conf_request::date},
        {"StartTime", &conf_request::start_time}, {"EndTime", &conf_request::end_time},
        {"Participants", &conf_request::participants}, {"Numbers", &conf_request::numbers},
        {"Initiate", &conf_request::initiate},   {"Record", &conf_request::record},
        {"Name", &conf_request::name},
    };
    for (const soap_element& e : soap_elements(content)) {
        if (e.is("Id")) {
            r.id = soap_number(e.value());
            continue;
        }
        for (const conf_field& f : fields)
            if (e.is(f.name))
                r.*(f.field) = e.value();
    }
    return r;
}

shared_string conf_answer(const char* response, int32_t index)
{
    shared_string children;
    soap_append_element(children, "Index", shared_string(index));
    return soap_response(response, children);
}

// The moderator's account, 0 (logged) when the domain or the name is unknown
// or the session may not act for it.
int32_t conf_moderator(const conf_request& r, const web_session& session, int32_t& domain, bool modify)
{
    domain = find_domain(r.domain);
    if (domain == 0) {
        soap_log1(5, "Wrong domain %s", r.domain);
        return 0;
    }
    const int32_t alias =
        tables::user_alias.find2(conf_col_domain, shared_string(domain), conf_col_name, r.extension);
    const int32_t account = alias > 0 ? tables::user_alias.get(alias, conf_col_user).to_int() : 0;
    if (alias <= 0 || (account == 0 && !modify)) {
        soap_log2(5, "Schedule Conf: Could not find %s@%s", r.extension, r.domain);
        return 0;
    }
    if (account == 0) {
        soap_log2(5, "Schedule Conf: Could not find extension %s in domain %s", r.extension, r.domain);
        return 0;
    }
    if (!soap_session_may_act(session, domain, account)) {
        soap_log2(5, "Schedule Conf: %s@%s is not an account of this session", r.extension, r.domain);
        return 0;
    }
    return account;
}

// Plans a "conf_join" call at the time for each number.
void conf_plan_calls(uint64_t due_ms, int32_t moderator, int32_t domain, const shared_string& numbers,
                     int32_t schedule)
{
    for (const shared_string& number : split_list(numbers, ' ')) {
        const shared_string dialled = db_neighbours.normalize_phone_number
                                          ? db_neighbours.normalize_phone_number(domain, number)
                                          : number;
        scheduled_calls_add(due_ms, moderator, conf_kind_join, dialled, shared_string(schedule));
    }
}

// A stored time in UTC seconds; 0 when it does not read.
int64_t conf_seconds(const shared_string& text)
{
    const std::string digits(view_of(text));
    return std::strtoll(digits.c_str(), nullptr, 10);
}

} // namespace

shared_string soap_schedule_conference(const shared_string& content, const web_session& session)
{
    const conf_request r = conf_read(content);
    if (r.domain.empty() || r.extension.empty() || r.room.empty() || r.start_time.empty() || r.end_time.empty() ||
        r.participants.empty()) {
        soap_log_invalid(content);
        return conf_answer("ScheduleConferenceResponse", 0);
    }
    int32_t domain = 0;
    const int32_t moderator = conf_moderator(r, session, domain, false);
    if (moderator == 0)
        return conf_answer("ScheduleConferenceResponse", 0);
    const int32_t schedule = conference_create(shared_string(moderator), r.room, r.date, r.start_time, r.end_time,
                                               r.name, r.participants, r.numbers, r.record,
                                               shared_string("no_mod"), shared_string("no_change"), r.initiate);
    return conf_answer("ScheduleConferenceResponse", schedule);
}

shared_string soap_delete_conference(const shared_string& content, const web_session& session)
{
    const conf_request r = conf_read(content);
    if (r.id == 0 || r.extension.empty() || r.domain.empty()) {
        soap_log1(5, "Invalid SOAP message or wrong schedule id", shared_string(), content);
        return conf_answer("DeleteConferenceResponse", r.id);
    }
    int32_t domain = 0;
    const int32_t moderator = conf_moderator(r, session, domain, false);
    if (moderator == 0)
        return conf_answer("DeleteConferenceResponse", r.id);
    if (!tables::schedules.exists(r.id))
        soap_log2(5, "Schedule Conf: Could not find %s at domain %s", shared_string(r.id), r.domain);
    else if (tables::schedules.get(r.id, conf_col_moderator).to_int() == moderator)
        schedule_remove(r.id);
    return conf_answer("DeleteConferenceResponse", r.id);
}

shared_string soap_modify_conference(const shared_string& content, const web_session& session)
{
    const conf_request r = conf_read(content);
    if (r.id == 0 || r.extension.empty() || r.domain.empty()) {
        soap_log1(5, "Invalid SOAP message or wrong schedule id", shared_string(), content);
        return conf_answer("ModifyConferenceResponse", r.id);
    }
    int32_t domain = 0;
    const int32_t moderator = conf_moderator(r, session, domain, true);
    if (moderator == 0)
        return conf_answer("ModifyConferenceResponse", r.id);
    table& t = tables::schedules;
    if (!t.exists(r.id)) {
        soap_log2(5, "Schedule Conf: Could not find id %s in domain %s", shared_string(r.id), r.domain);
        return conf_answer("ModifyConferenceResponse", r.id);
    }
    if (t.get(r.id, conf_col_moderator).to_int() != moderator)
        return conf_answer("ModifyConferenceResponse", r.id);

    // Everything is checked before anything changes.
    const shared_string zone = accounts_neighbours.get_account_timezone
                                   ? accounts_neighbours.get_account_timezone(moderator)
                                   : shared_string();
    const int64_t old_start = conf_seconds(t.get(r.id, conf_col_start));
    const int64_t old_end = conf_seconds(t.get(r.id, conf_col_end));
    int64_t start = old_start, end = old_end;
    if (!r.start_time.empty())
        start = parse_conference_time(zone, r.date, r.start_time);
    if (!r.end_time.empty())
        end = parse_conference_time(zone, r.date, r.end_time);
    if (start == 0 || end == 0) {
        soap_log(5, shared_string("Setup conference: Time specification not okay"));
        return conf_answer("ModifyConferenceResponse", r.id);
    }
    int32_t room = 0;
    if (!r.room.empty()) {
        room = find_account(domain, r.room);
        if (room == 0 || !tables::users.get(room, shared_string("type")).equals("conferences")) {
            soap_log1(5, "Account %s is not a conference", r.room);
            return conf_answer("ModifyConferenceResponse", r.id);
        }
    }

    const bool times_changed = start != old_start || end != old_end;
    const bool dialled_before = t.get(r.id, conf_col_initiate).equals("true");
    bool removed = false;
    if (dialled_before && (times_changed || r.initiate.equals("false"))) {
        scheduled_calls_remove(t.get(r.id, conf_col_moderator).to_int(), conf_kind_join, r.id);
        removed = true;
    }
    if ((r.initiate.equals("true") && (!dialled_before || removed)) || (r.initiate.empty() && removed))
        conf_plan_calls(uint64_t(start) * 1000u, t.get(r.id, conf_col_moderator).to_int(), domain,
                        r.numbers.empty() ? t.get(r.id, conf_col_numbers) : r.numbers, r.id);

    if (!r.name.empty())
        t.set(r.id, conf_col_name, r.name, true, true);
    if (room > 0)
        t.set(r.id, shared_string("id"), shared_string(room), true, true);
    if (times_changed) {
        t.set(r.id, conf_col_start, shared_string(start), true, true);
        t.set(r.id, conf_col_end, shared_string(end), true, true);
    }
    if (!r.record.empty())
        t.set(r.id, shared_string("record"), r.record, true, true);
    if (!r.initiate.empty())
        t.set(r.id, conf_col_initiate, r.initiate, true, true);
    if (!r.participants.empty()) {
        t.set(r.id, shared_string("emails"), r.participants, true, true);
        conference_send_invitation(r.id);
    }
    return conf_answer("ModifyConferenceResponse", r.id);
}

} // namespace pbx
