// The import of the items of one Sync answer: contacts into the account's
// personal address book, calendar items the account organised in a "PBX"
// location into conference schedules. Field values arrive escaped from the
// decoder and are read back unescaped. An empty e-mail address never
// matches an account.
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/address_book.h"
#include "accounts/neighbours.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "core/xml_element.h"
#include "mail/groupware/activesync.h"
#include "mail/groupware/groupware_neighbours.h"

namespace pbx {

namespace {

std::string asi_str(const shared_string& s) { return std::string(s.data(), size_t(s.length())); }
shared_string asi_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// The fields of every command of the text, one map per command.
template <typename F> void asi_each_item(const shared_string& commands, F&& f)
{
    shared_string rest = commands;
    while (!rest.empty()) {
        shared_string kind, command;
        activesync_split_element(activesync_take_element(rest), kind, command);
        if (kind.empty())
            continue;
        const auto parts = activesync_children(command);
        const auto data = parts.find("ApplicationData");
        f(activesync_children(data == parts.end() ? shared_string() : data->second));
    }
}

shared_string asi_field(const std::map<std::string, shared_string>& fields, const char* name)
{
    const auto it = fields.find(name);
    return it == fields.end() ? shared_string() : xml_unescape(it->second);
}

bool asi_is_decimal(const shared_string& text)
{
    if (text.empty())
        return false;
    for (int k = 0; k < text.length(); ++k)
        if (text.at(k) < '0' || text.at(k) > '9')
            return false;
    return true;
}

shared_string asi_email(int32_t account) { return get_account_setting(account, shared_string("email_address")); }

// The extensions of the domain whose e-mail address is the person's, as
// "name;" each.
void asi_add_person(const shared_string& domain, const shared_string& email, std::string& out)
{
    if (email.empty())
        return;
    const resultset accounts = search_users(shared_string("domain"), domain, shared_string("type"),
                                            shared_string("extensions"));
    for (const int32_t account : accounts) {
        if (!asi_email(account).equals(email))
            continue;
        if (!out.empty())
            out += ' ';
        out += asi_str(account_name(account)) + ";";
    }
}

// "year month day hour:minute:second weekday" of the zone.
void asi_local_parts(uint32_t utc, const shared_string& zone, shared_string& date, shared_string& time)
{
    const shared_string local = accounts_neighbours.format_local_time_numeric(utc, zone);
    const shared_string clock = local.field(3, ' ');
    date = asi_text(asi_str(local.field(1, ' ')) + "/" + asi_str(local.field(2, ' ')) + "/" +
                    asi_str(local.field(0, ' ')));
    time = asi_text(asi_str(clock.field(0, ':')) + ":" + asi_str(clock.field(1, ':')));
}

} // namespace

void activesync::add_contact(const shared_string& commands)
{
    asi_each_item(commands, [this](const std::map<std::string, shared_string>& fields) {
        const shared_string first = asi_field(fields, "FirstName");
        const shared_string last = asi_field(fields, "LastName");
        if (first.empty() && last.empty())
            return;
        store_synced_contact(domain_id, account_id, first, last, asi_field(fields, "BusinessPhoneNumber"),
                             asi_field(fields, "MobilePhoneNumber"));
    });
}

void activesync::add_calendar_item(const shared_string& commands)
{
    asi_each_item(commands, [this](const std::map<std::string, shared_string>& fields) {
        const shared_string location = asi_field(fields, "Location");
        if (!location.field(0, ' ').equals("PBX"))
            return;
        const shared_string organizer_email = asi_field(fields, "OrganizerEmail");
        const shared_string own = asi_email(account_id.to_int());
        if (own.empty() || !own.equals(organizer_email))
            return;
        const shared_string initiate = location.field(1, ' ').equals("AUTOCALL") ? "true" : "false";
        const shared_string name = asi_text(asi_str(asi_field(fields, "Subject")) + " (Synched)");

        std::string participants;
        asi_add_person(domain_id, organizer_email, participants);
        const auto attendees = fields.find("Attendees");
        shared_string rest = attendees == fields.end() ? shared_string() : attendees->second;
        while (!rest.empty()) {
            shared_string kind, person;
            activesync_split_element(activesync_take_element(rest), kind, person);
            if (!kind.empty())
                asi_add_person(domain_id, asi_field(activesync_children(person), "Email"), participants);
        }

        // yyyymmddThhmmssZ; the end takes the start's date.
        const shared_string start_text = asi_field(fields, "StartTime");
        const shared_string day = start_text.field(0, 'T');
        const shared_string start_clock = start_text.field(1, 'T');
        const shared_string end_clock = asi_field(fields, "EndTime").field(1, 'T');
        plat::broken_time start{}, end{};
        start.year = day.substr(0, 4).to_int();
        start.month = day.substr(4, 2).to_int();
        start.day = day.substr(6, 2).to_int();
        start.hour = start_clock.substr(0, 2).to_int();
        start.minute = start_clock.substr(2, 2).to_int();
        end = start;
        end.hour = end_clock.substr(0, 2).to_int();
        end.minute = end_clock.substr(2, 2).to_int();
        const uint32_t start_utc = accounts_neighbours.get_time("", start);
        const uint32_t end_utc = accounts_neighbours.get_time("", end);

        const shared_string zone = db_neighbours.get_domain_timezone(domain_id.to_int());
        shared_string date, start_time, end_date, end_time;
        asi_local_parts(start_utc, zone, date, start_time);
        asi_local_parts(end_utc, zone, end_date, end_time);

        if (!asi_is_decimal(room) || start_time.empty() || participants.empty())
            return;
        schedule_conference(account_id, room, date, start_time, end_time, name, asi_text(participants), initiate);
    });
}

void activesync::schedule_conference(const shared_string& moderator, const shared_string& room_name,
                                     const shared_string& date, const shared_string& start_time,
                                     const shared_string& end_time, const shared_string& name,
                                     const shared_string& participants, const shared_string& initiate_call)
{
    const resultset schedules = tables::schedules.list(shared_string("moderator"), moderator);
    if (name.field(0, ' ').equals("Canceled:")) {
        const shared_string target = name.rest(1, ' ');
        for (const int32_t id : schedules)
            if (tables::schedules.get(id, shared_string("name")).equals(target))
                tables::schedules.remove(id);
        return;
    }
    const int32_t moderator_id = moderator.to_int();
    const int32_t room_id = find_account(account_domain(moderator_id), room_name);
    const shared_string zone = accounts_neighbours.get_account_timezone(moderator_id);
    const int64_t start = groupware_neighbours.parse_conference_time(date, start_time, zone);
    const int64_t end = groupware_neighbours.parse_conference_time(date, end_time, zone);
    const std::string room_text = std::to_string(room_id), start_text = std::to_string(start),
                      end_text = std::to_string(end);
    for (const int32_t id : schedules) {
        const auto column = [id](const char* c) { return asi_str(tables::schedules.get(id, shared_string(c))); };
        if (column("id") == room_text && column("name") == asi_str(name) && column("start") == start_text &&
            column("end") == end_text)
            return;
    }
    groupware_conference c;
    c.moderator = moderator;
    c.room = room_name;
    c.date = date;
    c.start_time = start_time;
    c.end_time = end_time;
    c.name = name;
    c.emails = participants;
    c.record = "false";
    c.mod_enter = "no_mod";
    c.mod_exit = "no_change";
    c.initiate_call = initiate_call;
    groupware_neighbours.conference_create(c);
}

} // namespace pbx
