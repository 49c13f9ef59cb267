/*
 * Decides whether a call counts as spam and prepares names and numbers for display on an
 * extension. is_spam_call weighs the score stored on the call against a threshold, each read from
 * the most specific setting that is filled in. apply_adrbook_name works apart from that, on a copy
 * of the address it is given.
 */
#include "call/routing/screening.h"

#include "accounts/account_accessors.h"
#include "call/call_log.h"
#include "accounts/number_forms.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/shared_string.h"
#include "db/schema.h"

namespace pbx {

bool is_spam_call(int32_t call, int32_t account, int32_t domain)
{
    shared_string score = tables::cobjs.get(call, shared_string("score"));
    // Fixed verdicts come first and ignore every threshold.
    if (score.equals("black"))
        return true;
    if (score.equals("white") || score.equals("adrbook"))
        return false;

    const char* score_source = "";
    // An anonymous caller has no score of its own, so one is looked up: user, domain, system, then
    // 50. With both defaults, 50 is below 75 and the call passes.
    if (score.equals("anonymous")) {
        score = shared_string();
        const shared_string column("anonymous_spam_score");
        if (account != 0) {
            score = tables::users.get(account, column);
            score_source = " (from user setting for anonymous)";
        }
        if (score.empty()) {
            score = tables::domains.get(domain, column);
            score_source = " (from domain setting for anonymous)";
        }
        if (score.empty()) {
            score = ctrl_read_registry(setting_anonymous_spam_score);
            score_source = " (from system setting for anonymous)";
        }
        if (score.empty()) {
            score = shared_string("50");
            score_source = " (from default setting for anonymous)";
        }
    }

    const shared_string column("spam_threshold");
    shared_string threshold;
    const char* threshold_source = "user";
    if (account != 0)
        threshold = tables::users.get(account, column);
    if (threshold.empty()) {
        threshold = tables::domains.get(domain, column);
        threshold_source = "domain";
    }
    if (threshold.empty()) {
        threshold = ctrl_read_registry(setting_spam_threshold);
        threshold_source = "system";
    }
    if (threshold.empty()) {
        threshold = shared_string("75");
        threshold_source = "default";
    }

    // A score equal to the threshold already counts as spam: 75 against 75 returns true, 74
    // returns false.
    if (score.to_int() < threshold.to_int())
        return false;
    log_call_line(domain, log_category_trunk, 5, "Call %d: Considered SPAM because score %s%s is higher than %s threshold %s",
                  call, score, shared_string(score_source), shared_string(threshold_source), threshold);
    return true;
}

shared_string adrbook_display_name(int32_t entry)
{
    shared_string text;
    format_text(text, "%s %s", 2, format_arg_string(tables::adrbook.get(entry, shared_string("first"))),
                format_arg_string(tables::adrbook.get(entry, shared_string("name"))));
    // Removes the blank left over when one part is missing, so an entry with only "Smith" does not
    // become " Smith".
    return text.trim_set(shared_string(" \t\r\n"));
}

name_addr apply_adrbook_name(int32_t domain, int32_t account, const name_addr& caller)
{
    name_addr out = caller;
    // Without an extension the address is returned unchanged, as for a trunk call with no account.
    if (!is_extension(account))
        return out;
    const shared_string number = caller.uri().number();
    if (number.empty())
        return out;
    const shared_string local = global_to_local_number(domain, number);
    // A "tel" address keeps its number in the host part, others in the user part.
    if (out.uri().scheme().equals("tel"))
        out.uri().set_host(local);
    else
        out.uri().set_user(local);
    out.mark_changed();
    // The lookup uses the number as it came, not the local form just written.
    if (const int32_t entry = call_neighbours.adrbook_find_number(domain, account, number))
        out.set_display_name(adrbook_display_name(entry));
    return out;
}

} // namespace pbx
