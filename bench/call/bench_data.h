#pragma once
// A data directory of a benchmark's own under the parent (/dev/shm keeps it
// in memory, /tmp on disk), entered for the run: the settings loaded and
// the tables defined. With calls_in_memory the call objects and legs write
// no row files. Left and removed at the end.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "db/settings_store.h"
#include "db/schema.h"
#include "db/table.h"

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
