// Provisioning templates and request attributes on any bytes: the input up
// to its first 0xff byte is a template, the rest the value of the attributes
// "mac", "model", "authorization" and "v". The template renders for two
// accounts in each encoding, and through the map replacement. Checked:
// every secret span lies inside the
// output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/shared_string.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "prov/template/template_engine.h"

namespace template_engine_fuzz_cpp {

using namespace pbx;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct setup {
    int32_t a = 0;
    int32_t b = 0;
    setup()
    {
        fuzz_tables::define_catalogue_columns();
        const int32_t d = fuzz_tables::add_row(tables::domains, {{"name", "pbx.example"}});
        for (int32_t* account : {&a, &b}) {
            const int32_t x = fuzz_tables::add_row(tables::extensions, {});
            *account = fuzz_tables::add_row(tables::users,
                                            {{"domain", shared_string(d)}, {"type", "extensions"}, {"id", shared_string(x)}});
        }
        fuzz_tables::add_row(tables::macs, {{"adr", "001565ABCDEF"}, {"pass", "pw"}, {"domain", shared_string(d)},
                                            {"user", shared_string(a)}});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static setup* s = new setup;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\xff');
    const std::string_view text = input.substr(0, cut);
    const std::string_view value = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const shared_string v(value.data(), int(value.size()));
    for (const char* encoding : {"xml", "json", ""}) {
        std::vector<int32_t> accounts{s->a, s->b};
        pnp_attribute_map attributes{{"mac", v}, {"model", v}, {"authorization", v}, {"v", v}};
        pnp_secret_spans spans;
        const shared_string out = get_pnp_parameter(0, shared_string(text.data(), int(text.size())), "f.cfg",
                                                    encoding, accounts, attributes, 1, spans);
        for (const auto& [at, length] : spans)
            check(at >= 0 && length > 0 && at + length <= out.length());
        replace_placeholders(shared_string(text.data(), int(text.size())), attributes);
    }
    return 0;
}

} // namespace template_engine_fuzz_cpp
