#pragma once
// One log category switched on at a level for the life of this object, and
// the lines the global log stored meanwhile. The store starts empty, keeps
// at least 1000 lines and forgets the repeat state of earlier tests; at the
// end the store is emptied and the category's level, the switch and the
// store's length come back as they were.
//
//     test_support::log_capture log(log_category_tls, 3);
//     ...
//     EXPECT_TRUE(log.has("3 Bad Record Mac")) << log.all();
//
// Lines read "<level> <text>"; by default only those of the captured
// category, or of one named category, or of every category.
#include <algorithm>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/text_utils.h"

namespace test_support {

struct logged_line {
    int category = 0;
    int level = 0;
    std::string text;
};

class log_capture {
public:
    static constexpr int every_category = -1;

    explicit log_capture(int category, int level = 9)
        : category_(category), was_on_(pbx::logging_on.load()),
          was_length_(pbx::global_log.max_count.load())
    {
        for (int c = 0; c < pbx::log_category_count; ++c)
            was_levels_[c] = pbx::global_log.levels[c].load();
        pbx::logging_on = true;
        pbx::global_log.levels[category] = level;
        if (was_length_ >= 0 && was_length_ < 1000)
            pbx::log_set_length(1000);
        clear();
    }
    ~log_capture()
    {
        clear();
        for (int c = 0; c < pbx::log_category_count; ++c)
            pbx::global_log.levels[c] = was_levels_[c];
        pbx::log_set_length(was_length_);
        pbx::logging_on = was_on_;
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    // Switches one more category on for this capture (restored at the end).
    void also(int category, int level = 9) const { pbx::global_log.levels[category] = level; }

    // Forgets the stored lines and the repeat state (between table cases).
    void clear() const
    {
        pbx::clear_log();
        pbx::log_lock.lock("log_capture::clear", 1);
        pbx::global_log.last_text = pbx::shared_string();
        pbx::global_log.last_extra = pbx::shared_string();
        pbx::global_log.repeat_count = 0;
        pbx::log_lock.unlock("log_capture::clear", 2);
    }

    // The stored lines of the category, oldest first.
    std::vector<logged_line> stored(int category) const
    {
        std::vector<logged_line> out;
        pbx::log_lock.lock("log_capture::stored", 1);
        for (const pbx::log_message& m : pbx::global_log.messages)
            if (category == every_category || m.category == category)
                out.push_back(logged_line{m.category, m.level, std::string(pbx::view_of(m.text))});
        pbx::log_lock.unlock("log_capture::stored", 2);
        return out;
    }
    std::vector<logged_line> stored() const { return stored(category_); }

    // "<level> <text>" of the stored lines of the category.
    std::vector<std::string> lines(int category) const
    {
        std::vector<std::string> out;
        for (const logged_line& l : stored(category))
            out.push_back(std::to_string(l.level) + " " + l.text);
        return out;
    }
    std::vector<std::string> lines() const { return lines(category_); }

    // The texts of every stored line, for lines expected in the captured
    // category at level: a line of another category or level is preceded by
    // an entry that says so, which no expected text equals.
    std::vector<std::string> texts(int level) const
    {
        std::vector<std::string> out;
        for (const logged_line& l : stored(every_category)) {
            if (l.category != category_ || l.level != level)
                out.push_back("(category " + std::to_string(l.category) + ", level " + std::to_string(l.level) + ")");
            out.push_back(l.text);
        }
        return out;
    }

    bool has(const std::string& line, int category) const { return count(line, category) > 0; }
    bool has(const std::string& line) const { return has(line, category_); }
    // How many stored lines of the category equal line.
    int count(const std::string& line, int category) const
    {
        const std::vector<std::string> all = lines(category);
        return int(std::count(all.begin(), all.end(), line));
    }
    int count(const std::string& line) const { return count(line, category_); }

    // Every stored line of every category, one per row, for failure messages.
    std::string all() const
    {
        std::string out;
        for (const logged_line& l : stored(every_category))
            out += std::to_string(l.category) + "/" + std::to_string(l.level) + " " + l.text + "\n";
        return out;
    }

private:
    int category_;
    bool was_on_;
    int was_length_;
    int was_levels_[pbx::log_category_count] = {};
};

} // namespace test_support
