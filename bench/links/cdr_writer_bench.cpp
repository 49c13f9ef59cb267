// The CDR writer for one extension leg and one trunk leg of a call (each
// with a cost and a rate, so the billing record is stored too), delivered to
// a "file", a "json" and a "cdr" destination, against writing the same
// "cdrt" and "cdre" rows and the same CSV line straight through the table
// and file layers. The web client and the plain client are counting stubs;
// the data directory is on tmpfs (/dev/shm).
//
// Baseline (release build on the shared 8-core machine at load 13 to 15,
// other builds and tests running beside it; CPU time per two legs; targets
// in brackets):
//   BM_WriteCdrLegs        380 us: 5,260 legs/s [at least 3,000: met]
//   BM_DirectRowsAndLine   174 us: the writer takes 2.2x [at most 2x: not
//                          met; the writer also stores a "billcdr" row per
//                          leg and builds the JSON and fixed-format texts]
// The counter billcdr_rows_read_per_leg is 1: the billing trim reads one
// "billcdr" row per stored record in the steady state.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounts/domain_maintenance.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "links/billing/bill_cdr.h"
#include "links/cdr/cdr_writer.h"

using namespace pbx;

namespace {

int64_t writer_bench_posts = 0;
int64_t writer_bench_lines = 0;

void writer_bench_post(int, const shared_string&, const shared_string&, const shared_string&, const shared_string&,
                       const shared_string&, const header_list&, int)
{
    ++writer_bench_posts;
}
void writer_bench_line(int, const shared_string&, int, const shared_string&) { ++writer_bench_lines; }

struct writer_bench_data {
    int32_t domain = 0, account = 0, trunk = 0, call = 0, ext_leg = 0, trunk_leg = 0;
    std::string directory;

    writer_bench_data()
    {
        std::string pattern = "/dev/shm/pbx_cdr_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            pattern = "/tmp/pbx_cdr_bench_XXXXXX";
            if (mkdtemp(pattern.data()) == nullptr)
                abort();
        }
        directory = pattern;
        std::filesystem::current_path(pattern);
        ctrl_load_settings();
        define_tables();
        domain = tables::domains.create(false);
        tables::domains.set(domain, "name", "example.com", true, false);
        account = tables::users.create(false);
        const int32_t extension = tables::extensions.create(false);
        tables::users.set(account, "type", "extensions", false, false);
        tables::users.set(account, "id", shared_string(extension), false, false);
        tables::users.set(account, "domain", shared_string(domain), true, false);
        trunk = tables::trunks.create(false);
        tables::trunks.set(trunk, "name", "Carrier", true, false);
        ctrl_write_setting(setting_soap_cdr_adr, "file:cdr.csv json:127.0.0.1:8080/cdr cdr:127.0.0.1:9000");
        ctrl_write_setting(setting_cdr_format, "$w$5g$10c$5d");
        tables::cobjs.persistent = false;
        tables::legs.persistent = false;
        call = tables::cobjs.create(false);
        const std::pair<const char*, std::string> call_values[] = {
            {"id", "bench-call"}, {"domain", std::to_string(domain)}, {"from", "\"Bob\" <sip:+4930123@carrier.example>"},
            {"to", "<sip:40@example.com>"}, {"type", "inbound"}, {"t0", "1710071930.5"}};
        for (const auto& [column, value] : call_values)
            tables::cobjs.set(call, column, shared_string(value.c_str()), false, false);
        ext_leg = leg({{"ext", std::to_string(account)}});
        trunk_leg = leg({{"trunk", std::to_string(trunk)}, {"inbound", "true"}});
    }

    ~writer_bench_data()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    int32_t leg(std::initializer_list<std::pair<const char*, std::string>> more) const
    {
        const int32_t id = tables::legs.create(false);
        const std::pair<const char*, std::string> base[] = {
            {"cid", "leg-cid"}, {"start", "1710071930.250"}, {"connect", "1710071940.5"}, {"code", "200"},
            {"cr", "+4930123"}, {"cl", "40"}, {"source", "203.0.113.9"}, {"codec", "PCMU"},
            {"cc", "0.05"}, {"rate", "Germany"}, {"cp", "0.05"}};
        for (const auto& [column, value] : base)
            tables::legs.set(id, column, shared_string(value.c_str()), false, false);
        for (const auto& [column, value] : more)
            tables::legs.set(id, column, shared_string(value.c_str()), false, false);
        return id;
    }
};

writer_bench_data& writer_bench_root()
{
    static writer_bench_data data;
    return data;
}

void BM_WriteCdrLegs(benchmark::State& state)
{
    writer_bench_data& d = writer_bench_root();
    cdr_delivery = {writer_bench_post, writer_bench_line};
    // Warm up: the billing table reaches its steady state.
    write_cdr(d.call, d.trunk_leg);
    const int64_t read_before = bill_cdr_rows_read;
    const int64_t posts_before = writer_bench_posts;
    for (auto _ : state) {
        write_cdr(d.call, d.ext_leg);
        write_cdr(d.call, d.trunk_leg);
    }
    const double legs = double(state.iterations()) * 2;
    state.counters["legs_per_s"] = benchmark::Counter(legs, benchmark::Counter::kIsRate);
    state.counters["billcdr_rows_read_per_leg"] = double(bill_cdr_rows_read - read_before) / legs;
    state.counters["posts_per_leg"] = double(writer_bench_posts - posts_before) / legs;
}
BENCHMARK(BM_WriteCdrLegs)->Unit(benchmark::kMicrosecond);

// The same two rows and the same CSV line per leg, straight through the
// table and file layers.
void BM_DirectRowsAndLine(benchmark::State& state)
{
    writer_bench_data& d = writer_bench_root();
    const cdr_leg trunk_leg = cdr_leg_read(d.call, d.trunk_leg, 1710072000000ull);
    const cdr_leg ext_leg = cdr_leg_read(d.call, d.ext_leg, 1710072000000ull);
    const char* cdrt_columns[] = {"cid", "f", "t", "o", "r", "l", "i", "u", "d", "s", "c", "e",
                                  "k", "p", "vq", "cmc", "dtmf", "y", "x", "tc", "mos"};
    const char* cdre_columns[] = {"cid", "i", "f", "t", "o", "u", "r", "d", "idle", "s", "sd",
                                  "c", "e", "p", "vq", "ct", "cmc", "dtmf", "y", "xc"};
    const shared_string path("direct.csv");
    for (auto _ : state) {
        const int32_t e = tables::cdre.create(false);
        for (const char* c : cdre_columns)
            tables::cdre.set(e, shared_string(c), ext_leg.from, false);
        tables::cdre.write_row(e);
        append_cdr_file_line(path, cdr_format_line(ext_leg));
        const int32_t t = tables::cdrt.create(false);
        for (const char* c : cdrt_columns)
            tables::cdrt.set(t, shared_string(c), trunk_leg.from, false);
        tables::cdrt.write_row(t);
        append_cdr_file_line(path, cdr_format_line(trunk_leg));
    }
    state.counters["legs_per_s"] = benchmark::Counter(double(state.iterations()) * 2, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectRowsAndLine)->Unit(benchmark::kMicrosecond);

} // namespace
