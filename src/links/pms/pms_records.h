#pragma once
// The record protocol of a hotel PMS link whose "uhll_type" is "gcpabx"
// (pms.h): a two-letter record type, then fields of a two-letter code and
// its value, every item closed by '|'; framed by STX and ETX without a
// check byte. The exchange announces itself with a link start (LS) after
// every connect and answers the PMS's LS with LA.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace pbx {

struct pms_connection;

// "TYPE|" then code, value and '|' for each field in key order; values lose
// their STX, ETX and '|' bytes. No fields: the empty text.
std::string pms_record_build(std::string_view type, const std::map<std::string, std::string>& fields);
// The value of the first '|'-separated piece whose first two characters are
// code (the record type is the first piece); empty when there is none.
std::string pms_record_fields(std::string_view record, std::string_view code);

// Frames the record and sends it over the link.
void pms_record_send(pms_connection& link, const std::string& record);
// A received record (the text between STX and ETX).
void pms_record_receive(pms_connection& link, std::string_view record);

// LS|DA<date>|IFPB|TI<time>|V#66.0|RL2000| with the domain's local time.
void pms_send_link_start(pms_connection& link);

// The call category of a global number: "L" within the area, "LD" within
// the country, else "F".
std::string pms_call_category(std::string_view number, std::string_view country_code, std::string_view area_code);
// A duration as HHMMSS (hours at least two digits).
std::string pms_record_duration(int32_t seconds);

// The outbound records of pms_post_call (PS), pms_room_status and
// pms_dnd_status (RE).
void pms_record_post_call(pms_connection& link, const std::string& number, const std::string& dialable,
                          const std::string& charge, const std::string& room, const std::string& date,
                          const std::string& time, int32_t duration);
void pms_record_room_status(pms_connection& link, const std::string& room, const std::string& status);
void pms_record_dnd_status(pms_connection& link, const std::string& room, bool on);

} // namespace pbx
