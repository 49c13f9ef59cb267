// The settings loader on arbitrary "pbx.xml" texts (truncated or unbalanced
// elements, huge values, bad base64, stray marks): it never crashes or
// hangs, never writes the file, and a value it cannot take keeps its
// default.
#include "db/settings_store.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "db/settings_catalogue.h"

using namespace pbx;

namespace {

bool enter_data_root()
{
    char name[] = "/tmp/pbx_settings_fuzz_XXXXXX";
    return mkdtemp(name) && chdir(name) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = enter_data_root();
    if (!ready)
        abort();
    if (size > (1 << 20))
        return 0;
    FILE* f = fopen(settings_file_name, "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    ctrl_load_settings();

    // The loader never rewrites the file (a missing key must not make one).
    FILE* g = fopen(settings_file_name, "rb");
    if (!g)
        abort();
    std::string back(size + 1, '\0');
    size_t n = fread(back.data(), 1, back.size(), g);
    fclose(g);
    if (n != size || back.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)
        abort();
    // Unused slots stay empty whatever the file names.
    for (int i : {44, 185, 365, 396})
        if (!global_settings.values[i].empty() || !global_settings.names[i].empty())
            abort();
    return 0;
}
