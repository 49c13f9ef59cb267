// The bytes a hotel PMS sends: split into frames and handed to UHLL or to
// the record protocol, on a link of a domain with the room extensions 101
// and 102. The link has no socket (its address is empty), so what it
// answers goes nowhere. The first byte picks the protocol (bit 0) and where
// the rest is cut into two reads.
//
// A frame never holds an STX; the receive buffer stays within its limit
// after a read; UHLL fields read within the text; a record field never
// holds a '|'; an outbound field reads back as the value without STX and
// ETX.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/schema.h"
#include "fuzz_tables.h"
#include "links/pms/pms.h"
#include "links/pms/pms_records.h"
#include "links/pms/uhll.h"

namespace pms_protocols_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

int32_t domain = 0;

void add_room(const char* name)
{
    const int32_t ext = fuzz_tables::add_row(tables::extensions, {});
    const int32_t account = fuzz_tables::add_row(
        tables::users, {{"domain", shared_string(domain)}, {"type", shared_string("extensions")},
                        {"id", shared_string(ext)}});
    fuzz_tables::add_row(tables::user_alias, {{"user", shared_string(account)},
                                              {"domain", shared_string(domain)},
                                              {"name", shared_string(name)}});
}

void set_up()
{
    fuzz_tables::define_catalogue_columns();
    domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("hotel.test")}});
    add_room("101");
    add_room("102");
}

void check_fields(std::string_view body)
{
    const std::string readable = uhll_fields(body);
    (void)readable;
    while (!body.empty()) {
        int32_t code = 0;
        std::string_view value, rest;
        uhll_length_field(body, code, value, rest);
        check(value.empty() || (value.data() >= body.data() && value.data() + value.size() <= body.data() + body.size()));
        check(rest.size() < body.size());
        body = rest;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const bool record = data[0] & 1;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = input.empty() ? 0 : (data[0] >> 1) % (input.size() + 1);

    // Framing on its own.
    std::string buffer = input, message;
    while (pms_next_frame(buffer, record, message)) {
        check(message.find('\x02') == std::string::npos);
        if (record) {
            const std::string room = pms_record_fields(message, "RN");
            check(room.find('|') == std::string::npos);
        } else {
            check_fields(message.size() > 15 ? std::string_view(message).substr(15) : std::string_view());
        }
    }
    pms_limit_buffer(buffer);
    check(buffer.size() <= pms_receive_limit);

    // Outbound fields read back.
    const std::string_view value = std::string_view(input).substr(0, std::min<std::size_t>(input.size(), 200));
    int32_t code = 0;
    std::string_view back, rest;
    const std::string field = uhll_put_field(174, value);
    uhll_length_field(field, code, back, rest);
    check(code == 174 && back == pms_clean_value(value, false) && rest.empty());
    check(pms_record_build("RE", {{"RN", std::string(value)}}).find('|', 3) == 5 + pms_clean_value(value, true).size());

    // A link of the domain takes the bytes in two reads.
    pms_connect(domain, shared_string(), shared_string("ABC"), shared_string(record ? "gcpabx" : ""));
    pms_connection& link = *pms_find(domain);
    link.receive_buffer.clear();
    pms_receive(link, shared_string(input.data(), int(cut)));
    pms_receive(link, shared_string(input.data() + cut, int(input.size() - cut)));
    check(link.receive_buffer.size() <= pms_receive_limit);
    return 0;
}

} // namespace pms_protocols_fuzz_cpp
