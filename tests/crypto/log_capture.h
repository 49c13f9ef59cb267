#pragma once
// Turns a log category on at level 9 for one test and gives the texts of the
// lines stored in it; the previous state comes back at the end.
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/text_utils.h"

namespace crypto_log {

class capture {
public:
    explicit capture(int category) : category_(category), was_on_(pbx::logging_on.load())
    {
        was_level_ = pbx::global_log.levels[category].load();
        pbx::logging_on = true;
        pbx::global_log.levels[category] = 9;
        pbx::clear_log();
        pbx::global_log.last_text = pbx::shared_string();
    }
    ~capture()
    {
        pbx::clear_log();
        pbx::global_log.levels[category_] = was_level_;
        pbx::logging_on = was_on_;
    }
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;

    // "<level> <text>" of every line of the category.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const pbx::log_message& m : pbx::global_log.messages)
            if (m.category == category_)
                out.push_back(std::to_string(m.level) + " " + std::string(pbx::view_of(m.text)));
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }

private:
    int category_;
    bool was_on_;
    int was_level_;
};

} // namespace crypto_log
