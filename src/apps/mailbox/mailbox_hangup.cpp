// The end of a mailbox call and of a caller's recording: the message is
// kept or discarded, announced, and the account's waiting state recounted.
#include <cstdint>

#include "accounts/account_accessors.h"
#include "apps/common/app_api.h"
#include "apps/mailbox/mailbox.h"
#include "apps/mailbox/message_store.h"
#include "apps/mailbox/neighbours.h"
#include "apps/messaging/cell_callbacks.h"
#include "apps/messaging/mwi.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/tracking_state.h"
#include "core/time_ms.h"

namespace pbx {

namespace {

// `mb_min_dur` as a number of seconds; text that is no number counts as 1.
int32_t mbhang_minimum(int32_t domain)
{
    // A domain of 0 or less has no setting to read, so the empty text falls through to the default
    // of 1.
    const shared_string value = domain > 0 ? tables::domains.get(domain, shared_string("mb_min_dur")) : shared_string();
    const shared_string t = value.trim_char(' ');
    // A leading sign is skipped by the digit test but stays part of the number. "-5" gives -5 and
    // "0" gives 0, and both switch off the length test in message_too_short; "+", "2.5" and "3s"
    // give 1.
    int i = t.at(0) == '-' || t.at(0) == '+' ? 1 : 0;
    if (i >= t.length())
        return 1;
    for (int j = i; j < t.length(); ++j)
        if (t.at(j) < '0' || t.at(j) > '9')
            return 1;
    return t.to_int();
}

} // namespace

// Returns true only when the message was discarded. A missing row gives false, the same as a
// message that was kept, so the result does not prove that a message exists.
bool mailbox::message_too_short(int32_t minimum_seconds)
{
    post_set_recording(call_id, shared_string("mailbox"), shared_string(), false, false, shared_string());
    table& messages = tables::messages;
    if (message_id <= 0 || !messages.exists(message_id))
        return false;
    const uint64_t started = time_ms::parse(messages.get(message_id, shared_string("start"))).value;
    const uint64_t now = time_ms::now().value;
    // The times are unsigned: without the comparison, a clock set back during the recording would
    // wrap to a huge length instead of 0.
    const int64_t length = now > started ? int64_t(now - started) : 0;
    // With a minimum of 3, a recording of 2999 ms is discarded and one of 3000 ms is kept with a
    // duration of 3. The duration drops the fraction, so 3999 ms is stored as 3 too.
    if (minimum_seconds > 0 && length < int64_t(minimum_seconds) * 1000) {
        log_call_line(domain, log_category_app, 5, "Voicemail from %s to %s too short, discarding it",
                      messages.get(message_id, shared_string("from")), account_name(account));
        message_delete(message_id);
        return true;
    }
    messages.set(message_id, shared_string("type"), shared_string("vmail"), false, false);
    messages.set(message_id, shared_string("callid"),
                 leg > 0 ? tables::legs.get(leg, shared_string("cid")) : shared_string(), false, false);
    messages.set(message_id, shared_string("duration"), shared_string(int32_t(length / 1000)), true, false);
    return false;
}

// The account to notify is read from the message row, not from this mailbox, because the keypad
// also calls this after giving a message to another user.
void mailbox::check_short_mwi(int32_t message)
{
    table& messages = tables::messages;
    if (message <= 0 || !messages.exists(message)) {
        log_call_line(domain, log_category_app, 5, "Voice mail message %d may be too short, not sending MWI", message);
        return;
    }
    if (messages.get(message, shared_string("avail")).empty())
        messages.set(message, shared_string("when"), shared_string("send"), true, false);
    else
        mailbox_neighbours.voicemail_send_check(message);
    // The row is looked up again after the send check, so nothing is updated for a message that is
    // gone by then.
    if (!messages.exists(message))
        return;
    const int32_t owner = messages.get(message, shared_string("user")).to_int();
    mwi_update(owner);
    voicemail_cell_mwi(owner);
}

void mailbox::on_hangup()
{
    if (state.equals("record")) {
        message_too_short(mbhang_minimum(domain));
        tables::cobjs.set(cobj, shared_string("sc"), shared_string("200"), true, false);
        // If the length test has just deleted the row, this call does no more than log that fact.
        check_short_mwi(message_id);
    } else if (state.equals("announcement") || state.equals("announcement3") || state.equals("anorec") ||
               state.equals("full")) {
        apps_neighbours.email_missed_call(account, cobj);
    } else if (state.equals("after_recording")) {
        tables::cobjs.set(cobj, shared_string("sc"), shared_string("200"), true, false);
        check_short_mwi(message_id);
    }
    // Purging comes before the update, so that the waiting state is worked out without the
    // messages marked as deleted.
    mailbox_purge_deleted(account);
    mwi_update(account);
    delete_unfinished();
    set_call_object_state(cobj, shared_string());
}

} // namespace pbx
