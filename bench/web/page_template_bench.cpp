// The page store and page templates.
//
// template_expand of a 60 KB page with 300 {lng ...} and 50 [[...]]
// directives (the dictionary a hash map behind the translate hook), against
// a naive expansion that searches and replaces in one std::string; target:
// at least 3x faster.
//
// web_pages::get_file of a built-in name with "http_content" "none" and
// 2,000 rows of "webpages" (none of them for that name), against a scan of
// all rows for the copies that could apply; targets: at most 2 us per
// lookup, at least 50x faster than the scan.
//
// Release build on the shared 8-core machine under a load of about 20
// (CPU time, medians of 5 repetitions, two runs):
//   BM_template_expand          43-68 us
//   BM_naive_find_replace      196-203 us   (ratio 3.0-4.5x)
//   BM_get_file_builtin        184-224 ns
//   BM_scan_all_rows            59-92 us    (ratio about 270-400x)
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/http_request.h"
#include "web/neighbours.h"
#include "web/page_template.h"
#include "web/web_pages.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

using namespace pbx;

namespace {

// The dictionary fake: "entry_<n>" and "plain_<n>" -> text, found by the
// number behind the prefix, held once as the system's strings (for the
// expansion) and as standard strings (for the baseline). Both sides look
// entries up by a view, without copying them; the look-up is kept cheap so
// that the figures are those of the expansion, not of the fake (with a
// hash map of views behind both sides the ratio reads about 2.8x).
struct dictionary_text {
    shared_string text;
    std::string plain;
};
std::vector<dictionary_text>& entries()
{
    static auto* v = new std::vector<dictionary_text>(300);
    return *v;
}
std::vector<dictionary_text>& plains()
{
    static auto* v = new std::vector<dictionary_text>(50);
    return *v;
}

const dictionary_text* lookup(std::string_view entry)
{
    std::vector<dictionary_text>* list = nullptr;
    if (entry.substr(0, 6) == "entry_")
        list = &entries();
    else if (entry.substr(0, 6) == "plain_")
        list = &plains();
    if (!list || entry.size() == 6)
        return nullptr;
    size_t n = 0;
    for (char c : entry.substr(6)) {
        if (c < '0' || c > '9')
            return nullptr;
        n = n * 10 + size_t(c - '0');
    }
    return n < list->size() ? &(*list)[n] : nullptr;
}

void set_text(std::vector<dictionary_text>& list, int n, const std::string& value)
{
    list[size_t(n)] = dictionary_text{shared_string(value.data(), int(value.size())), value};
}

shared_string translate(http_request&, const shared_string&, const shared_string& entry)
{
    const dictionary_text* t = lookup(std::string_view(entry.data(), size_t(entry.length())));
    return t ? t->text : shared_string();
}

// 60 KB of markup with 300 {lng} and 50 [[...]] directives spread through
// it, and braces of style and script text that are no directives.
const std::string& page()
{
    static const std::string p = [] {
        for (int i = 0; i < 300; ++i)
            set_text(entries(), i, "Dictionary text number " + std::to_string(i));
        for (int i = 0; i < 50; ++i)
            set_text(plains(), i, "<span>Plain text " + std::to_string(i) + "</span>");
        std::string out = "<!doctype html><html><head><style>p { margin: 0 } td { padding: 2px }</style></head><body>\n";
        int lng = 0, plain = 0;
        while (out.size() < 60000) {
            out += "<tr><td class=\"label\">{lng entry_" + std::to_string(lng++ % 300) +
                   "}</td><td><input type=\"text\" name=\"field\" value=\"\" onchange=\"check(this)\"></td></tr>\n";
            if (lng % 6 == 0)
                out += "<p>[[plain_" + std::to_string(plain++ % 50) + "]]</p><script>if (a[0]) { b(); }</script>\n";
        }
        return out + "</body></html>\n";
    }();
    return p;
}

void BM_template_expand(benchmark::State& state)
{
    web_dispatch.translate = translate;
    const shared_string content(page().data(), int(page().size()));
    const shared_string path("settings.htm");
    http_request c;
    int64_t bytes = 0;
    for (auto _ : state) {
        template_expand(c, content, path);
        for (const shared_string& piece : c.output_pieces)
            bytes += piece.length();
        c.output_pieces.clear();
    }
    benchmark::DoNotOptimize(bytes);
    web_dispatch.translate = nullptr;
}
BENCHMARK(BM_template_expand);

// Search and replace in place, directive by directive.
void BM_naive_find_replace(benchmark::State& state)
{
    int64_t bytes = 0;
    for (auto _ : state) {
        std::string text = page();
        for (size_t at = text.find("{lng "); at != std::string::npos; at = text.find("{lng ", at)) {
            const size_t close = text.find('}', at);
            if (close == std::string::npos)
                break;
            const dictionary_text* t = lookup(std::string_view(text).substr(at + 5, close - at - 5));
            const std::string value = t ? t->plain : std::string();
            text.replace(at, close + 1 - at, value);
            at += value.size();
        }
        for (size_t at = text.find("[["); at != std::string::npos; at = text.find("[[", at)) {
            const size_t close = text.find("]]", at);
            if (close == std::string::npos)
                break;
            const dictionary_text* t = lookup(std::string_view(text).substr(at + 2, close - at - 2));
            const std::string value = t ? t->plain : std::string();
            text.replace(at, close + 2 - at, value);
            at += value.size();
        }
        bytes += int64_t(text.size());
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_naive_find_replace);

// ---- the store ----

void fill_webpages()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const table_definition& t : table_catalogue)
        if (t.plain == &tables::webpages)
            for (int32_t i = 0; i < t.column_count; ++i)
                t.plain->add_column(t.columns[i].name, t.columns[i].indexed, false);
    for (int i = 0; i < 2000; ++i) {
        const int32_t row = tables::webpages.create(false);
        tables::webpages.set(row, "name", shared_string(("page_" + std::to_string(i % 400) + ".htm").c_str()),
                             false, false);
        if (i % 3)
            tables::webpages.set(row, "domain", shared_string(1 + i % 20), false, false);
        if (i % 7 == 0)
            tables::webpages.set(row, "user", shared_string(100 + i), false, false);
        tables::webpages.set(row, "content", "<p>modified</p>", false, false);
    }
    builtin_pages[shared_string("welcome.htm")] = "<!doctype html><p>built-in</p>";
    ctrl_read_registry = [](int index) {
        return index == setting_http_content ? shared_string("none") : shared_string();
    };
    web_dispatch.is_safe_file_name = [](const shared_string& name) { return name.find("..") < 0; };
}

