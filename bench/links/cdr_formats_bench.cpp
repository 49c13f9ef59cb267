// The texts of one finished call leg (all built under the control mutex,
// once per leg and destination): the JSON document, the SOAP body, the CSV
// line and the fixed-format line, each against a straightforward
// std::ostringstream build of the same text (asserted equal); the quality
// score of a 700-byte RFC 6035 report against a std::regex reading; and
// adding a 3-minute call to a statistics record that holds 24 hours of
// slots.
//
// Baseline (release build, shared 8-core machine at load 10-16, one pinned
// core; ranges of three runs; targets in brackets):
//   BM_Json          5.7-10.0 us   reference 7.2-11.4 us  [at most 5 us and 2x: missed; most
//                                    of the time is the shared JSON layout of the
//                                    record (formatting and escaping into shared strings)]
//   BM_Soap          5.4-9.2 us    reference 6.8-12.9 us  [missed: 1.3x; the XML escape of
//                                    each value and the name lookups dominate]
//   BM_Csv           2.4-4.4 us    reference 2.9-4.2 us   [5 us met; 2x missed: the two
//                                    caller display texts dominate both]
//   BM_Fixed         0.9-1.6 us    reference 1.2-1.6 us   [5 us met; 2x missed: the name and
//                                    number lookups dominate both]
//   BM_Quality       0.49-0.53 us  std::regex 37.7-38.7 us [at most 2 us and 10x: met, ~75x]
//   BM_StatsUpdate   71-78 ns                              [at most 2 us: met]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "call/cdr_delivery.h"
#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "links/cdr/call_stats.h"
#include "links/cdr/cdr_formats.h"
#include "links/cdr/cdr_time.h"

using namespace pbx;

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "reference differs: %s\n", what);
        std::abort();
    }
}

std::string text(const shared_string& s) { return std::string(view_of(s)); }

// A 600-byte quality report, as phones send it.
std::string report(size_t length)
{
    std::string r = "VQSessionReport: CallTerm\r\n"
                    "CallID: 6dd5a3b0-1e4c@192.0.2.10\r\n"
                    "LocalID: <sip:40@pbx.test>\r\nRemoteID: <sip:+4930123@carrier.example>\r\n"
                    "LocalAddr: IP=192.0.2.10 PORT=5004 SSRC=0x2468ace0\r\n"
                    "RemoteAddr: IP=203.0.113.9 PORT=40000 SSRC=0x13579bdf\r\n"
                    "LocalMetrics:\r\nTimestamps: START=2024-01-01T23:00:10Z STOP=2024-01-01T23:01:15Z\r\n"
                    "JitterBuffer: JBA=3 JBR=2 JBN=40 JBM=80 JBX=120\r\n"
                    "PacketLoss: NLR=0.0 JDR=0.0\r\n"
                    "QualityEst: RLQ=90 RCQ=88 MOSLQ=4.1 MOSCQ=3.9\r\n"
                    "RemoteMetrics:\r\n"
                    "JitterBuffer: JBA=3 JBR=2 JBN=40 JBM=80 JBX=120\r\n"
                    "QualityEst: RLQ=92 RCQ=90 MOSLQ=4.3 MOSCQ=4.2\r\n";
    while (r.size() < length)
        r += "X-Note: padding of the report\r\n";
    return r.substr(0, length);
}

int32_t domain = 0;
int32_t alice = 0;
cdr_leg leg;

