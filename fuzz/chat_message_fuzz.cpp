// Chat messages as send_chat_message reads them: the content type and the
// body are any bytes (multipart bodies with and without a boundary, header
// blocks that never end, Base64 that does not decode, JSON that does not
// parse). The schema lives in memory with one domain and two extensions;
// every message goes from the first to the second, so the local delivery
// runs too. History length 3, so the trimming runs on every call.
//
// Input: the content type, the byte 0xff, then the body.
//
// Checked on every call: a message stored leaves at most three messages in
// its conversation.
#include <cstddef>
#include <cstdint>

#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/user/chat_delivery.h"

#include "fuzz_tables.h"

#include "fuzz_check.h"

namespace chat_message_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

shared_string chat_fuzz_setting(int index)
{
    if (index == 391)
        return shared_string("3");
    return default_settings_reader(index);
}

struct chat_fuzz_rows {
    int32_t domain = 0;
    int32_t sender = 0;
    int32_t receiver = 0;
    chat_fuzz_rows()
    {
        fuzz_tables::define_catalogue_columns();
        ctrl_read_registry = chat_fuzz_setting;
        domain = fuzz_tables::add_row(tables::domains, {{"name", "pbx.test"}});
        sender = account("40");
        receiver = account("41");
    }
    int32_t account(const char* name)
    {
        const int32_t row = fuzz_tables::add_row(tables::extensions, {});
        const int32_t id = fuzz_tables::add_row(
            tables::users, {{"type", "extensions"}, {"id", shared_string(row)}, {"domain", shared_string(domain)}});
        const int32_t alias = fuzz_tables::add_row(
            tables::user_alias, {{"user", shared_string(id)}, {"domain", shared_string(domain)}, {"name", name}});
        tables::users.set(id, "alias", shared_string(alias), false, false);
        return id;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static chat_fuzz_rows rows;
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t split = 0;
    while (split < size && data[split] != 0xff)
        ++split;
    const shared_string type(bytes, int(split));
    const shared_string body = split < size ? shared_string(bytes + split + 1, int(size - split - 1)) : shared_string();
    shared_string destination("@");
    destination.append(shared_string(rows.receiver));
    const int32_t row = send_chat_message(rows.domain, rows.sender, destination, type, body);
    if (row > 0) {
        const int32_t conversation = tables::chat.get(row, shared_string("r")).to_int();
        check(tables::chat.count(shared_string("r"), shared_string(conversation)) <= 3);
    }
    return 0;
}

} // namespace chat_message_fuzz_cpp
