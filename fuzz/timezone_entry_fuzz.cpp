// The zone file "timezones.xml" as an administrator may supply it, any
// bytes: the loader, then every zone it read converted both ways at a few
// instants and asked for a few phone values. Nothing may crash, and each
// local time must be a real calendar time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings_reader.h"
#include "prov/timezone/date_formats.h"
#include "prov/timezone/timezone_entry.h"

namespace timezone_entry_fuzz_cpp {

using namespace pbx;

namespace {

// A default zone is set: the host's rule is not asked.
shared_string setting(int index) { return shared_string(index == 242 ? "GMT" : ""); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ctrl_read_registry = setting;
    fill_timezones(shared_string(reinterpret_cast<const char*>(data), int(size)));
    std::vector<std::string> names;
    timezone_mutex.lock("fuzz", 1);
    for (const auto& entry : timezones())
        names.push_back(entry.first);
    timezone_mutex.unlock("fuzz", 2);

    static const uint32_t instants[] = {0u, 946684800u, 1711846799u, 1711846800u, 4102444799u, 0xFFFFFFFFu};
    static const char* const parameters[] = {"dst-drux", "dst-spa", "utc-string", "gmt-hour-m3",
                                             "dst-yealink-stop-time", "enum 0 a=1 %zz=2", "dst-enable x y"};
    for (const std::string& name : names) {
        for (uint32_t t : instants) {
            local_time l;
            timezone_entry::get_localtime3(l, t, name);
            if (l.month < 1 || l.month > 12 || l.day < 1 || l.day > 31 || l.hour < 0 || l.hour > 23 ||
                l.minute < 0 || l.minute > 59 || l.second < 0 || l.second > 59 || l.weekday < 0 ||
                l.weekday > 6) {
                fprintf(stderr, "zone \"%s\" at %u: %d-%d-%d %d:%d:%d weekday %d\n", name.c_str(), t, l.year,
                        l.month, l.day, l.hour, l.minute, l.second, l.weekday);
                abort();
            }
            if (l.year >= 2000 && l.year <= 2099)
                timezone_entry::get_time(name, l.year, l.month, l.day, l.hour, l.minute, l.second);
        }
        const shared_string zone(name.data(), int(name.size()));
        for (const char* p : parameters)
            timezone_entry::get_parameter(zone, shared_string(p), shared_string());
        format_yyyymmdd(1719786600, zone);
        previous_day_yyyymmdd(zone);
        next_day_yyyymmdd(zone);
    }
    return 0;
}

} // namespace timezone_entry_fuzz_cpp
