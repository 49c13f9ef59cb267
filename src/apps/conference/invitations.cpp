// The meeting requests of a booking (iCalendar, method REQUEST), its
// download (method PUBLISH), and the list of a room's callers mailed to a
// moderator.
//
// Invitee addresses go into SMTP commands: each must be a valid address
// without control characters or blanks, else the invitee is skipped.
// Calendar texts are escaped as RFC 5545 TEXT values and folded at 75
// octets with a single blank, which readers take out again.
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/common/call_app.h"
#include "apps/conference/conference.h"
#include "apps/messaging/notices.h"
#include "call/call_log.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/rule_sets.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/send_email.h"
#include "mail/templates/template_expansion.h"
#include "plat/clock.h"
#include "web/text_encoding.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

// Turns a stored booking into calendar text, and a room's calls into a mailed table. Both calendar
// paths read the booking into one structure, let a mail template supply the summary, description
// and location, and pass the result to a common writer that escapes and folds it. The request path
// first settles the whole list of recipients, because each mail names all of them, and then
// expands the template once per recipient with the PIN and language meant for that person. The
// download path has no recipients and gives the participant PIN.
const shared_string invite_trim(" \t\r\n");
const shared_string invite_col_id("id");
const shared_string invite_col_name("name");

std::string invite_std(const shared_string& s) { return std::string(view_of(s)); }
shared_string invite_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Pads to two digits: 7 becomes "07", 12 stays "12".
std::string invite_two(int value)
{
    std::string out = std::to_string(value);
    return out.size() < 2 ? "0" + out : out;
}

// The UTC seconds text in the zone as "YYYY" "MM" "DD" "hh" "mm" "ss".
bool invite_breakdown(const shared_string& seconds, const char* zone, plat::broken_time& t)
{
    // The parsed time counts milliseconds, so 1700000000000 is divided back to 1700000000. The
    // 32-bit seconds reach into the year 2106.
    return accounts_neighbours.get_localtime3(uint32_t(time_ms::parse(seconds).value / 1000u), zone, t);
}

// One content line, folded at 75 octets (never inside a UTF-8 sequence),
// with CR LF at the end.
void invite_line(std::string& out, const std::string& line)
{
    size_t at = 0;
    // The first piece may have 75 octets and later ones 74, since the blank in front of them
    // counts too: 200 octets become 75, 74 and 51.
    size_t room = 75;
    while (line.size() - at > room) {
        size_t cut = at + room;
        // Octets of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the
        // character's first octet. If a three-octet character starts at index 74, the cut goes
        // from 75 to 74. Stopping at at + 1 makes each round take at least one octet, even from
        // invalid text, so the loop ends.
        while (cut > at + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line, at, cut - at);
        out += "\r\n ";
        at = cut;
        room = 74;
    }
    out.append(line, at, std::string::npos);
    out += "\r\n";
}

