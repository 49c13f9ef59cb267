// The records and operations resources on any input: call-record ranges
// of the system and of a domain, credit changes, audio catalogue writes and
// billing configurations, as a system administrator. The first byte picks
// the resource and method; the rest is the range, body or query.
//
// Never a crash; a range never lists more entries than it spans; a credit
// addition leaves a credit that reads back as an exact decimal (or the old
// one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "call/dialplan/decimal_amount.h"
#include "core/json_value.h"
#include "core/shared_string.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "rest/resources/audio_capture_resources.h"
#include "rest/resources/billing_config_resource.h"
#include "rest/resources/cdr_call_lists.h"
#include "rest/resources/sms_credit_resources.h"
#include "rest_fuzz_request.h"
#include "web/http_request.h"
#include "web/web_session.h"

namespace records_ops_fuzz_cpp {

using namespace pbx;

namespace {

int32_t records_fuzz_domain = 0;

void records_fuzz_set_up()
{
    fuzz_tables::define_catalogue_columns();
    records_fuzz_domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("fuzz.test")},
                                                                {"lastdigits", shared_string("true")},
                                                                {"credit", shared_string("10")}});
    for (int i = 0; i < 12; ++i) {
        const int32_t call = tables::cdr.create(false);
        tables::cdr.set(call, shared_string("d"), shared_string(i % 2 ? records_fuzz_domain : records_fuzz_domain + 1),
                        false);
        tables::cdr.set(call, shared_string("i"), i % 5 ? shared_string(i) : shared_string(), false);
        tables::cdr.set(call, shared_string("f"), shared_string("sip:9785551234@x"), false);
        const int32_t leg = tables::cdre.create(false);
        tables::cdre.set(leg, shared_string("cid"), shared_string(i), false);
        tables::cdre.set(leg, shared_string("u"), shared_string(i % 3 ? "12" : "x"), false);
    }
}

// The entries of a list answer: its number of top-level objects.
int records_fuzz_entries(const shared_string& body)
{
    const json_value v(body);
    if (v.type != json_array)
        std::abort();
    return int(v.array.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (records_fuzz_set_up(), true);
    (void)ready;
    if (size == 0 || size > 4096)
        return 0;
    const shared_string input(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const int domain = records_fuzz_domain;
    http_request c;
    rest_fuzz::start_request(c, session_system_admin, 0);
    switch (data[0] % 6) {
    case 0:
    case 1: {
        const shared_string body = cdr_range_json(data[0] % 2 ? domain : 0, input);
        const int n = records_fuzz_entries(body);
        // Ends that fit without doubt: at most to - from entries.
        const shared_string first = input.field(0, '-'), second = input.field(1, '-');
        if (first.length() < 9 && second.length() < 9) {
            const int64_t from = first.to_int(), to = second.to_int();
            if (n > (to > from ? to - from : 0))
                std::abort();
        }
        break;
    }
    case 2: {
        tables::domains.set(domain, "credit", "10", false, false);
        rest_domain_credit(c, domain, "POST", input, shared_string());
        const json_value v(input);
        const shared_string credit = tables::domains.get(domain, "credit");
        decimal_amount a;
        if (v.get_string("add").equals("true") && !credit.equals("10") && !decimal_amount::parse(credit, a))
            std::abort();
        break;
    }
    case 3:
        rest_system_audio(c, data[0] & 8 ? "PUT" : "POST", input, shared_string("1"));
        rest_domain_audio(c, domain, "PUT", input, shared_string("1"));
        break;
    case 4:
        rest_system_billing(c, data[0] & 8 ? "GET" : "POST", input, input);
        break;
    default:
        rest_domain_cdr(c, domain, "GET", shared_string(), input, input);
        break;
    }
    // Keep the tables small whatever the inputs made.
    if (tables::audiofiles.size() > 200)
        tables::audiofiles.clear();
    if (tables::billcfg.size() > 200)
        tables::billcfg.clear();
    return 0;
}

} // namespace records_ops_fuzz_cpp
