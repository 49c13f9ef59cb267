#include "links/pms/uhll.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/audit_log.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "links/pms/pms.h"
#include "links/pms/pms_rooms.h"
#include "web/web_session.h"

namespace pbx {

int32_t uhll_transaction_counter = 0;

namespace {

// Field codes.
constexpr int32_t f_text_string = 1;
constexpr int32_t f_full_name = 8;
constexpr int32_t f_called_number = 25;
constexpr int32_t f_restriction_limit = 89;
constexpr int32_t f_account_number = 106;
constexpr int32_t f_generic_status = 144;
constexpr int32_t f_charge = 149;
constexpr int32_t f_language = 164;
constexpr int32_t f_new_station = 165;
constexpr int32_t f_new_room = 169;
constexpr int32_t f_station = 174;
constexpr int32_t f_room = 175;
constexpr int32_t f_inhibit = 177;
constexpr int32_t f_dmm = 178;
constexpr int32_t f_access_level = 183;
constexpr int32_t f_call_date = 196;
constexpr int32_t f_call_time = 197;
constexpr int32_t f_duration = 198;

constexpr int32_t originated_sequence = 9999;

const char* field_name(int32_t code)
{
    switch (code) {
    case 1: return "TextString";
    case 8: return "FullName";
    case 18: return "BusinessName";
    case 23: return "ZipCode";
    case 89: return "RestrictionLimit";
    case 106: return "AccountNumber";
    case 144: return "GenericStatus";
    case 163: return "GuestId";
    case 164: return "Language";
    case 165: return "NewstationNumber";
    case 166: return "VoiceDid";
    case 167: return "DataDid";
    case 168: return "Resync";
    case 169: return "NewRoomNumber";
    case 171: return "UnreadMessageCount";
    case 174: return "StationNumber";
    case 175: return "RoomNumber";
    case 177: return "Inhibit";
    case 178: return "Dmm";
    case 182: return "Password";
    case 183: return "AccessLevel";
    case 200: return "Rate";
    case 201: return "VendorSpecificField";
    default: return nullptr;
    }
}

std::string_view slice(std::string_view text, std::size_t from, std::size_t length)
{
    return from >= text.size() ? std::string_view() : text.substr(from, length);
}

std::string uhll_trimmed(std::string_view value)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    return std::string(value);
}

// The fields of a received body: the last value of each code, trimmed;
// codes in untrimmed keep their value as it came.
std::map<int32_t, std::string> read_fields(std::string_view body, std::initializer_list<int32_t> untrimmed = {})
{
    std::map<int32_t, std::string> out;
    while (!body.empty()) {
        int32_t code = 0;
        std::string_view value, rest;
        uhll_length_field(body, code, value, rest);
        bool keep = false;
        for (const int32_t u : untrimmed)
            keep = keep || u == code;
        out[code] = keep ? std::string(value) : uhll_trimmed(value);
        body = rest;
    }
    return out;
}

std::string field(const std::map<int32_t, std::string>& fields, int32_t code)
{
    const auto it = fields.find(code);
    return it == fields.end() ? std::string() : it->second;
}

// A field read as a number in 0..max; anything else counts as 0.
int32_t ranged(const std::map<int32_t, std::string>& fields, int32_t code, int32_t max)
{
    const int32_t v = uhll_number(field(fields, code));
    return v < 0 || v > max ? 0 : v;
}

void log_line(int32_t domain, int level, const std::string& text) { pms_log(domain, level, text); }

shared_string uhll_text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }

void station_check_in(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    const std::string station = field(f, f_station);
    pms_check_in_station(domain, field(f, f_full_name), station);
    pms_set_access_level(domain, station, field(f, f_access_level));
}

void station_check_out(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    pms_check_out_station(domain, field(f, f_station), field(f, f_room));
}

void room_move(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    log_line(domain, 6,
             "PMS: room_move. Name=" + field(f, f_full_name) + ", account=" + field(f, f_account_number) +
                 ", new station=" + field(f, f_new_station) + ", new room=" + field(f, f_new_room) +
                 ", old station=" + field(f, f_station) + ", old room=" + field(f, f_room));
    pms_move_guest(domain, field(f, f_room), field(f, f_new_room), field(f, f_full_name));
}

