#include "links/pms/pms_records.h"

#include <algorithm>
#include <cstdio>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "links/pms/pms.h"
#include "links/pms/pms_rooms.h"

namespace pbx {

namespace {

shared_string pms_records_text_of(const std::string& s) { return shared_string(s.data(), int(s.size())); }
std::string pms_records_string_of(const shared_string& s) { return std::string(view_of(s)); }

int32_t room_account(const pms_connection& link, const std::string& room)
{
    return find_account(link.domain, pms_records_text_of(room));
}

void answer_link_start(pms_connection& link)
{
    std::string date, time;
    pms_record_time(link, pms_local_now(link.domain), date, time);
    pms_record_send(link, "LA|DA" + date + "|TI" + time + "|");
}

void guest_in(pms_connection& link, std::string_view record)
{
    const std::string first = pms_record_fields(record, "GF");
    const std::string last = pms_record_fields(record, "GN");
    const std::string room = pms_record_fields(record, "RN");
    const std::string old_room = pms_record_fields(record, "RO");
    const std::string name = first.empty() ? last : first + " " + last;
    if (old_room.empty()) {
        pms_check_in_station(link.domain, name, room);
        pms_set_access_level(link.domain, room, std::string());
    } else {
        pms_move_guest(link.domain, old_room, room, name);
    }
}

void do_not_disturb(pms_connection& link, std::string_view record)
{
    const std::string room = pms_record_fields(record, "RN");
    const std::string dn = pms_record_fields(record, "DN");
    set_account_setting(room_account(link, room), shared_string("dnd"), shared_string(dn == "Y" ? "true" : "false"));
    pms_log(link.domain, 8, "PMS: DND " + dn + " on station " + room);
}

void wake_up(pms_connection& link, std::string_view record)
{
    const std::string room = pms_record_fields(record, "RN");
    const std::string ti = pms_record_fields(record, "TI");
    const std::string wakeup = ti.substr(0, std::min<std::size_t>(2, ti.size())) + ":" +
                               (ti.size() > 2 ? ti.substr(2, 2) : std::string());
    pms_log(link.domain, 8, "Set wakeup time to " + ti);
    set_account_setting(room_account(link, room), shared_string("wakeup"), pms_records_text_of(wakeup));
}

} // namespace

std::string pms_record_build(std::string_view type, const std::map<std::string, std::string>& fields)
{
    if (fields.empty())
        return std::string();
    std::string out(type);
    out += '|';
    for (const auto& [code, value] : fields) {
        out += code;
        out += pms_clean_value(value, true);
        out += '|';
    }
    return out;
}

std::string pms_record_fields(std::string_view record, std::string_view code)
{
    while (!record.empty()) {
        const std::size_t bar = record.find('|');
        const std::string_view piece = record.substr(0, bar);
        record = bar == std::string_view::npos ? std::string_view() : record.substr(bar + 1);
        if (piece.empty())
            continue;
        const std::string_view piece_code = piece.size() < 2 ? piece : piece.substr(0, 2);
        if (piece_code == code)
            return std::string(piece.size() < 2 ? std::string_view() : piece.substr(2));
    }
    return std::string();
}

void pms_record_send(pms_connection& link, const std::string& record)
{
    pms_send_frame(link, record, "\x02" + record + "\x03");
}

void pms_record_receive(pms_connection& link, std::string_view record)
{
    const std::string_view type = record.substr(0, std::min<std::size_t>(2, record.size()));
    if (type == "LS")
        answer_link_start(link);
    else if (type == "LA")
        return;
    else if (type == "GI" || type == "GC")
        guest_in(link, record);
    else if (type == "GO") {
        const std::string room = pms_record_fields(record, "RN");
        pms_check_out_station(link.domain, room, room);
    } else if (type == "RE")
        do_not_disturb(link, record);
    else if (type == "WR")
        wake_up(link, record);
    else
        pms_log(link.domain, 4, "PMS: Unknown message type: " + std::string(type));
}

void pms_send_link_start(pms_connection& link)
{
    std::string date, time;
    pms_record_time(link, pms_local_now(link.domain), date, time);
    pms_record_send(link, "LS|DA" + date + "|IFPB|TI" + time + "|V#66.0|RL2000|");
}

std::string pms_call_category(std::string_view number, std::string_view country_code, std::string_view area_code)
{
    const std::string country = "+" + std::string(country_code);
    if (number.starts_with(country + std::string(area_code)))
        return "L";
    if (number.starts_with(country))
        return "LD";
    return "F";
}

std::string pms_record_duration(int32_t seconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%02d%02d%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return text;
}

void pms_record_post_call(pms_connection& link, const std::string& number, const std::string& dialable,
                          const std::string& charge, const std::string& room, const std::string& date,
                          const std::string& time, int32_t duration)
{
    const std::string country = pms_records_string_of(tables::domains.get(link.domain, shared_string("country_code")));
    const std::string area = pms_records_string_of(tables::domains.get(link.domain, shared_string("area_code")));
    const std::map<std::string, std::string> fields = {
        {"DA", date},
        {"DD", dialable},
        {"DU", pms_record_duration(duration)},
        {"PC", pms_call_category(number, country, area)},
        {"PT", "C"},
        {"RN", room},
        {"TA", charge},
        {"TI", time},
    };
    pms_record_send(link, pms_record_build("PS", fields));
}

void pms_record_room_status(pms_connection& link, const std::string& room, const std::string& status)
{
    const int k = get_account_setting(room_account(link, room), shared_string("checked_in")) == "true" ? 1 : 0;
    int rs = 3 + k;
    for (const char* occupied : {"2", "3", "4", "5", "6", "9"})
        if (status == occupied)
            rs = 1 + k;
    if (status == "8")
        rs = 5 + k;
    pms_record_send(link, pms_record_build("RE", {{"RN", room}, {"RS", std::to_string(rs)}}));
}

void pms_record_dnd_status(pms_connection& link, const std::string& room, bool on)
{
    pms_record_send(link, pms_record_build("RE", {{"DN", on ? "Y" : "N"}, {"RN", room}}));
}

} // namespace pbx
