#pragma once
// What the call benchmarks share: a data directory of their own, rows made
// in one call, and a server queue emptied without running its commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include <stdlib.h>

#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/queues.h"
#include "core/shared_string.h"
#include "db/settings_store.h"
#include "db/schema.h"
#include "db/table.h"

// A data directory of the benchmark's own under the parent (/dev/shm keeps
// it in memory, /tmp on disk), entered for the run: the settings loaded and
// the tables defined. With calls_in_memory the call objects and legs write
// no row files. Left and removed at the end.
struct bench_data_directory {
    explicit bench_data_directory(const char* parent = "/dev/shm", bool calls_in_memory = false)
    {
        std::string pattern = std::string(parent) + "/pbx_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        dir = pattern;
        std::filesystem::current_path(dir);
        pbx::ctrl_load_settings();
        if (calls_in_memory) {
            pbx::tables::cobjs.persistent = false;
            pbx::tables::legs.persistent = false;
        }
        pbx::define_tables();
    }
    ~bench_data_directory()
    {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir);
    }
    bench_data_directory(const bench_data_directory&) = delete;
    bench_data_directory& operator=(const bench_data_directory&) = delete;
    std::string dir;
};

// A row of the table with the columns' values, written to no file.
inline int32_t bench_add_row(pbx::table& t,
                             std::initializer_list<std::pair<const char*, pbx::shared_string>> values)
{
    const int32_t row = t.create(false);
    for (const auto& [column, value] : values)
        t.set(row, pbx::shared_string(column), value, false, false);
    return row;
}

// Takes what the benchmark posted off the server queue without running it.
inline void bench_empty_server_queue()
{
    const auto saved = pbx::bus_handlers.to_server;
    pbx::bus_handlers.to_server = {};
    pbx::pbxsrv_soap();
    pbx::bus_handlers.to_server = saved;
}
