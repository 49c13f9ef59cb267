#include "web/forms/speed_dials.h"

#include "core/format_text.h"
#include "core/logging.h"
#include "db/schema.h"
#include "web/server_log.h"

namespace pbx {

namespace {

const shared_string& spd_column(int which)
{
    static const shared_string names[] = {shared_string("speed"), shared_string("domain"),
                                          shared_string("user")};
    return names[which];
}

void spd_log(int32_t domain, const char* pattern, const shared_string& code)
{
    if (!server_log_on(log_category_webserver, domain, 5))
        return;
    shared_string line;
    format_text(line, pattern, 1, format_arg_string(code));
    server_log(log_category_webserver, domain, 5, line);
}

// Every listed entry but the one being saved loses its code.
void spd_erase_others(const resultset& rows, int32_t entry, const shared_string& domain, const char* pattern,
                      const shared_string& code)
{
    for (int32_t row : rows) {
        if (row == entry)
            continue;
        spd_log(domain.to_int(), pattern, code);
        tables::adrbook.set(row, spd_column(0), shared_string(), true, false);
    }
}

} // namespace

void clear_other_speed_dials(const shared_string& domain, int32_t entry, const shared_string& code)
{
    if (code.empty())
        return;
    const resultset rows = tables::adrbook.list2(spd_column(0), code, spd_column(1), domain);
    spd_erase_others(rows, entry, domain, "Setting speed dial number: %s is ambiguous, erasing old entry", code);
}

bool set_speed_dial(const shared_string& domain, const shared_string& user, int32_t entry, const shared_string& code)
{
    if (code.empty())
        return false;
    if (tables::adrbook.find3(spd_column(0), code, spd_column(1), domain, spd_column(2), shared_string()) != 0) {
        spd_log(domain.to_int(), "Speed dial %s is already set under this domain. Don't overwrite it", code);
        return true;
    }
    const resultset rows = tables::adrbook.list3(spd_column(0), code, spd_column(1), domain, spd_column(2), user);
    spd_erase_others(rows, entry, domain, "Setting speed dial number: %s is already set, erasing old entry", code);
    return false;
}

} // namespace pbx