// The RFC 5545 TEXT form: backslash, semicolon and comma escaped, line
// breaks as "\n" and "\r".
std::string invite_escape(const shared_string& text)
{
    // A raw line break would end the content line and let the rest of the text pass as a property
    // of its own. The single pass over the input keeps the added backslashes from being escaped
    // again: "a,b;c" becomes "a\,b\;c".
    std::string out;
    for (const char c : view_of(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ';': out += "\\;"; break;
        case ',': out += "\\,"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The value of the template line "NAME: value" (name compared ignoring
// case); empty when there is none.
shared_string invite_template_value(const shared_string& expanded, const char* name)
{
    // The first line with the name wins, and a value cannot run over several lines. Trimming also
    // takes off the CR of a CR LF line end.
    for (const shared_string& line : split(expanded, '\n')) {
        const int colon = line.find(":");
        if (colon < 0)
            continue;
        // Only the first colon separates, so "SUMMARY: Call at 10:30" gives "Call at 10:30".
        if (equals_nocase(view_of(line.left(colon).trim_set(invite_trim)), name))
            return line.substr_from(colon + 1).trim_set(invite_trim);
    }
    return shared_string();
}

// An address fit for the SMTP envelope: valid, without control characters
// or blanks; empty otherwise.
shared_string invite_usable_address(const shared_string& text)
{
    // Tests the whole text before it is parsed, display name included. Blanks are allowed here
    // because "Name <user@host>" has one. The cast matters where char is signed: UTF-8 octets
    // would be negative and fail as control characters.
    for (const char c : view_of(text))
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return shared_string();
    shared_string name;
    shared_string address;
    if (!parse_email_address(text, name, address) || address.empty())
        return shared_string();
    // The address alone is tested more strictly, as a blank in it would split the SMTP command.
    for (const char c : view_of(address))
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return shared_string();
    return address;
}

// The first address of the account's `email_address`, usable; empty
// otherwise.
shared_string invite_account_address(int32_t account)
{
    const shared_string list = get_account_setting(account, shared_string("email_address"));
    // Only the first entry of the list is tried. If it is unusable the result is empty, even when
    // a later one would do.
    return invite_usable_address(list.field(0, ';').trim_set(invite_trim));
}

// What the calendar text of a booking is made of.
struct invite_event {
    shared_string method;
    shared_string organizer;
    std::string attendees;
    shared_string start, end, stamp;
    shared_string summary, description, location;
    shared_string uid;
};

// Writes the lines in a fixed nesting: the alarm lies inside the event and the event inside the
// calendar, so the order of the calls matters. The free texts are escaped here and must arrive
// unescaped.
shared_string invite_calendar(const invite_event& e)
{
    std::string out;
    invite_line(out, "BEGIN:VCALENDAR");
    invite_line(out, "VERSION:2.0");
    invite_line(out, "METHOD:" + invite_std(e.method));
    invite_line(out, "PRODID:-//PBX/66.0//EN");
    invite_line(out, "BEGIN:VEVENT");
    if (e.method.equals("REQUEST")) {
        if (!e.organizer.empty())
            invite_line(out, "ORGANIZER:MAILTO:" + invite_std(e.organizer));
        // Appended as they are: invite_line has already folded and ended these lines, and a second
        // pass would fold them wrongly.
        out += e.attendees;
    }
    invite_line(out, "DTSTART:" + invite_std(e.start));
    invite_line(out, "DTEND:" + invite_std(e.end));
    invite_line(out, "DTSTAMP:" + invite_std(e.stamp));
    invite_line(out, "SUMMARY:" + invite_escape(e.summary));
    invite_line(out, "DESCRIPTION:" + invite_escape(e.description));
    invite_line(out, "LOCATION:" + invite_escape(e.location));
    invite_line(out, "UID:" + invite_std(e.uid));
    // The alarm is set to 15 minutes before the start.
    for (const char* line : {"STATUS:CONFIRMED", "SEQUENCE:1", "TRANSP:OPAQUE", "CLASS:PUBLIC", "PRIORITY:5",
                             "BEGIN:VALARM", "TRIGGER:-PT15M", "ACTION:DISPLAY", "DESCRIPTION:Reminder", "END:VALARM",
                             "END:VEVENT", "END:VCALENDAR"})
        invite_line(out, line);
    return invite_text(out);
}

// Hashes "domain:number:pin", so the same three values give the same UID each time and no UID has
// to be stored. A change to one of them gives a new UID, which a calendar takes for another event.
shared_string invite_uid(int32_t domain, const shared_string& number, const shared_string& mpin)
{
    shared_string key = domain_name(domain);
    key.append(":");
    key.append(number);
    key.append(":");
    key.append(mpin);
    return md5_hex(key).to_upper();
}

void invite_set(template_variables& v, const char* name, const shared_string& value) { v[shared_string(name)] = value; }

// The booking's fields the texts use.
struct invite_booking {
    int32_t room = 0;
    int32_t room_row = 0;
    int32_t moderator = 0;
    int32_t domain = 0;
    shared_string name, upin, mpin, start, end, emails;
};

invite_booking invite_read(int32_t schedule)
{
    const table& t = tables::schedules;
    invite_booking b;
    b.room = t.get(schedule, invite_col_id).to_int();
    b.room_row = tables::users.get(b.room, invite_col_id).to_int();
    b.moderator = t.get(schedule, shared_string("moderator")).to_int();
    // The domain is the moderator's, not the room's. Without a moderator it stays 0, and both
    // callers give up in that case.
    b.domain = b.moderator == 0 ? 0 : account_domain(b.moderator);
    b.name = t.get(schedule, invite_col_name);
    b.upin = t.get(schedule, shared_string("upin"));
    b.mpin = t.get(schedule, shared_string("mpin"));
    b.start = t.get(schedule, shared_string("start"));
    b.end = t.get(schedule, shared_string("end"));
    b.emails = t.get(schedule, shared_string("emails"));
    return b;
}

} // namespace

// For example "1700000000" gives "20231114T221320Z". The closing Z means UTC, which is why the
// time is broken down in GMT. Empty when the breakdown fails.
shared_string conference_ics_time(const shared_string& utc_seconds)
{
    plat::broken_time t;
    if (!invite_breakdown(utc_seconds, "GMT", t))
        return shared_string();
    return invite_text(std::to_string(t.year) + invite_two(t.month) + invite_two(t.day) + "T" + invite_two(t.hour) +
                       invite_two(t.minute) + invite_two(t.second) + "Z");
}

shared_string ics_escape_text(const shared_string& text)
{
    std::string folded;
    invite_line(folded, invite_escape(text));
    // Takes off the closing CR LF. invite_line adds it even to an empty text, so there are always
    // two octets to remove.
    folded.resize(folded.size() - 2);
    return invite_text(folded);
}

// Works in two rounds: the first turns the invitees into addresses and languages, the second
// writes one mail for each. An invitee without a usable address is logged and skipped and does not
// stop the others.
void conference_send_invitation(int32_t schedule)
{
    const invite_booking b = invite_read(schedule);
    std::vector<shared_string> invitees;
    for (const shared_string& entry : split_words(b.emails, ';')) {
        const shared_string trimmed = entry.trim_set(invite_trim);
        if (!trimmed.empty())
            invitees.push_back(trimmed);
    }
    // A booking without invitees or without both times is passed over silently; a missing
    // moderator below is logged.
    if (invitees.empty() || b.start.empty() || b.end.empty())
        return;
    if (b.moderator == 0) {
        log_call_line(b.domain, log_category_app, 5, "Cannot send conference invitation because there is no moderator");
        return;
    }
    invite_event e;
    e.method = shared_string("REQUEST");
    e.organizer = invite_account_address(b.moderator);
    e.start = conference_ics_time(b.start);
    e.end = conference_ics_time(b.end);
    e.stamp = conference_ics_time(shared_string(int64_t(time_ms::now().seconds())));
    // The number to dial: the room's ANI, or its account name if that is empty.
    shared_string number = account_ani(b.room);
    if (number.empty())
        number = account_name(b.room);
    const shared_string room_name = tables::conferences.get(b.room_row, invite_col_name);
    shared_string room_language = tables::conferences.get(b.room_row, shared_string("language"));
    if (room_language.empty())
        room_language = get_domain_web_language(b.domain);
    e.uid = invite_uid(b.domain, number, b.mpin);

    // Who gets a mail, at which address and in which language.
    struct invitee {
        shared_string address;
        shared_string language;
    };
    std::vector<invitee> mailed;
    for (const shared_string& entry : invitees) {
        // An entry is first taken as an account of the domain, whose own address and language are
        // then used. Only if there is no such account can it be an address itself.
        const int32_t account = find_account(b.domain, entry);
        if (account != 0) {
            const shared_string address = invite_account_address(account);
            if (address.empty()) {
                log_call_line(b.domain, log_category_email, 5,
                              "%s does not have a valid email address. Not sending the conf invitation", entry);
                continue;
            }
            mailed.push_back({address, get_account_web_language(account)});
            continue;
        }
        // The position must be above 0, so that something stands before the at sign; "@host" is
        // refused. Such a guest gets the room's language.
        const shared_string address = entry.find("@") > 0 ? invite_usable_address(entry) : shared_string();
        if (address.empty()) {
            log_call_line(b.domain, log_category_email, 5,
                          "%s is neither a user nor a valid email address. Not sending the conf invitation", entry);
            continue;
        }
        mailed.push_back({address, room_language});
    }
    // Finished before the first mail goes out, since each copy lists every recipient. The
    // moderator is recognised by the organizer address.
    for (const invitee& i : mailed)
        invite_line(e.attendees, (i.address.equals(e.organizer) ? "ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:"
                                                                 : "ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:") +
                                     invite_std(i.address));

    shared_string modified;
    const shared_string templ =
        web_pages::get_file(shared_string("email_conference.txt"), modified, b.domain, b.moderator);
    for (const invitee& i : mailed) {
        // Decides which PIN the mail carries: only the copy to the organizer's address has the
        // moderator PIN. If the moderator has no usable address the organizer is empty and matches
        // nobody, so all get the participant PIN.
        const bool chair = i.address.equals(e.organizer);
        template_variables v;
        invite_set(v, "name", b.name);
        invite_set(v, "room", room_name);
        invite_set(v, "number", number);
        invite_set(v, "pin", chair ? b.mpin : b.upin);
        invite_set(v, "role", shared_string(chair ? "moderator" : "user"));
        invite_set(v, "lang", i.language);
        invite_set(v, "narrow", shared_string("true"));
        notice_email_source(b.domain, v);
        mail_header_list headers;
        // Expanded anew for each recipient, because PIN, role and language differ.
        const shared_string expanded =
            expand_template(templ, b.domain, v, shared_string("email_conference.txt"), headers);
        // A copy, so that the texts of one recipient, with their PIN, do not reach the next mail.
        // The attendees, times and UID are common to all.
        invite_event mine = e;
        mine.summary = invite_template_value(expanded, "SUMMARY");
        mine.description = invite_template_value(expanded, "DESCRIPTION");
        mine.location = invite_template_value(expanded, "LOCATION");
        // The method in the header has to be the one in the calendar text, as mail programs use it
        // to recognise a meeting request.
        header_list_set(shared_string("Content-Type"), shared_string("text/calendar; method=REQUEST; charset=\"utf-8\""),
                        headers, true);
        // The calendar text may hold UTF-8 octets, which are sent unencoded.
        header_list_set(shared_string("Content-Transfer-Encoding"), shared_string("8bit"), headers, true);
        header_list_set(shared_string("Subject"), notice_header_value(invite_template_value(expanded, "SUBJECT")),
                        headers, true);
        send_email_to_address(b.domain, i.address, invite_calendar(mine), headers);
    }
}

// Makes the text without mailing anything. It has the same conditions as the mailed request, a
// moderator and both times, but does not need invitees.
shared_string conference_invitation_ics(int32_t schedule)
{
    const invite_booking b = invite_read(schedule);
    if (b.start.empty() || b.end.empty())
        return shared_string();
    if (b.moderator == 0) {
        log_call_line(b.domain, log_category_app, 5, "Cannot send conference invitation because there is no moderator");
        return shared_string();
    }
    shared_string number;
    shared_string display;
    // The number comes from the domain's rule set; if that fails or gives an empty number, the
    // room's account name stands in.
    if (!apply_rule_set(b.domain, b.room, 0, 0, false, false, shared_string(), number, display) || number.empty())
        number = account_name(b.room);
    template_variables v;
    invite_set(v, "name", b.name);
    invite_set(v, "room", tables::conferences.get(b.room_row, invite_col_name));
    invite_set(v, "number", number);
    // The text is not made for a particular person, so it carries the participant PIN and never
    // the moderator's.
    invite_set(v, "pin", b.upin);
    invite_set(v, "role", shared_string("user"));
    notice_email_source(b.domain, v);
    shared_string modified;
    mail_header_list headers;
    const shared_string expanded =
        expand_template(web_pages::get_file(shared_string("email_conference.txt"), modified, b.domain, b.moderator),
                        b.domain, v, shared_string("email_conference.txt"), headers);
    invite_event e;
    e.method = shared_string("PUBLISH");
    e.start = conference_ics_time(b.start);
    e.end = conference_ics_time(b.end);
    e.stamp = conference_ics_time(shared_string(int64_t(time_ms::now().seconds())));
    e.summary = invite_template_value(expanded, "SUMMARY");
    e.description = invite_template_value(expanded, "DESCRIPTION");
    e.location = invite_template_value(expanded, "LOCATION");
    e.uid = invite_uid(b.domain, number, b.mpin);
    return invite_calendar(e);
}

// Builds one table row for each call object of the room and sends the page to the recipient's
// account. Without an email address it returns before any work is done.
void conference_statistics_email(const conference& call, int32_t recipient)
{
    if (get_account_setting(recipient, shared_string("email_address")).empty())
        return;
    const int32_t domain = account_domain(recipient);
    // The entry times are shown in the recipient's time zone, not in that of the room or the
    // callers.
    const std::string zone = invite_std(accounts_neighbours.get_account_timezone(recipient));
    std::string rows;
    for (const int32_t row : tables::cobjs.list(shared_string("iu"), shared_string(call.account))) {
        // The list holds all calls of the account, and a scheduled room can have several bookings
        // under one account. The room key narrows it down to the caller's own conversation.
        if (!tables::cobjs.get(row, shared_string("i4")).equals(call.room))
            continue;
        plat::broken_time t;
        invite_breakdown(tables::cobjs.get(row, shared_string("i5")), zone.c_str(), t);
        const std::string when = std::to_string(t.year) + "/" + invite_two(t.month) + "/" + invite_two(t.day) + " " +
                                 invite_two(t.hour) + ":" + invite_two(t.minute) + ":" + invite_two(t.second);
        // The caller's number comes from the call's signalling and goes into an HTML page, so it
        // is escaped before it joins the markup.
        const shared_string who = html_escape(notice_number_of(tables::cobjs.get(row, shared_string("from"))));
        rows += "<tr><td>" + when + "</td><td>" + invite_std(who) + "</td>\r\n";
    }
    template_variables v;
    invite_set(v, "conference", account_name(call.account));
    // These are finished HTML rows, not plain text, which is why the escaping had to happen row by
    // row above.
    invite_set(v, "participants", invite_text(rows));
    invite_set(v, "user", shared_string(recipient));
    invite_set(v, "lang", get_account_web_language(recipient));
    invite_set(v, "narrow", shared_string("true"));
    notice_email_source(domain, v);
    shared_string modified;
    mail_header_list headers;
    const notice_text text = notice_expand(
        web_pages::get_file(shared_string("email_confstat.htm"), modified, domain, recipient), domain, v,
        "email_confstat.htm", headers);
    // The subject comes from the expanded template, so the headers can only be completed after the
    // expansion.
    notice_html_headers(headers, text.subject);
    notice_clean_headers(headers);
    send_email_to_user(recipient, text.body, headers);
}

} // namespace pbx
