// The query of the call-record and recording lists on any input: the
// grammar itself (decoded and not), then the whole handler of each list on
// a few in-memory rows, as a system administrator, a domain administrator
// and a user. The first byte picks the method and the caller.
//
// Never a crash; every request gets exactly one answer; a page never holds
// more than 500 entries; an id list only comes with a listing request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/shared_string.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "rest/records/cdr_lists.h"
#include "rest/records/record_query.h"
#include "rest/records/recording_lists.h"
#include "rest_fuzz_request.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace record_query_fuzz_cpp {

using namespace pbx;

namespace {

void set_up()
{
    fuzz_tables::define_catalogue_columns();
    const int32_t domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("fuzz.test")}});
    const int32_t user = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                              {"type", shared_string("extensions")}});
    for (int i = 0; i < 6; ++i) {
        const int32_t call = tables::cdr.create(false);
        tables::cdr.set(call, shared_string("d"), shared_string(i % 2 ? domain : domain + 1), false);
        tables::cdr.set(call, shared_string("i"), shared_string(i), false);
        tables::cdr.set(call, shared_string("y"), shared_string(i % 3 ? "20240229" : "20240301"), false);
        tables::cdr.set(call, shared_string("f"), shared_string("sip:4@x"), false);
        const int32_t leg = tables::cdre.create(false);
        tables::cdre.set(leg, shared_string("cid"), shared_string(i), false);
        tables::cdre.set(leg, shared_string("u"), shared_string(user), false);
        const int32_t rec = tables::recs.create(false);
        tables::recs.set(rec, shared_string("d"), shared_string(domain), false);
        tables::recs.set(rec, shared_string("e"), shared_string(i % 2 ? user : 0), false);
        tables::recs.set(rec, shared_string("r"), shared_string("20240301"), false);
    }
}

void check_query(const record_query& q)
{
    if (q.size > record_page_limit || (!q.ids.empty() && !q.listing))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size == 0 || size > 4096)
        return 0;
    const shared_string query(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const record_query decoded = parse_record_query(query, true);
    const record_query raw = parse_record_query(query, false);
    check_query(decoded);
    check_query(raw);
    if (decoded.page != raw.page || decoded.size != raw.size || decoded.listing != raw.listing)
        std::abort();

    static const char* const methods[] = {"GET", "DELETE", "POST", "PUT"};
    const shared_string method(methods[data[0] & 3]);
    const int kind = (data[0] >> 2) & 3;
    const int32_t domain = 1;
    for (int list = 0; list < 2; ++list) {
        http_request c;
        web_session& s = rest_fuzz::start_request(c, kind == 0 ? session_system_admin
                                                      : kind == 1 ? session_domain_admin
                                                                  : session_user,
                                                  domain);
        s.set("id", shared_string(1));
        c.account = 1;
        c.domain = domain;
        const int32_t scope_domain = kind == 0 ? 0 : domain;
        const int32_t account = kind >= 2 ? 1 : 0;
        const uint64_t before = c.send_count;
        if (list == 0)
            rest_cdrs(c, scope_domain, account, method, shared_string(), query);
        else
            rest_recs(c, scope_domain, account, method, shared_string("\"n\""), query);
        if (c.send_count == before)
            std::abort();
    }
    return 0;
}

} // namespace record_query_fuzz_cpp
