// The directory server under load, with LDAP logging off:
// - one search of a bound extension over 10,000 rows of the domain's
//   address book, filter (|(cn=*ann*)(telephoneNumber=*12*)), the default
//   size limit of 1,000. Target: the collection within its 100 ms budget.
// - the filter alone over every row. Baseline: a hand-written lower-case
//   and find on std::string of the same two fields. Target: at most 2x.
// - ldap_process_request over 1,000 and 10,000 pipelined small searches in
//   one buffer. Target: linear (10x the messages, at most 11x the time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/tcp_socket.h"
#include "prov/ldap/ldap_ber.h"
#include "prov/ldap/ldap_directory.h"
#include "prov/ldap/ldap_search.h"
#include "prov/ldap/ldap_server.h"
#include "web/connection_table.h"
#include "web/http_request.h"

using namespace pbx;

namespace {

// Measures the LDAP directory code at three depths: a whole search, the filter alone against a
// hand-written equivalent, and a buffer of pipelined requests. Small helpers encode the BER by
// hand, and a fixture built on first use fills one domain with an extension and 10,000 address
// book rows and keeps the filter in both encoded and decoded form. The search benchmarks run on
// connections without a real socket, created and deleted in each iteration, while the filter
// benchmarks walk the table directly.
std::string bench_tlv(int tag, const std::string& value)
{
    std::string out(1, char(tag));
    const size_t n = value.size();
    if (n < 128) {
        out += char(n);
    } else {
        // Long form: two length bytes follow, high byte first, so 300 bytes give 82 01 2C. Values
        // must stay below 65,536 bytes.
        out += '\x82';
        out += char(n >> 8);
        out += char(n);
    }
    return out + value;
}
std::string bench_os(const std::string& s) { return bench_tlv(0x04, s); }
shared_string bench_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

shared_string bench_settings(int index)
{
    // Pins one setting to 1000 whatever its default is; every other index keeps the default
    // reader's answer.
    return index == 313 ? shared_string("1000") : default_settings_reader(index);
}

const char* const first_names[] = {"Ann", "Bob", "Carl", "Dora", "Joanne", "Hanna", "Fred", "Greta"};
const char* const last_names[] = {"Lee", "Mann", "Stone", "Baker", "Young", "Gray", "Shannon", "Fox"};

struct bench_directory {
    int32_t domain = 0;
    int32_t account = 0;
    std::string filter;  // the whole element
    int filter_tag = 0;
    shared_string filter_content;
    bench_directory()
    {
        // Columns are added before any row is created, because the set calls below address them by
        // name.
        for (const table_definition& t : table_catalogue)
            for (int32_t c = 0; c < t.column_count; ++c) {
                if (t.plain)
                    t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
                else
                    t.indexed->add_column(t.columns[c].name, t.columns[c].indexed);
            }
        ctrl_read_registry = bench_settings;
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "bench.example", false, false);
        account = tables::users.create(false);
        tables::users.set(account, "domain", shared_string(domain), false, false);
        tables::users.set(account, "type", "extensions", false, false);
        const int32_t row = tables::extensions.create(false);
        tables::users.set(account, "id", shared_string(row), false, false);
        // The first name changes with every row, the last name every eight rows, and k makes it
        // unique: k = 18 gives Carl Stone18 with number 4900126, which matches on "12" only. Of
        // the 64 name pairs 34 contain "ann", so more than half of the rows match by name alone.
        for (int k = 0; k < 10000; ++k) {
            const int32_t r = tables::adrbook.create(false);
            tables::adrbook.set(r, "domain", shared_string(domain), false, false);
            tables::adrbook.set(r, "first", first_names[k % 8], false, false);
            tables::adrbook.set(r, "name", bench_text(std::string(last_names[(k / 8) % 8]) + std::to_string(k)),
                                false, false);
            tables::adrbook.set(r, "number", bench_text(std::to_string(4900000 + k * 7)), false, false);
        }
        // An OR (A1) of two substring filters (A4), each with a single middle piece (81), which is
        // the *text* form.
        filter = bench_tlv(0xA1, bench_tlv(0xA4, bench_os("cn") + bench_tlv(0x30, bench_tlv(0x81, "ann"))) +
                                     bench_tlv(0xA4, bench_os("telephoneNumber") +
                                                         bench_tlv(0x30, bench_tlv(0x81, "12"))));
        // Reading goes through b, so filter keeps the whole element for search() while the filter
        // benchmark gets tag and content apart.
        shared_string b(filter.data(), int(filter.size()));
        ber_read_tlv(b, filter_tag, filter_content);
    }
    std::string search(int id) const
    {
        // The fields follow the order LDAP fixes: base, scope (2, the whole subtree), alias
        // handling, size limit, time limit, types only, filter, attributes. The zero bytes are
        // built with a count because a "\0" literal would give an empty string.
        const std::string op =
            bench_tlv(0x63, bench_os("") + bench_tlv(0x0A, std::string(1, '\2')) + bench_tlv(0x0A, std::string(1, '\0')) +
                                bench_tlv(0x02, std::string(1, '\0')) + bench_tlv(0x02, std::string(1, '\0')) +
                                bench_tlv(0x01, std::string(1, '\0')) + filter +
                                bench_tlv(0x30, bench_os("cn") + bench_os("telephoneNumber")));
        // Seven bits keep the message ID a single non-negative byte; IDs repeat after 128
        // messages, so message 128 carries 0 again.
        return bench_tlv(0x30, bench_tlv(0x02, std::string(1, char(id & 0x7f))) + op);
    }
};

