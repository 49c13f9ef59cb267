#pragma once
// The numbers routing dialled (dial_number) while this object lives, as its
// application log shows them, each as "dial_number <account> <dial plan>
// <call> <number>": the account is the one whose primary alias the line
// names (0 when the line names none), the call is the last call object that
// has been given a dial plan, and the dial plan is that call's.
//
//     call_test::dial_log dials;
//     ... run the code ...
//     EXPECT_EQ(dials.lines(), std::vector<std::string>{"dial_number 12 3 7 202"});
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/logging.h"
#include "core/shared_string.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "support/log_capture.h"

namespace call_test {

class dial_log {
public:
    std::vector<std::string> lines() const
    {
        static const std::string said = "Dial number ";
        static const std::string from = " from user ";
        // " and dial plan NAME" or " and no dial plan" follows the user.
        static const std::string plan = " and ";
        std::vector<std::string> out;
        for (const test_support::logged_line& l : log_.stored()) {
            if (l.level != 4 || l.text.rfind(said, 0) != 0)
                continue;
            std::string number = l.text.substr(said.size());
            int32_t account = 0;
            if (const size_t at = number.find(from); at != std::string::npos) {
                std::string name = number.substr(at + from.size());
                name = name.substr(0, name.find(plan));
                number = number.substr(0, at);
                for (int32_t alias : pbx::tables::user_alias.list(pbx::shared_string("name"),
                                                                  pbx::shared_string(name.c_str()))) {
                    const int32_t user = pbx::tables::user_alias.get(alias, pbx::shared_string("user")).to_int();
                    if (pbx::account_name(user).equals(name.c_str()))
                        account = user;
                }
            }
            int32_t call = 0;
            for (int32_t row : pbx::tables::cobjs.list_all())
                if (!pbx::tables::cobjs.get(row, pbx::shared_string("dialplan")).empty() && row > call)
                    call = row;
            const std::string dial_plan =
                call == 0 ? "" : std::string(pbx::view_of(pbx::tables::cobjs.get(call, pbx::shared_string("dialplan"))));
            out.push_back("dial_number " + std::to_string(account) + " " + dial_plan + " " + std::to_string(call) +
                          " " + number);
        }
        return out;
    }

    // Forgets the numbers dialled so far.
    void clear() const { log_.clear(); }

private:
    test_support::log_capture log_{pbx::log_category_app, 4};
};

} // namespace call_test