// The settings at their defaults, as the settings store answers.
shared_string settings(int index) { return index == 213 ? shared_string(",") : default_settings_reader(index); }

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ctrl_read_registry = settings;
    for (const table_definition& t : table_catalogue)
        for (int32_t c = 0; c < t.column_count; ++c) {
            if (t.plain)
                t.plain->add_column(t.columns[c].name, t.columns[c].indexed, false);
            else
                t.indexed->add_column(t.columns[c].name, t.columns[c].indexed);
        }
    domain = tables::domains.create(false);
    tables::domains.set(domain, "name", "pbx.test", false, false);
    alice = tables::users.create(false);
    const int32_t row = tables::extensions.create(false);
    tables::extensions.set(row, "first_name", "Alice", false, false);
    tables::extensions.set(row, "display_name", "Liddell", false, false);
    const int32_t alias = tables::user_alias.create(false);
    tables::user_alias.set(alias, "user", shared_string(alice), false, false);
    tables::user_alias.set(alias, "domain", shared_string(domain), false, false);
    tables::user_alias.set(alias, "name", "40", false, false);
    tables::users.set(alice, "domain", shared_string(domain), false, false);
    tables::users.set(alice, "type", "extensions", false, false);
    tables::users.set(alice, "id", shared_string(row), false, false);
    tables::users.set(alice, "alias", shared_string(alias), false, false);

    leg.trunk_id = "3";
    leg.trunk_name = "Carrier";
    leg.extension = alice;
    leg.extension_text = shared_string(alice);
    leg.domain = domain;
    leg.primary_call_id = "6dd5a3b0-1e4c@192.0.2.10";
    leg.call_id = "a84b4c76e66710@pbx.test";
    leg.direction_word = "in";
    leg.direction = "I";
    leg.start = "1704150000.250";
    leg.connect = "1704150010.5";
    leg.end = "1704150075.900";
    leg.from = "\"Bob\" <sip:+4930123@carrier.example>;tag=9fxced76sl";
    leg.to = "<sip:40@pbx.test>";
    leg.cmc = "77";
    leg.remote_party = "+4930123";
    leg.local_party = "40";
    leg.cost = "0.12";
    leg.source = "203.0.113.9";
    const std::string r = report(600);
    leg.quality_report = shared_string(r.data(), int(r.size()));
    leg.quality = 41;
    leg.language = "en";
    leg.ivr_extension = "500";
    leg.call_type = "inbound";
    leg.charged_account = shared_string(alice);
    leg.start_seconds = "1704149990";
    leg.ring_time = "4400";
    leg.hold_time = "10499";
    leg.idle = "3";
    leg.duration = 65;
    leg.recordings = 2;
    leg.record_ids = "12 13";
    leg.record_locations = "recordings/a.wav recordings/b.wav";
    leg.record_users = "40 40";
    leg.record_agents = "0 0";
}

std::string seconds_of_ms(const shared_string& ms) { return std::to_string((int64_t(ms.to_int()) + 500) / 1000); }

std::string hhmmss(int n)
{
    char t[32];
    std::snprintf(t, sizeof t, "%d:%02d:%02d", n / 3600, n % 3600 / 60, n % 60);
    return t;
}

std::string esc(const shared_string& s) { return text(json_escape(s)); }

// ---- references: the same texts, put together with std::ostringstream ----

std::string json_reference(const cdr_leg& l)
{
    std::ostringstream o;
    auto m = [&](const char* key, const std::string& value, bool last = false) {
        o << '"' << key << "\":\"" << value << '"' << (last ? "}" : ",\r\n");
    };
    o << "{\"action\":\"call-data-record\",\r\n";
    m("System", esc(installation_id()));
    m("PrimaryCallID", esc(l.primary_call_id));
    m("CallID", esc(l.call_id));
    m("From", esc(l.from));
    m("To", esc(l.to));
    m("Direction", esc(l.direction));
    m("RemoteParty", esc(l.remote_party));
    m("LocalParty", esc(l.local_party));
    m("TrunkName", esc(l.trunk_name));
    m("TrunkID", esc(l.trunk_id));
    m("Cost", esc(l.cost));
    m("CMC", esc(l.cmc));
    m("Domain", esc(domain_name(l.domain)));
    m("TimeStart", text(cdr_datetime(l.start.to_unsigned(), shared_string())));
    m("TimeConnected", text(cdr_datetime(l.connect.to_unsigned(), shared_string())));
    m("TimeEnd", text(cdr_datetime(l.end.to_unsigned(), shared_string())));
    m("LocalTime", text(cdr_datetime(l.start.to_unsigned(), shared_string())));
    m("DurationHHMMSS", hhmmss(l.duration));
    m("Duration", std::to_string(l.duration));
    m("RecordLocation", esc(l.record_locations));
    o << "\"RecordIds\":[\"" << esc(l.record_ids) << "\"],\r\n";
    m("RecordUsers", esc(l.record_users));
    m("Type", esc(l.call_type));
    m("Extension", esc(account_name(l.extension)));
    m("ExtensionName", esc(account_display_name(l.extension)));
    m("IdleDuration", esc(l.idle));
    m("RingDuration", seconds_of_ms(l.ring_time));
    m("HoldDuration", seconds_of_ms(l.hold_time));
    m("IvrDuration", seconds_of_ms(l.wait_time));
    m("AccountNumber", esc(account_name(l.ivr_user.to_int())));
    m("IPAdr", esc(l.source));
    m("Quality", esc(l.quality_report), true);
    return o.str();
}

