// The settings loader on arbitrary "pbx.xml" texts (truncated or unbalanced
// elements, huge values, bad base64, stray marks): it never crashes or
// hangs and never writes a settings file (a missing key must not make one).
#include "db/settings_store.h"

#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "db/settings_catalogue.h"

namespace settings_store_fuzz_cpp {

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
    load_settings_text(shared_string(reinterpret_cast<const char*>(data), int(size)));
    if (access(settings_file_name, F_OK) == 0)
        abort();
    // Unused slots (no name in the catalogue) stay empty whatever the text
    // names.
    for (int i = 0; i < setting_count; ++i)
        if (setting_catalogue[i].name[0] == 0 &&
            (!global_settings.values[i].empty() || !global_settings.names[i].empty()))
            abort();
    return 0;
}

} // namespace settings_store_fuzz_cpp
