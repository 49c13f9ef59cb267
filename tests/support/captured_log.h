#pragma once
// The global in-memory log as the tests read it: one "level text" line per
// stored message, oldest first.
#include <algorithm>
#include <string>
#include <vector>

#include "core/logging.h"

namespace captured_log {

// Logging on, the category at level, an empty log that keeps 1000 lines.
inline void start(int category, int level = 9)
{
    pbx::logging_on = true;
    pbx::global_log.levels[category] = level;
    pbx::log_set_length(1000);
    pbx::clear_log();
}

inline std::vector<std::string> lines()
{
    std::vector<std::string> out;
    pbx::log_lock.lock("captured_log::lines", 1);
    for (const pbx::log_message& m : pbx::global_log.messages)
        out.push_back(std::to_string(m.level) + " " + std::string(m.text.data(), size_t(m.text.length())));
    pbx::log_lock.unlock("captured_log::lines", 2);
    return out;
}

inline bool contains(const std::string& line)
{
    std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

// How many stored lines equal line.
inline int count(const std::string& line)
{
    std::vector<std::string> all = lines();
    return int(std::count(all.begin(), all.end(), line));
}

} // namespace captured_log
