// Booked conferences: making a booking with its PINs and times, planning
// its dial-outs, following its status and deleting it.
//
// Booking PINs come from the kernel's generator, a digit per byte below
// 250 (so that every digit is equally likely), and no two bookings share
// a PIN: a booking's moderator PIN is the key of its room and the name of
// its recording.
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "apps/conference/conference.h"
#include "apps/flags/scheduled_calls.h"
#include "call/call_log.h"
#include "core/files.h"
#include "core/random.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/table.h"
#include "plat/clock.h"

namespace pbx {

namespace {

const shared_string sched_col_id("id");
const shared_string sched_col_type("type");
const shared_string sched_col_upin("upin");
const shared_string sched_col_mpin("mpin");
const shared_string sched_col_start("start");
const shared_string sched_col_end("end");
const shared_string sched_col_moderator("moderator");
const shared_string sched_col_numbers("numbers");
const shared_string sched_col_initiate("initiate_call");
const shared_string sched_col_status("status");
const shared_string sched_kind("conf_join");
const shared_string sched_trim(" \t\r\n");

constexpr int sched_pin_tries = 20;

// The leading decimal digits of the text as a number; 0 without digits.
int sched_leading_number(const shared_string& text)
{
    const shared_string t = text.trim_set(sched_trim);
    int value = 0;
    for (int i = 0; i < t.length() && t.at(i) >= '0' && t.at(i) <= '9' && value < 100000; ++i)
        value = value * 10 + (t.at(i) - '0');
    return value;
}

bool sched_ends_with_nocase(const shared_string& text, const char* suffix)
{
    const std::string_view t = view_of(text);
    const std::string_view s(suffix);
    return t.size() >= s.size() && equals_nocase(t.substr(t.size() - s.size()), s);
}

// The conferences row of the room account; 0 when none.
int32_t sched_room_row(int32_t room_account) { return tables::users.get(room_account, sched_col_id).to_int(); }

// Plans the dial-out of each number of the list for the booking.
void sched_plan_numbers(uint64_t due_ms, int32_t moderator, int32_t domain, const shared_string& numbers,
                        int32_t booking)
{
    for (const shared_string& word : split_words(numbers, ' ')) {
        const shared_string number = word.trim_set(sched_trim);
        if (number.empty())
            continue;
        scheduled_calls_add(due_ms, moderator, sched_kind, db_neighbours.normalize_phone_number(domain, number),
                            shared_string(booking));
    }
}

bool sched_pin_in_use(const shared_string& pin)
{
    return tables::schedules.find(sched_col_upin, pin) != 0 || tables::schedules.find(sched_col_mpin, pin) != 0;
}

// A PIN of the digits that no booking and not the other PIN uses; empty
// after twenty collisions.
shared_string sched_pin_avoiding(int32_t digits, const shared_string& avoid)
{
    for (int attempt = 0; attempt < sched_pin_tries; ++attempt) {
        std::string pin;
        while (int32_t(pin.size()) < digits) {
            const shared_string bytes = random_bytes(digits);
            for (int i = 0; i < bytes.length() && int32_t(pin.size()) < digits; ++i) {
                const unsigned char b = static_cast<unsigned char>(bytes.at(i));
                if (b < 250)
                    pin += char('0' + b % 10);
            }
        }
        const shared_string candidate(pin.data(), int(pin.size()));
        if (!candidate.equals(avoid) && !sched_pin_in_use(candidate))
            return candidate;
    }
    return shared_string();
}

} // namespace

shared_string conference_recording_name(const shared_string& pin)
{
    shared_string name("recordings/conference");
    name.append(pin);
    name.append(".wav");
    return name;
}

shared_string schedule_new_pin(int32_t digits, int32_t) { return sched_pin_avoiding(digits, shared_string()); }

uint32_t parse_conference_time(const shared_string& zone, const shared_string& date_text, const shared_string& time_text)
{
    const std::string zone_name(view_of(zone));
    shared_string date = date_text;
    plat::broken_time today;
    accounts_neighbours.get_localtime3(time_ms::now().seconds(), zone_name.c_str(), today);
    if (date.empty()) {
        const std::string made =
            std::to_string(today.month) + "/" + std::to_string(today.day) + "/" + std::to_string(today.year);
        date = shared_string(made.c_str());
    }
    if (date.empty() || time_text.empty()) {
        log_call_line(0, log_category_app, 5, "Invalid time %s %s", date_text, time_text);
        return 0;
    }
    const string_vector date_fields = split(date, '/');
    plat::broken_time local;
    local.year = date_fields.size() > 2 ? sched_leading_number(date_fields[2]) : 0;
    if (local.year == 0)
        local.year = today.year;
    else if (local.year < 100)
        local.year += 2000;
    if (date_fields.size() > 1) {
        local.month = sched_leading_number(date_fields[0]);
        local.day = sched_leading_number(date_fields[1]);
    }
    const string_vector time_fields = split(time_text, ':');
    local.hour = sched_leading_number(time_fields[0]);
    local.minute = time_fields.size() > 1 ? sched_leading_number(time_fields[1]) : 0;
    local.second = time_fields.size() > 2 ? sched_leading_number(time_fields[2]) : 0;
    // The twelve-hour clock: PM adds 12 to the hours 1 to 11, 12 AM is the
    // hour 0.
    const shared_string clock = time_text.trim_set(sched_trim);
    if (sched_ends_with_nocase(clock, "PM") || sched_ends_with_nocase(clock, "P")) {
        if (local.hour >= 1 && local.hour <= 11)
            local.hour += 12;
    } else if (sched_ends_with_nocase(clock, "AM") || sched_ends_with_nocase(clock, "A")) {
        if (local.hour == 12)
            local.hour = 0;
    }
    return accounts_neighbours.get_time(zone_name.c_str(), local);
}

int32_t scheduled_pin_length(const shared_string& length)
{
    const int32_t digits = length.to_int();
    return digits < 4 ? 6 : digits;
}

int32_t conference_create(const shared_string& moderator_text, const shared_string& room_name,
                          const shared_string& date, const shared_string& start_time, const shared_string& end_time,
                          const shared_string& name, const shared_string& emails, const shared_string& numbers,
                          const shared_string& record, const shared_string& mod_enter, const shared_string& mod_exit,
                          const shared_string& initiate_call)
{
    const int32_t moderator = moderator_text.to_int();
    const int32_t domain = moderator == 0 ? 0 : account_domain(moderator);
    if (moderator == 0) {
        log_call_line(domain, log_category_app, 5, "Creating conference: User not found");
        return 0;
    }
    const int32_t room = find_account(domain, room_name);
    if (room == 0) {
        log_call_line(domain, log_category_app, 5, "Conference room %s not found", room_name);
        return 0;
    }
    if (!tables::users.get(room, sched_col_type).equals("conferences")) {
        log_call_line(domain, log_category_app, 5, "Account %s is not a conference", room_name);
        return 0;
    }
    const int32_t room_row = sched_room_row(room);
    const int32_t length = scheduled_pin_length(tables::conferences.get(room_row, shared_string("length")));

    const shared_string zone = accounts_neighbours.get_account_timezone(moderator);
    const uint32_t start = parse_conference_time(zone, date, start_time);
    const uint32_t end = parse_conference_time(zone, date, end_time);
    if (start == 0 || end == 0) {
        log_call_line(domain, log_category_app, 5, "Setup conference: Time specification not okay");
        return 0;
    }
    const shared_string mpin = sched_pin_avoiding(length, shared_string());
    const shared_string upin = mpin.empty() ? shared_string() : sched_pin_avoiding(length, mpin);
    if (upin.empty()) {
        log_call_line(domain, log_category_app, 5, "Setup conference: No unused PIN found");
        return 0;
    }

    table& t = tables::schedules;
    const int32_t booking = t.create(false);
    const std::pair<const char*, shared_string> values[] = {
        {"id", shared_string(room)},
        {"name", name},
        {"upin", upin},
        {"mpin", mpin},
        {"start", shared_string(int64_t(start))},
        {"end", shared_string(int64_t(end))},
        {"moderator", shared_string(moderator)},
        {"emails", emails},
        {"numbers", numbers},
        {"record", record},
        {"mod_enter", mod_enter},
        {"mod_exit", mod_exit},
        {"initiate_call", initiate_call},
        {"status", shared_string("pending")},
    };
    for (const auto& [column, value] : values)
        t.set(booking, shared_string(column), value, false, false);
    t.write_row(booking, false);

    conference_send_invitation(booking);

    if (initiate_call.equals("true") && !start_time.empty() &&
        !tables::conferences.get(room_row, sched_col_type).equals("call"))
        sched_plan_numbers(uint64_t(start) * 1000u, moderator, domain, numbers, booking);
    return booking;
}

void schedule_restore()
{
    for (const int32_t booking : tables::schedules.list(sched_col_initiate, shared_string("true"))) {
        const table& t = tables::schedules;
        const int32_t room = t.get(booking, sched_col_id).to_int();
        if (tables::conferences.get(sched_room_row(room), sched_col_type).equals("call"))
            continue;
        const int32_t moderator = t.get(booking, sched_col_moderator).to_int();
        sched_plan_numbers(time_ms::parse(t.get(booking, sched_col_start)).value, moderator,
                           moderator == 0 ? 0 : account_domain(moderator), t.get(booking, sched_col_numbers), booking);
    }
}

void schedule_check_at(int64_t now)
{
    table& t = tables::schedules;
    for (const int32_t booking : t.list_all()) {
        const shared_string start_text = t.get(booking, sched_col_start);
        const shared_string end_text = t.get(booking, sched_col_end);
        if (start_text.empty() || end_text.empty())
            continue;
        const int64_t start = int64_t(time_ms::parse(start_text).value / 1000u);
        const int64_t end = int64_t(time_ms::parse(end_text).value / 1000u);
        const char* status = nullptr;
        if (start < now && now < end)
            status = "underway";
        else if (end < now)
            status = "expired";
        if (status != nullptr && !t.get(booking, sched_col_status).equals(status))
            t.set(booking, sched_col_status, shared_string(status), true, false);
    }
}

void schedule_check() { schedule_check_at(int64_t(time_ms::now().seconds())); }

void schedule_remove(int32_t booking)
{
    table& t = tables::schedules;
    if (!t.exists(booking))
        return;
    const shared_string mpin = t.get(booking, sched_col_mpin);
    if (!mpin.empty())
        remove_file(conference_recording_name(mpin), true);
    if (t.get(booking, sched_col_initiate).equals("true"))
        scheduled_calls_remove(t.get(booking, sched_col_moderator).to_int(), sched_kind, booking);
    t.remove(booking);
}

} // namespace pbx