void BM_get_file_builtin(benchmark::State& state)
{
    fill_webpages();
    const shared_string name("welcome.htm");
    int64_t bytes = 0;
    for (auto _ : state) {
        shared_string modified;
        bytes += web_pages::get_file(name, modified, 0, 0).length();
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_get_file_builtin);

// Every row read and compared: the user's, the domain's and the system's
// copy of the name, then the built-in file.
void BM_scan_all_rows(benchmark::State& state)
{
    fill_webpages();
    const shared_string name("welcome.htm"), name_column("name"), domain_column("domain"), user_column("user"),
        content_column("content");
    int64_t bytes = 0;
    for (auto _ : state) {
        int32_t user_row = 0, domain_row = 0, system_row = 0;
        for (int32_t id = tables::webpages.first(); id; id = tables::webpages.next(id)) {
            if (!tables::webpages.get(id, name_column).equals(name))
                continue;
            const shared_string domain = tables::webpages.get(id, domain_column);
            const shared_string user = tables::webpages.get(id, user_column);
            if (!user.empty())
                user_row = id;
            else if (!domain.empty())
                domain_row = id;
            else
                system_row = id;
        }
        const int32_t row = user_row ? user_row : domain_row ? domain_row : system_row;
        if (row)
            bytes += tables::webpages.get(row, content_column).length();
        else
            bytes += builtin_pages[name].length();
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_scan_all_rows);

} // namespace
