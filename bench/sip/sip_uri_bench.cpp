// URIs that are only passed along, and the full split of one URI, against a
// naive eager parser that copies every part into std::string and writes the
// text again.
//
// Baseline (release build, shared 8-core machine; targets in brackets):
//   BM_UriPassThrough      59 ns   naive 425 ns   [at least 10 times faster: 7.2 times]
//   BM_UriSplit           233 ns   naive 281 ns   [at least 2 times faster: 1.2 times; at most 300 ns]
#include "sip/sip_uri.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

using namespace pbx;

namespace {

// Has a port, two parameters with values and the bare lr, but no header part, so the naive
// parser's last loop is not entered for it.
const char* const passed_uri = "sip:+4930123456@pbx.example.com:5061;transport=tls;user=phone;lr";
// Adds a header after the question mark, so each branch of the naive parser runs except the
// password one.
const char* const split_uri = "sip:alice@host1:5070;transport=tcp;lr?subject=hi";

// Eager parse into std::string parts and rebuild: what a URI type without
// lazy parsing does for every value it forwards.
struct naive_uri {
    std::string scheme, user, password, host, port;
    std::vector<std::pair<std::string, std::string>> parameters, headers;

    explicit naive_uri(const std::string& text)
    {
        std::string rest = text;
        const size_t at = rest.find('@');
        const size_t colon = rest.find(':');
        // A colon ends the scheme only if it comes before the at sign or there is none; a later
        // one belongs to the port.
        if (colon != std::string::npos && (at == std::string::npos || colon < at)) {
            scheme = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
        }
        // Searched again because cutting off the scheme has shifted the positions in rest.
        const size_t at2 = rest.find('@');
        if (at2 != std::string::npos) {
            std::string userinfo = rest.substr(0, at2);
            const size_t c = userinfo.find(':');
            user = userinfo.substr(0, c);
            if (c != std::string::npos)
                password = userinfo.substr(c + 1);
            rest = rest.substr(at2 + 1);
        }
        // The delimiter stays at the front of rest, and that character decides which of the
        // following blocks runs. From host1:5070;transport=tcp the host is host1 and rest becomes
        // :5070;transport=tcp.
        const size_t end = rest.find_first_of(";?:");
        host = rest.substr(0, end);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        if (!rest.empty() && rest[0] == ':') {
            const size_t e = rest.find_first_of(";?");
            // The length is e - 1 because the leading colon is skipped: in :5070;transport=tcp, e
            // is 5 and the port is the 4 characters 5070.
            port = rest.substr(1, e == std::string::npos ? std::string::npos : e - 1);
            rest = e == std::string::npos ? std::string() : rest.substr(e);
        }
        while (!rest.empty() && rest[0] == ';') {
            // The search starts at 1 to pass the item's own semicolon. From 0 it would find that
            // one each time, rest would never shrink and the loop would not end.
            const size_t e = rest.find_first_of(";?", 1);
            std::string item = rest.substr(1, e == std::string::npos ? std::string::npos : e - 1);
            const size_t eq = item.find('=');
            // A bare name such as lr has no equals sign: substr with npos takes the whole item as
            // the name, and the value stays empty.
            parameters.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
            rest = e == std::string::npos ? std::string() : rest.substr(e);
        }
        if (!rest.empty() && rest[0] == '?') {
            rest = rest.substr(1);
            while (!rest.empty()) {
                const size_t e = rest.find('&');
                std::string item = rest.substr(0, e);
                const size_t eq = item.find('=');
                headers.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
                // Here the separator is dropped with e + 1, since header items are split at the
                // ampersand alone and need no leading mark.
                rest = e == std::string::npos ? std::string() : rest.substr(e + 1);
            }
        }
    }

    // Puts the parts back in the order the constructor cut them. An empty part is left out
    // together with its delimiter, so lr comes back as ;lr without an equals sign.
    std::string text() const
    {
        std::string out = scheme.empty() ? "" : scheme + ":";
        if (!user.empty())
            out += user + (password.empty() ? "" : ":" + password) + "@";
        out += host;
        if (!port.empty())
            out += ":" + port;
        for (const auto& p : parameters)
            out += ";" + p.first + (p.second.empty() ? "" : "=" + p.second);
        // The first header is led by a question mark, later ones by an ampersand.
        for (size_t i = 0; i < headers.size(); ++i)
            out += (i ? "&" : "?") + headers[i].first + (headers[i].second.empty() ? "" : "=" + headers[i].second);
        return out;
    }
};

void BM_UriPassThrough(benchmark::State& state)
{
    // Split whole: parts and lists cut out.
    const sip_uri parsed = sip_uri::from_text(passed_uri);
    (void)parsed.user();
    (void)parsed.parameters();
    // Only the copy and the writing are timed; the parse was done above, once.
    for (auto _ : state) {
        const sip_uri copy = parsed;
        shared_string text = copy.to_string();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_UriPassThrough);

void BM_UriPassThrough_naive(benchmark::State& state)
{
    const std::string text = passed_uri;
    for (auto _ : state) {
        // Nothing is kept between passes, so the full parse and the rebuild are both timed.
        naive_uri u(text);
        std::string out = u.text();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_UriPassThrough_naive);

void BM_UriSplit(benchmark::State& state)
{
    const shared_string text(split_uri);
    for (auto _ : state) {
        // Parsed anew in each pass, with the two reads below inside the timed part so that the
        // splitting they ask for counts.
        const sip_uri u = sip_uri::from_text(text);
        benchmark::DoNotOptimize(u.port());
        benchmark::DoNotOptimize(u.parameters().size());
    }
}
BENCHMARK(BM_UriSplit);

void BM_UriSplit_naive(benchmark::State& state)
{
    const std::string text = split_uri;
    for (auto _ : state) {
        naive_uri u(text);
        // Hands the results to the benchmark library so that the compiler can't drop the work as
        // unused.
        benchmark::DoNotOptimize(u.port);
        benchmark::DoNotOptimize(u.parameters.size());
    }
}
BENCHMARK(BM_UriSplit_naive);

} // namespace
