// The answer of a web CDR server and the texts of a CDR. The input's first
// line is the body of a 2xx answer to a CDR post made over HTTPS to
// cdr.test:443 for a call whose only recording is "recordings/u.wav"; the
// rest is a SIP text and a DTMF history.
//
// Checked: every upload that the answer starts sends that recording and no
// other file, the credentials go only to https://cdr.test:443, nothing goes
// over plain HTTP; a text handed to the BSON writers is valid UTF-8 and
// equals the input when that was valid already; the DTMF history becomes a
// JSON list with one object per blank-separated entry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "call/cdr_delivery.h"
#include "call/cdr_mongodb.h"
#include "core/json_value.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "net/web_client.h"
#include "net/webclient_connection.h"

namespace cdr_answer_fuzz_cpp {

using namespace pbx;

namespace {

void define(indexed_table& t, const char* name)
{
    for (const table_definition& def : table_catalogue)
        if (std::strcmp(def.name, name) == 0)
            for (int32_t c = 0; c < def.column_count; ++c)
                t.add_column(shared_string(def.columns[c].name), def.columns[c].indexed);
}

int32_t cdr_row = 0;

void set_up()
{
    // Names are never looked up: the requests stay queued.
    net_neighbours.post_dns_request = [](const shared_string&, const shared_string&, const shared_string&) {};
    define(tables::cdr, "cdr");
    define(tables::recs, "recs");
    cdr_row = tables::cdr.create(false);
    tables::cdr.set(cdr_row, shared_string("i"), shared_string("u@pbx"), false);
    const int32_t rec = tables::recs.create(false);
    tables::recs.set(rec, shared_string("c"), shared_string("u@pbx"), false);
    tables::recs.set(rec, shared_string("f"), shared_string("recordings/u.wav"), false);
}

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool valid_utf8(const shared_string& s)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const int n = s.length();
    for (int i = 0; i < n;) {
        const unsigned c = p[i];
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > n)
            return false;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* line_end = std::memchr(bytes, '\n', size);
    const size_t first = line_end ? size_t(static_cast<const char*>(line_end) - bytes) : size;
    const shared_string body(bytes, int(first));
    const shared_string rest = first < size ? shared_string(bytes + first + 1, int(size - first - 1)) : shared_string();

    shared_string context("{\"username\":\"al\",\"password\":\"pw\",\"cobj\":");
    context.append(shared_string(cdr_row));
    context.append(",\"origin\":\"https://cdr.test:443\"}");
    upload_requested_recordings(context, shared_string(), shared_string(), 201, body, header_list());
    for (const auto& [key, connection] : webclient_connections)
        for (const web_request& r : connection->queue) {
            if (!r.upload_file.equals("recordings/u.wav") || !r.tls)
                __builtin_trap();
            if (!r.headers.find(shared_string("Authorization")).empty() && !r.address.equals_nocase("cdr.test:443"))
                __builtin_trap();
        }
    webclient_connections.clear();
    webclient_request_counts.clear();

    const shared_string repaired = utf8_repaired(rest);
    if (!valid_utf8(repaired) || (valid_utf8(rest) && !repaired.equals(rest)))
        __builtin_trap();

    const json_value list(shared_string::concat(shared_string::concat("[", dtmf_history_json(rest)), "]"));
    int entries = rest.empty() ? 0 : 1;
    for (int i = 0; i < rest.length(); ++i)
        entries += rest.at(i) == ' ';
    if (list.type != json_array || int(list.array.size()) != entries)
        __builtin_trap();
    return 0;
}

} // namespace cdr_answer_fuzz_cpp