void dnd(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    const bool on = ranged(f, f_generic_status, 1) == 1;
    const std::string station = field(f, f_station);
    const char* value = on ? "true" : "false";
    log_line(domain, 6, "PMS: dnd " + std::string(value) + " on station " + station);
    set_account_setting(find_account(domain, uhll_text_of(station)), shared_string("dnd"), shared_string(value));
}

void directed_message(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    log_line(domain, 3, "PMS: Directed Message Text=" + field(f, f_text_string) + ", DMM=" + field(f, f_dmm));
}

void guest_check_in(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    log_line(domain, 3,
             "PMS: Checking in guest " + field(f, f_full_name) + " account=" + field(f, f_account_number) +
                 " to room " + field(f, f_room) + " station=" + field(f, f_station));
}

void guest_check_out(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    log_line(domain, 3,
             "PMS: Checking out guest " + field(f, f_full_name) + " from room " + field(f, f_room) +
                 " station=" + field(f, f_station));
}

void guest_swap(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    log_line(domain, 3,
             "PMS: swapped guest from room " + field(f, f_room) + " station=" + field(f, f_station) + " to room " +
                 field(f, f_new_room) + " station " + field(f, f_new_station));
}

void credit_limit(int32_t domain, std::string_view body)
{
    // The limit goes to the column as the PMS wrote it, blanks included.
    const auto f = read_fields(body, {f_restriction_limit});
    const std::string limit = field(f, f_restriction_limit);
    const std::string station = field(f, f_station);
    const bool inhibit = ranged(f, f_inhibit, 1) == 1;
    log_line(domain, 3,
             "PMS: station " + station + " has " + limit + " as credit limit, inhibit = " +
                 (inhibit ? "disallowed" : "allowed"));
    if (limit.empty())
        return;
    const int32_t account = find_account(domain, uhll_text_of(station));
    if (account == 0)
        return;
    web_session system;
    system.type = session_system_admin;
    add_audit_log(account, system, shared_string("Set credit with UHLL"));
    tables::users.set(account, shared_string("credit"), uhll_text_of(limit), true, false);
    tables::users.write_row(account, false);
}

void access_level(int32_t domain, std::string_view body)
{
    static const char* const names[] = {"All Allowed", "All Restricted", "Toll Restricted", "Local Only",
                                        "Internal Only"};
    const auto f = read_fields(body);
    const std::string station = field(f, f_station);
    log_line(domain, 3,
             "PMS: Access level " + std::string(names[ranged(f, f_access_level, 4)]) +
                 " has been set on extension " + station);
    // Stored as type 14 stores it: the field's text.
    pms_set_access_level(domain, station, field(f, f_access_level));
}

void language(int32_t domain, std::string_view body)
{
    // Code 4 is stored as the text it is logged with.
    static const char* const codes[] = {"en", "sp", "fr", "it", "jp", "de"};
    const auto f = read_fields(body);
    const std::string station = field(f, f_station);
    const char* code = codes[ranged(f, f_language, 5)];
    set_account_setting(find_account(domain, uhll_text_of(station)), shared_string("lang_audio"), shared_string(code));
    log_line(domain, 3, "PMS: station " + station + " is set to use language " + code);
}

void station_status(int32_t domain, std::string_view body)
{
    const auto f = read_fields(body);
    log_line(domain, 3,
             "PMS: station " + field(f, f_station) + " is set to " +
                 (ranged(f, f_generic_status, 1) == 1 ? "VIP" : "Not a VIP") + " status");
}

} // namespace

int32_t uhll_next_transaction()
{
    uhll_transaction_counter = uhll_transaction_counter >= 9999 ? 1 : uhll_transaction_counter + 1;
    return uhll_transaction_counter;
}

int32_t uhll_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < 1000000000)
            value = value * 10 + (text[i] - '0');
    return int32_t(negative ? -value : value);
}

std::string uhll_header(const pms_connection& link, int32_t type, int32_t transaction, int32_t sequence)
{
    std::string dmm(view_of(link.dmm));
    if (dmm.size() != 3) {
        log_line(link.domain, 8, "PMS: DMM should be three characters. DMM = " + dmm + ". Assigning 'zan'.");
        dmm = "zan";
    }
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%04d%04d", transaction, sequence);
    char head[16];
    std::snprintf(head, sizeof head, "%02d", type);
    return head + dmm + "00" + numbers;
}

std::string uhll_put_field(int32_t code, std::string_view value)
{
    const std::string clean = pms_clean_value(value, false);
    char head[32];
    std::snprintf(head, sizeof head, "%03d%03d", code, int(clean.size()));
    return head + clean;
}

