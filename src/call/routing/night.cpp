#include "call/routing/night.h"

#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/neighbours.h"
#include "call/call_log.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

// The entries between single blanks; two blanks in a row make an empty
// entry, so positions stay paired. An empty text has no entry.
std::vector<shared_string> blank_entries(const shared_string& text)
{
    std::vector<shared_string> out;
    if (text.empty())
        return out;
    const std::string_view v = view_of(text);
    size_t start = 0;
    for (;;) {
        const size_t blank = v.find(' ', start);
        const size_t end = blank == std::string_view::npos ? v.size() : blank;
        out.push_back(text.substr(int(start), int(end - start)));
        if (blank == std::string_view::npos)
            break;
        start = blank + 1;
    }
    return out;
}

} // namespace

shared_string night_mode_destination(int32_t domain, const shared_string& flag, const shared_string& night)
{
    const std::vector<shared_string> flags = blank_entries(flag);
    const std::vector<shared_string> targets = blank_entries(night);
    const shared_string always("#t");
    const shared_string srvflags("srvflags");
    const shared_string on("true");
    for (size_t i = 0; i < flags.size() && i < targets.size(); ++i) {
        const shared_string f = flags[i].to_lower();
        if (f.empty() || targets[i].empty())
            continue;
        const shared_string d = db_neighbours.normalize_phone_number(domain, targets[i]);
        if (d.empty())
            continue;
        if (f.equals(always)) {
            log_call_line(domain, log_category_app, 7, "Night mode: Redirect all calls to %s", d);
            return d;
        }
        // The account is looked up by the name as written.
        const int32_t account = find_account(domain, flags[i]);
        if (account <= 0 || !tables::users.get(account, shared_string("type")).equals(srvflags)) {
            log_call_line(domain, log_category_app, 3, "Night mode: Account %s is not a Service Flag", f);
            continue;
        }
        if (accounts_neighbours.service_flag_state(account).equals(on)) {
            log_call_line(domain, log_category_app, 7, "Night mode: Goto night service %s", d);
            return d;
        }
    }
    return shared_string();
}

} // namespace pbx
