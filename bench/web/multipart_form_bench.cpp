// A 10 MB multipart upload with three parts (a configuration archive, a
// text field and a file), as the web forms take it apart.
//   BM_parse_multipart: read_multipart_form into a form; the counter
//     "extra_bytes" is the memory the form keeps beyond the body.
//   BM_parse_multipart_copies: baseline, the same steps copying each part
//     into a std::string.
// Targets: at least 3 times faster than the baseline, at most 64 KiB of
// extra memory for parts without edge blanks.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "core/memory_pool.h"
#include "web/forms/multipart_form.h"

using namespace pbx;

namespace {

const std::string& body_text()
{
    static const std::string body = [] {
        const std::string archive(10 << 20, 'a');
        const std::string file(4096, 'f');
        std::string b;
        b += "--BoundaryX\r\nContent-Disposition: form-data; name=\"tar\"; filename=\"pbx.tar\"\r\n"
             "Content-Type: application/x-tar\r\n\r\n" + archive + "\r\n";
        b += "--BoundaryX\r\nContent-Disposition: form-data; name=\"savetar.x\"\r\n\r\n3\r\n";
        b += "--BoundaryX\r\nContent-Disposition: form-data; name=\"notes\"; filename=\"n.txt\"\r\n\r\n" + file +
             "\r\n--BoundaryX--\r\n";
        return b;
    }();
    return body;
}

uint64_t live_bytes()
{
    uint64_t total = 0;
    for (int i = 0; i < pool_class_count; ++i)
        total += uint64_t(pool_classes[i].capacity) *
                 (pool_classes[i].blocks_created.load() - memory_pool::free_blocks(i));
    return total;
}

void BM_parse_multipart(benchmark::State& state)
{
    const shared_string body(body_text().data(), int(body_text().size()));
    const shared_string boundary("BoundaryX");
    uint64_t extra = 0;
    for (auto _ : state) {
        std::map<shared_string, shared_string> form;
        const uint64_t before = live_bytes();
        benchmark::DoNotOptimize(read_multipart_form(form, body, boundary, 0));
        extra = live_bytes() - before;
    }
    state.counters["extra_bytes"] = double(extra);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body_text().size()));
}
BENCHMARK(BM_parse_multipart);

// The baseline: the same delimiters and header reading on std::string, each
// part's name and content copied out.
void parse_copies(const std::string& body, const std::string& boundary, std::map<std::string, std::string>& form)
{
    const std::string delimiter = "\r\n--" + boundary;
    const size_t end = body.find(delimiter + "--");
    if (end == std::string::npos)
        return;
    std::string rest = body.substr(0, end);
    const size_t first = rest.find("--" + boundary);
    rest = first == std::string::npos ? std::string() : rest.substr(std::min(rest.size(), first + boundary.size() + 4));
    while (!rest.empty()) {
        const size_t next = rest.find(delimiter);
        const std::string part = rest.substr(0, next);
        rest = next == std::string::npos ? std::string() : rest.substr(next + delimiter.size());
        const size_t blank = part.find("\r\n\r\n", 2);
        const std::string headers = blank == std::string::npos ? std::string() : part.substr(0, blank);
        std::string content = blank == std::string::npos ? std::string() : part.substr(blank + 4);
        const size_t at = headers.find("name=\"");
        std::string name;
        if (at != std::string::npos)
            name = headers.substr(at + 6, headers.find('"', at + 6) - at - 6);
        const size_t a = content.find_first_not_of(" \t");
        const size_t b = content.find_last_not_of(" \t");
        form[name] = a == std::string::npos ? std::string() : content.substr(a, b - a + 1);
    }
}

void BM_parse_multipart_copies(benchmark::State& state)
{
    const std::string& body = body_text();
    for (auto _ : state) {
        std::map<std::string, std::string> form;
        parse_copies(body, "BoundaryX", form);
        benchmark::DoNotOptimize(form);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_parse_multipart_copies);

} // namespace
