// http_request::handle_http for a typical browser GET of a session page (12
// header lines, a session cookie, 3 query fields), up to the dispatch
// decision (the page's form handling finds its one action, a download that
// answers by doing nothing), against a baseline that parses
// the request line and every header into a std::unordered_map first and
// then reads the same values from it. Headers are looked up on demand in
// the stored block; target: at least 2x faster than the baseline.
//
// Baseline, release build on the shared 8-core machine (CPU time, medians
// of 5):
//   BM_handle_http_session_page   1.6-2.0 us
//   BM_parse_headers_into_a_map   2.1-2.4 us   (ratio 1.2-1.3x)
// The first times the whole dispatch up to the page handler (session look-
// up, its timer re-armed, its variables written, the query parsed into the
// request variables, the dispatch order's path tests); the baseline only
// parses. Reading the header block itself (request_head and the search for
// the block's end) is about an eighth of the first figure in a profile,
// roughly 200 ns against the baseline's 2 us.
#include "web/connection_table.h"
#include "web/forms/neighbours.h"
#include "web/web_session.h"
#include "core/text_utils.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

using namespace pbx;

namespace {

const std::string request =
    "GET /usr_index.htm?tab=calls&page=2&sched_conf=1 HTTP/1.1\r\n"
    "Host: pbx.example.com\r\n"
    "Connection: keep-alive\r\n"
    "Cache-Control: max-age=0\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
    "Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Referer: https://pbx.example.com/usr_index.htm\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Cookie: lang=en; session=abcdefghij0123456789; theme=dark\r\n"
    "\r\n";

int64_t decisions = 0;

bool download_nothing(http_request&)
{
    ++decisions;
    return true;
}

void BM_handle_http_session_page(benchmark::State& state)
{
    web_forms.sched_conf = download_nothing;
    web_session& s = find_or_create_session(shared_string("abcdefghij0123456789"));
    s.type = session_user;
    s.set("id", shared_string("12"));
    s.set("domain", shared_string("3"));
    http_request& c = create_connection();
    const shared_string message(request.data(), int(request.size()));
    decisions = 0;
    for (auto _ : state) {
        c.handle_http(message);
        benchmark::DoNotOptimize(c.vars);
    }
    if (decisions != int64_t(state.iterations()))
        state.SkipWithError("the page handler was not reached");
    delete_connection(c.id);
    session_map.clear();
    web_forms.sched_conf = nullptr;
}
BENCHMARK(BM_handle_http_session_page);

std::string lower(std::string s)
{
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return s;
}

// The baseline: every header into a hash map, then the values the
// dispatch reads, the cookie and the query fields.
void BM_parse_headers_into_a_map(benchmark::State& state)
{
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> headers;
        size_t line_end = request.find("\r\n");
        const std::string line = request.substr(0, line_end);
        const size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        const std::string method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string version = line.substr(sp2 + 1);
        size_t pos = line_end + 2;
        while (pos < request.size()) {
            line_end = request.find("\r\n", pos);
            if (line_end == pos)
                break;
            const size_t colon = request.find(':', pos);
            size_t value = colon + 1;
            while (request[value] == ' ')
                ++value;
            headers.emplace(lower(request.substr(pos, colon - pos)), request.substr(value, line_end - value));
            pos = line_end + 2;
        }
        std::map<std::string, std::string> vars;
        const std::string query = target.substr(target.find('?') + 1);
        size_t start = 0;
        while (start <= query.size()) {
            size_t end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            const std::string item = query.substr(start, end - start);
            const size_t eq = item.find('=');
            vars[item.substr(0, eq)] = item.substr(eq + 1);
            start = end + 1;
        }
        std::string session;
        const std::string& cookie = headers["cookie"];
        const size_t at = cookie.find("session=");
        if (at != std::string::npos)
            session = cookie.substr(at + 8, cookie.find(';', at) - at - 8);
        benchmark::DoNotOptimize(headers["host"]);
        benchmark::DoNotOptimize(headers["origin"]);
        benchmark::DoNotOptimize(headers["connection"]);
        benchmark::DoNotOptimize(headers["content-type"]);
        benchmark::DoNotOptimize(headers["accept-encoding"]);
        benchmark::DoNotOptimize(headers["user-agent"]);
        benchmark::DoNotOptimize(headers["authorization"]);
        benchmark::DoNotOptimize(headers["if-modified-since"]);
        benchmark::DoNotOptimize(method);
        benchmark::DoNotOptimize(version);
        benchmark::DoNotOptimize(session);
        benchmark::DoNotOptimize(vars);
    }
}
BENCHMARK(BM_parse_headers_into_a_map);

} // namespace