std::string soap_reference(const cdr_leg& l)
{
    std::ostringstream o;
    auto e = [&](const char* name, const shared_string& value) {
        o << '<' << name << '>' << text(xml_escape(value)) << "</" << name << '>';
    };
    auto p = [&](const char* name, const std::string& value) { o << '<' << name << '>' << value << "</" << name << '>'; };
    const std::string start = text(cdr_timestamp(l.start.to_unsigned(), shared_string()));
    o << "<sns:CDR>";
    e("PrimaryCallID", l.primary_call_id);
    e("CallID", l.call_id);
    e("From", l.from);
    e("To", l.to);
    e("Direction", l.direction);
    e("Type", l.call_type);
    e("RemoteParty", l.remote_party);
    e("LocalParty", l.local_party);
    e("TrunkName", l.trunk_name);
    p("TrunkID", text(l.trunk_id));
    e("Cost", l.cost);
    e("CMC", l.cmc);
    e("Domain", domain_name(l.domain));
    p("LocalTime", start);
    p("TimeStart", start);
    p("RingDuration", seconds_of_ms(l.ring_time));
    p("HoldDuration", seconds_of_ms(l.hold_time));
    e("Extension", account_address(l.extension));
    p("TimeConnected", text(cdr_timestamp(l.connect.to_unsigned(), shared_string())));
    p("DurationHHMMSS", hhmmss(l.duration));
    p("Duration", std::to_string(l.duration));
    p("TimeEnd", text(cdr_timestamp(l.end.to_unsigned(), shared_string())));
    e("IPAdr", l.source);
    p("IdleDuration", text(l.idle));
    e("RecordLocation", l.record_locations);
    e("RecordingId", l.record_ids);
    e("RecordUser", l.record_users);
    e("Quality", l.quality_report);
    o << "</sns:CDR>";
    return o.str();
}

std::string csv_reference(const cdr_leg& l)
{
    std::ostringstream o;
    const char* s = ",";
    auto stamp = [](const shared_string& t) { return text(cdr_timestamp(t.to_unsigned(), shared_string())); };
    o << text(domain_name(l.domain)) << s << text(l.primary_call_id) << s << text(l.call_id) << s
      << text(caller_display_text(l.from, l.domain, shared_string())) << s
      << text(caller_display_text(l.to, l.domain, shared_string())) << s << text(l.direction) << s
      << text(l.call_type) << s << stamp(l.start) << s << stamp(l.connect) << s << stamp(l.end) << s
      << text(l.trunk_name) << s << text(l.local_party) << s << text(l.remote_party) << s
      << text(l.record_locations) << s << text(l.cmc) << s << text(l.source) << s << "" << s
      << text(l.ivr_extension) << s << text(l.ivr_user) << "\r\n";
    return o.str();
}

std::string fixed_reference(const cdr_leg& l)
{
    std::ostringstream o;
    auto field = [&](const std::string& v, size_t width) {
        if (v.size() < width)
            o << std::string(width - v.size(), ' ') << v;
        else
            o << v.substr(v.size() - width);
    };
    o << text(cdr_timestamp(l.start_seconds.to_unsigned(), shared_string()));
    field(text(account_name(l.charged_account.to_int())), 5);
    field(text(cdr_party_number(l.domain, l.from)), 10);
    field(std::to_string(l.duration), 5);
    return o.str();
}

const shared_string fixed_format("$w$5g$10c$5d");