void uhll_length_field(std::string_view fields, int32_t& code, std::string_view& value, std::string_view& rest)
{
    code = uhll_number(slice(fields, 0, 3));
    int32_t length = uhll_number(slice(fields, 3, 3));
    if (length < 0)
        length = 0;
    value = slice(fields, 6, std::size_t(length));
    rest = slice(fields, 6 + std::size_t(length), std::string_view::npos);
}

std::string uhll_fields(std::string_view fields)
{
    std::string out;
    while (fields.size() >= 6) {
        int32_t code = 0;
        std::string_view value, rest;
        uhll_length_field(fields, code, value, rest);
        const int32_t length = std::max(0, uhll_number(fields.substr(3, 3)));
        if (fields.size() < std::size_t(length) + 6)
            break;
        const char* name = field_name(code);
        out += ' ';
        out += name ? std::string(name) : std::to_string(code);
        out += '=';
        out += value;
        out += "\r\n";
        fields = rest;
    }
    return out;
}

unsigned char uhll_check_byte(std::string_view message)
{
    unsigned char check = 0x03;
    for (const char c : message)
        check ^= static_cast<unsigned char>(c);
    return check;
}

void uhll_send(pms_connection& link, const std::string& message)
{
    std::string framed;
    framed.reserve(message.size() + 3);
    framed += '\x02';
    framed += message;
    framed += '\x03';
    framed += char(uhll_check_byte(message));
    pms_send_frame(link, message, framed);
}

void uhll_receive(pms_connection& link, std::string_view message)
{
    const int32_t type = uhll_number(slice(message, 0, 2));
    if (type == 45 || type == 46)
        return;
    const int32_t transaction = uhll_number(slice(message, 7, 4));
    const int32_t sequence = uhll_number(slice(message, 11, 4));
    const std::string_view body = slice(message, 15, std::string_view::npos);
    const int32_t domain = link.domain;
    uhll_send(link, uhll_header(link, 45, transaction, sequence));
    log_line(domain, 8,
             "PMS: Receive Type=" + std::to_string(type) + " Transaction=" + std::to_string(transaction) +
                 " Sequence=" + std::to_string(sequence) + uhll_fields(body));
    switch (type) {
    case 14: station_check_in(domain, body); break;
    case 15: station_check_out(domain, body); break;
    case 18: room_move(domain, body); break;
    case 19: dnd(domain, body); break;
    case 47: directed_message(domain, body); break;
    case 48: guest_check_in(domain, body); break;
    case 49: guest_check_out(domain, body); break;
    case 52: guest_swap(domain, body); break;
    case 54: credit_limit(domain, body); break;
    case 60: access_level(domain, body); break;
    case 63: language(domain, body); break;
    case 64: station_status(domain, body); break;
    default: log_line(domain, 5, "PMS: Unknown message type " + std::to_string(type)); break;
    }
}

void uhll_post_call(pms_connection& link, const std::string& dialable, const std::string& charge,
                    const std::string& room, const std::string& date, const std::string& time, int32_t duration)
{
    std::string message = uhll_header(link, 67, uhll_next_transaction(), originated_sequence);
    message += uhll_put_field(f_called_number, dialable);
    if (!charge.empty())
        message += uhll_put_field(f_charge, charge);
    message += uhll_put_field(f_station, room);
    message += uhll_put_field(f_call_date, date);
    message += uhll_put_field(f_call_time, time);
    char length[32];
    std::snprintf(length, sizeof length, "%02d:%02d", duration / 60, duration % 60);
    message += uhll_put_field(f_duration, length);
    uhll_send(link, message);
}

void uhll_room_status(pms_connection& link, const std::string& room, const std::string& status)
{
    std::string message = uhll_header(link, 17, uhll_next_transaction(), originated_sequence);
    message += uhll_put_field(f_station, room);
    message += uhll_put_field(f_generic_status, status);
    uhll_send(link, message);
}

void uhll_dnd_status(pms_connection& link, const std::string& room, bool on)
{
    std::string message = uhll_header(link, 19, uhll_next_transaction(), originated_sequence);
    message += uhll_put_field(f_station, room);
    message += uhll_put_field(f_room, room);
    message += uhll_put_field(f_generic_status, on ? "1" : "0");
    uhll_send(link, message);
}

} // namespace pbx
