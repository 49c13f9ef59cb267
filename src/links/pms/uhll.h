#pragma once
// UHLL messages of a hotel PMS link (pms.h): a 15-character header (type,
// DMM, "00", transaction, sequence) followed by fields, each a three-digit
// code, a three-digit length and the value. On the wire a message stands
// between STX and ETX, followed by a check byte: 0x03 XOR every byte of the
// message. Every received message but types 45 and 46 is acknowledged at
// once with a type-45 header carrying its transaction and sequence numbers.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/shared_string.h"

namespace pbx {

struct pms_connection;

// The transaction counter of the messages the exchange originates, shared
// by every link; 0 at start.
extern int32_t uhll_transaction_counter;
// Advances the counter (9999 or more becomes 1) and gives the new value.
int32_t uhll_next_transaction();

// A decimal number at the start of text: leading blanks and a sign allowed,
// reading stops at the first non-digit; no digit gives 0.
int32_t uhll_number(std::string_view text);

// The header: type (2 digits), the link's DMM when it has exactly three
// characters (else "zan", with a log line), "00", transaction and sequence
// (4 digits each).
std::string uhll_header(const pms_connection& link, int32_t type, int32_t transaction, int32_t sequence);
// One field: code (3 digits), the value's length (3 digits), the value
// (without STX and ETX bytes).
std::string uhll_put_field(int32_t code, std::string_view value);
// Takes the first field off fields: its code and value (as many characters
// as the length says or as there are; a negative length reads as 0) and
// the rest after it (empty past the end).
void uhll_length_field(std::string_view fields, int32_t& code, std::string_view& value, std::string_view& rest);
// The fields' readable form for the log: " Name=value\r\n" each.
std::string uhll_fields(std::string_view fields);
// 0x03 XOR every byte of the message.
unsigned char uhll_check_byte(std::string_view message);

// Frames the message with its check byte and sends it over the link.
void uhll_send(pms_connection& link, const std::string& message);
// A received message (the text between STX and ETX).
void uhll_receive(pms_connection& link, std::string_view message);

// The outbound messages of pms_post_call (67), pms_room_status (17) and
// pms_dnd_status (19); date, time and number as they go out.
void uhll_post_call(pms_connection& link, const std::string& dialable, const std::string& charge,
                    const std::string& room, const std::string& date, const std::string& time, int32_t duration);
void uhll_room_status(pms_connection& link, const std::string& room, const std::string& status);
void uhll_dnd_status(pms_connection& link, const std::string& room, bool on);

} // namespace pbx
