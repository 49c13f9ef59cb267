#pragma once
// Switches the general log category on at a level for one test and gives the
// lines it stored; the previous state comes back at the end.
#include "core/logging.h"
#include "core/text_utils.h"

#include <string>
#include <vector>

namespace pbx {

class general_log {
public:
    explicit general_log(int level) : was_on_(logging_on.load()), was_level_(global_log.levels[0].load()) {
        logging_on = true;
        global_log.levels[log_category_general] = level;
        clear_log();
        global_log.last_text = shared_string();  // no repeat of an earlier test's line
    }
    ~general_log() {
        clear_log();
        global_log.levels[log_category_general] = was_level_;
        logging_on = was_on_;
    }
    general_log(const general_log&) = delete;
    general_log& operator=(const general_log&) = delete;

    // Texts of the stored lines; each must be of the general category at
    // the given level.
    std::vector<std::string> lines(int level) const {
        std::vector<std::string> out;
        for (const log_message& m : global_log.messages) {
            if (m.category != log_category_general || m.level != level) out.push_back("(other category or level) ");
            out.emplace_back(view_of(m.text));
        }
        return out;
    }

private:
    bool was_on_;
    int was_level_;
};

}  // namespace pbx
