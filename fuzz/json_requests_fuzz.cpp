// The JSON requests of the web pages on any body, for a caller of each
// access type over a small domain with calls, recordings, trunks and
// music-on-hold sources. The first byte picks the caller (its low three
// bits the access type, the next bit whether it acts for an account); the
// rest is the body. "dict-save" bodies are left out: they write dict.json,
// and their reference parsing is dict-load's.
//
// Never a crash; the status is 200, 403 (only for the dictionary actions)
// or 404; a count is a decimal number; a list is a JSON array or object as
// the JSON reader sees it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_value.h"
#include "core/text_utils.h"
#include "db/indexed_table.h"
#include "fuzz_tables.h"
#include "web/forms/json_requests.h"
#include "web/web_session.h"

// Last: check is a macro.
#include "fuzz_check.h"

using namespace pbx;

namespace {

void json_requests_fuzz_rows()
{
    fuzz_tables::define_catalogue_columns();
    fuzz_tables::add_row(tables::domains, {{"name", shared_string("pbx.test")}, {"lastdigits", shared_string("true")}});
    for (int i = 0; i < 6; ++i) {
        const shared_string call_id(i);
        indexed_table& cdr = tables::cdr;
        const int32_t row = cdr.create(false);
        cdr.set(row, shared_string("i"), call_id, false);
        cdr.set(row, shared_string("f"), shared_string("\"A\" <sip:+4930123456@x>"), false);
        for (const char* account : {"1", "2", "x"}) {
            const int32_t e = tables::cdre.create(false);
            tables::cdre.set(e, shared_string("cid"), call_id, false);
            tables::cdre.set(e, shared_string("u"), shared_string(account), false);
            tables::cdre.set(e, shared_string("c"), shared_string(i % 2 ? "1" : ""), false);
        }
        const int32_t t = tables::cdrt.create(false);
        tables::cdrt.set(t, shared_string("cid"), call_id, false);
        tables::cdrt.set(t, shared_string("i"), shared_string(i), false);
        const int32_t r = tables::recs.create(false);
        tables::recs.set(r, shared_string("d"), shared_string("1"), false);
        tables::recs.set(r, shared_string("e"), shared_string(i % 3), false);
        tables::recs.set(r, shared_string("a"), shared_string(i % 2 ? "7" : ""), false);
        tables::recs.set(r, shared_string("c"), call_id, false);
        if (i % 2) {
            const int32_t info = tables::cdri.create(false);
            tables::cdri.set(info, shared_string("cid"), call_id, false);
        }
    }
    fuzz_tables::add_row(tables::trunks, {{"domain", shared_string("1")}, {"name", shared_string("t\"1")}});
    fuzz_tables::add_row(tables::trunks, {{"global", shared_string("true")}, {"name", shared_string("g")}});
    fuzz_tables::add_row(tables::mohs, {{"domain", shared_string("1")}, {"name", shared_string("m")}});
}

bool json_requests_fuzz_digits(const shared_string& text)
{
    if (text.empty())
        return false;
    for (const char c : view_of(text))
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (json_requests_fuzz_rows(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string body(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if (body.find("dict-save") >= 0)
        return 0;
    web_session session;
    session.type = int32_t(data[0] & 7) % 5;
    session.set("domain", shared_string("1"));
    session.set("lang", shared_string("de"));
    json_caller caller;
    caller.type = session.type;
    caller.session = &session;
    caller.domain = 1;
    if (data[0] & 8) {
        session.set("id", shared_string("1"));
        caller.account = 1;
    }
    int status = 200;
    shared_string reason("Ok"), answer;
    json_dispatch(caller, body, status, reason, answer);

    const shared_string action = json_value(body).get_string("action");
    check(status == 200 || status == 403 || status == 404);
    if (status == 403)
        check(action.equals("dict-load"));
    if (status != 200 || answer.empty())
        return 0;
    if (action.left(6).equals("count-")) {
        check(json_requests_fuzz_digits(answer));
    } else if (action.left(5).equals("load-") || action.equals("list-trunks")) {
        const json_value list(answer);
        check(list.type == json_array || list.type == json_object);
    }
    return 0;
}