bench_directory& directory()
{
    static bench_directory d;
    return d;
}

http_request& bench_connection()
{
    http_request& c = create_connection();
    auto* record = new tcp_socket;
    record->references = 1;
    // No descriptor stands behind the record; the count of 1 is for the connection that receives
    // it below.
    record->handle = -1;
    c.socket.record = record;
    c.kind = connection_ldap;
    return c;
}

void BM_ldap_search_10000_rows(benchmark::State& state)
{
    bench_directory& d = directory();
    const std::string request = d.search(1);
    shared_string whole(request.data(), int(request.size()));
    int tag = 0;
    shared_string message, id, op;
    // The envelope is opened once, outside the timing. Each read moves its source past the
    // element, so the two reads from message yield first the ID and then the operation.
    ber_read_tlv(whole, tag, message);
    ber_read_tlv(message, tag, id);
    ber_read_tlv(message, tag, op);
    for (auto _ : state) {
        // A new connection each time keeps one search's results from piling up for the next; its
        // creation and deletion are part of the measured time.
        http_request& c = bench_connection();
        c.account = d.account;
        c.domain = d.domain;
        ldap_search(c, id, op);
        delete_connection(c.id);
    }
}
BENCHMARK(BM_ldap_search_10000_rows)->Unit(benchmark::kMillisecond);

void BM_ldap_filter_per_row(benchmark::State& state)
{
    bench_directory& d = directory();
    // Made once, so the loop times only the row walk and the matching.
    const ldap_view view = make_ldap_view(d.domain);
    int matched = 0;
    for (auto _ : state) {
        for (int32_t r = tables::adrbook.first(); r > 0; r = tables::adrbook.next(r))
            matched += ldap_match_filter(view, d.filter_tag, d.filter_content, ldap_search_candidate{ldap_kind_adrbook, r});
    }
    benchmark::DoNotOptimize(matched);
    // The 10,000 must equal the number of rows the fixture creates, or the rate per row is wrong.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ldap_filter_per_row)->Unit(benchmark::kMillisecond);

// Baseline: the same two fields, lower-cased and searched by hand.
void BM_ldap_filter_per_row_baseline(benchmark::State& state)
{
    // Called only to have the table filled, in case this benchmark runs first or alone.
    directory();
    int matched = 0;
    auto lower = [](std::string s) {
        // The unsigned char parameter matters: std::tolower is undefined for negative values other
        // than EOF.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        return s;
    };
    for (auto _ : state) {
        for (int32_t r = tables::adrbook.first(); r > 0; r = tables::adrbook.next(r)) {
            const shared_string first = tables::adrbook.get(r, "first");
            const shared_string name = tables::adrbook.get(r, "name");
            const shared_string number = tables::adrbook.get(r, "number");
            // First and last name are joined by a space, so row 9 becomes "bob mann9" and matches
            // through "mann". The number is lower-cased and searched only when the name fails.
            const std::string cn = lower(std::string(first.data(), size_t(first.length())) + " " +
                                         std::string(name.data(), size_t(name.length())));
            matched += cn.find("ann") != std::string::npos ||
                       lower(std::string(number.data(), size_t(number.length()))).find("12") != std::string::npos;
        }
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ldap_filter_per_row_baseline)->Unit(benchmark::kMillisecond);

// Pipelined searches of an unbound connection: framing and dispatch only.
void BM_ldap_pipelined_searches(benchmark::State& state)
{
    bench_directory& d = directory();
    std::string all;
    for (int i = 0; i < state.range(0); ++i)
        all += d.search(i);
    const shared_string input(all.data(), int(all.size()));
    for (auto _ : state) {
        http_request& c = bench_connection();
        c.input = input;
        // Gives the connection its own buffer, so that working through it leaves input whole for
        // the next iteration. The copy is timed too, and grows linearly with the messages.
        c.input.isolate();
        ldap_process_request(c);
        delete_connection(c.id);
    }
    // Counted per message, so linear behaviour shows as about the same rate for 1,000 and 10,000
    // messages.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ldap_pipelined_searches)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