template <class Ours, class Reference>
void compare(const char* what, Ours ours, Reference reference)
{
    setup();
    const std::string a = text(ours());
    const std::string b = reference();
    if (a != b)
        std::fprintf(stderr, "ours:      %s\nreference: %s\n", a.c_str(), b.c_str());
    check(a == b, what);
}

void BM_Json(benchmark::State& state)
{
    compare("json", [] { return cdr_json_document(leg); }, [] { return json_reference(leg); });
    for (auto _ : state)
        benchmark::DoNotOptimize(cdr_json_document(leg));
}
void BM_JsonReference(benchmark::State& state)
{
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(json_reference(leg));
}
void BM_Soap(benchmark::State& state)
{
    compare("soap", [] { return cdr_soap_body(leg); }, [] { return soap_reference(leg); });
    for (auto _ : state)
        benchmark::DoNotOptimize(cdr_soap_body(leg));
}
void BM_SoapReference(benchmark::State& state)
{
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(soap_reference(leg));
}
void BM_Csv(benchmark::State& state)
{
    compare("csv", [] { return cdr_format_line(leg); }, [] { return csv_reference(leg); });
    for (auto _ : state)
        benchmark::DoNotOptimize(cdr_format_line(leg));
}
void BM_CsvReference(benchmark::State& state)
{
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(csv_reference(leg));
}
void BM_Fixed(benchmark::State& state)
{
    compare("fixed", [] { return cdr_fixed_line(fixed_format, leg); }, [] { return fixed_reference(leg); });
    for (auto _ : state)
        benchmark::DoNotOptimize(cdr_fixed_line(fixed_format, leg));
}
void BM_FixedReference(benchmark::State& state)
{
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(fixed_reference(leg));
}

// ---- the quality score ----

const std::string report700 = report(700);

int regex_quality(const std::string& r)
{
    static const std::regex section(R"(^\s*(LocalMetrics|RemoteMetrics)\s*:)", std::regex::icase);
    static const std::regex mos(R"(^\s*QualityEst\s*:.*\bMOSCQ\s*=\s*(\d+)(?:\.(\d+))?)", std::regex::icase);
    int local = 127, remote = 127, which = 0;
    std::istringstream in(r);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, section))
            which = (m[1].str()[0] == 'L' || m[1].str()[0] == 'l') ? 1 : 2;
        else if (std::regex_search(line, m, mos)) {
            const int score = std::stoi(m[1].str()) * 10 + (m[2].matched ? std::stoi(m[2].str()) : 0);
            if (which == 1)
                local = score;
            else if (which == 2)
                remote = score;
        }
    }
    auto ok = [](int s) { return s >= 10 && s <= 50; };
    return ok(local) ? (ok(remote) ? (local + remote + 1) / 2 : local) : ok(remote) ? remote : 127;
}

void BM_Quality(benchmark::State& state)
{
    const shared_string r(report700.data(), int(report700.size()));
    check(cdr_quality(r) == 41 && regex_quality(report700) == 41, "quality");
    for (auto _ : state)
        benchmark::DoNotOptimize(cdr_quality(r));
}
void BM_QualityRegex(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_quality(report700));
}

// ---- statistics: a 3-minute call every 6 minutes into a full day ----

void BM_StatsUpdate(benchmark::State& state)
{
    call_stats stats;
    uint32_t end = 1704150000;
    for (uint32_t t = end - 86400; t < end; t += 360)
        call_stats_update(stats, 40, t, t + 180);
    for (auto _ : state) {
        end += 360;
        call_stats_update(stats, 40, end - 180, end);
    }
    check(stats.slots.size() <= 242, "slots");
}

} // namespace

BENCHMARK(BM_Json);
BENCHMARK(BM_JsonReference);
BENCHMARK(BM_Soap);
BENCHMARK(BM_SoapReference);
BENCHMARK(BM_Csv);
BENCHMARK(BM_CsvReference);
BENCHMARK(BM_Fixed);
BENCHMARK(BM_FixedReference);
BENCHMARK(BM_Quality);
BENCHMARK(BM_QualityRegex);
BENCHMARK(BM_StatsUpdate);
