// The credential text of the pages with credentials: the first byte says
// whether the credentials come Base64-encoded in a Basic Authorization
// header, as a raw header value, or in the request variable "auth"; the
// rest is the value
// of "user" and the credentials, between the bytes 0xff 0xfe. The schema
// lives in memory with one domain, so the completion of a name without
// "@" is reached.
//
// Checked: the text is the given credentials, or else the value of "user"
// followed by ":" and the password part of them, and only when their name
// has no "@" and is the part of "user" before its "@".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/encoding.h"
#include "db/schema.h"
#include "db/table.h"
#include "fuzz_reads.h"
#include "web/http_request.h"
#include "web/action_pages.h"

#include "fuzz_check.h"

namespace action_pages_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

bool one_domain()
{
    for (const table_definition& t : table_catalogue)
        if (t.plain)
            for (int32_t c = 0; c < t.column_count; ++c)
                t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
    const int32_t domain = tables::domains.create(false);
    tables::domains.set(domain, "name", "pbx.test", true, false);
    return true;
}

shared_string concat(const shared_string& a, const char* b, const shared_string& c)
{
    shared_string out(a);
    out.append(b);
    out.append(c);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = one_domain();
    (void)ready;
    if (size < 1)
        return 0;
    const int mode = data[0] % 3;
    std::vector<shared_string> pieces;
    fuzz_reads::for_each_read(data + 1, data + size, [&](const shared_string& piece) {
        pieces.push_back(piece);
        return pieces.size() < 2;
    });
    const shared_string user = pieces.empty() ? shared_string() : pieces[0];
    const shared_string given = pieces.size() < 2 ? shared_string() : pieces[1];

    http_request c;
    shared_string credentials = given;
    if (mode == 2) {
        c.vars[shared_string("auth")] = given;
    } else {
        // Mode 0 encodes the credentials as a client does; mode 1 hands the
        // header value over as it came.
        c.headers = concat(shared_string("Authorization: "), mode == 0 ? "Basic " : "",
                           mode == 0 ? base64_encode(given, 0) : given);
        c.headers.append("\r\n");
        if (mode == 1) {
            const shared_string value =
                c.headers.get_parameter(shared_string("Authorization"), ':', shared_string(" \t\r\n"));
            credentials = value.empty() ? shared_string() : base64_decode(value.field(1, ' '));
        }
    }
    const shared_string text = request_credentials(c, user);
    if (text.equals(credentials))
        return 0;
    const int colon = credentials.find(":");
    const shared_string name = colon < 0 ? credentials : credentials.left(colon);
    const int at = user.find("@");
    check(at >= 0 && name.find("@") < 0 && name.equals(user.left(at)));
    check(text.equals(concat(user, ":", colon < 0 ? shared_string() : credentials.substr_from(colon + 1))));
    return 0;
}

} // namespace action_pages_fuzz_cpp
