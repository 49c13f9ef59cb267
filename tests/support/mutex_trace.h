#pragma once
// Runs a piece of a test with the server mutex's tracing on, in a fresh
// directory of its own, and returns what the mutex wrote to its report
// ("mutex.txt"): one line per owner check that failed, "Must own: <name>
// <line>". The process is taken out of single-thread mode meanwhile, since
// the checks only report there.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/memory_pool.h"
#include "core/run_mutexes.h"

namespace test_support {

template <class F>
std::string server_mutex_report(F&& run)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    char dir[] = "/tmp/pbx_mutex_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "mkdtemp failed";
    std::filesystem::current_path(dir);
    const bool was_single = pbx::single_thread_mode.load();
    pbx::single_thread_mode = false;
    pbx::srv_run_mutex.trace_level = 1;
    run();
    pbx::srv_run_mutex.trace_level = 0;
    pbx::single_thread_mode = was_single;
    std::stringstream report;
    {
        std::ifstream in("mutex.txt");
        report << in.rdbuf();
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    return report.str();
}

} // namespace test_support
