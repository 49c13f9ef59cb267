#include "call/co_lines.h"

#include "call/neighbours.h"
#include "core/resultset.h"
#include "core/shared_string.h"
#include "db/schema.h"
#include "presence/dialog_state.h"

namespace pbx {

namespace {

const shared_string co_lines_col_leg("leg");
const shared_string co_lines_col_user("user");
const shared_string col_ts("ts");

void refresh_line_account(int32_t line)
{
    const int32_t account =
        tables::users.find2(shared_string("type"), shared_string("colines"), shared_string("id"), shared_string(line));
    if (account != 0)
        calculate_dialog_state(account);
}

} // namespace

void seize_co_line(int32_t line, int32_t leg)
{
    table& colines = tables::colines;
    if (!colines.exists(line))
        return;
    colines.set(line, co_lines_col_user, shared_string(), false, false);
    colines.set(line, col_ts, shared_string(), false, false);
    colines.set(line, co_lines_col_leg, shared_string(leg), false, false);
    colines.write_row(line, false);
    refresh_line_account(line);
}

void release_co_line(int32_t leg)
{
    table& colines = tables::colines;
    // The set stays as it was while the lines change their `leg`.
    const resultset held = colines.list(co_lines_col_leg, shared_string(leg));
    for (int32_t line : held) {
        colines.set(line, co_lines_col_user, shared_string(), false, false);
        colines.set(line, col_ts, shared_string(), false, false);
        colines.set(line, co_lines_col_leg, shared_string(), false, false);
        colines.write_row(line, false);
        refresh_line_account(line);
    }
}

} // namespace pbx
