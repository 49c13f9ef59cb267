// Putting an attendant's caller through to an extension or a number, and
// the attendant's music on hold.
//
// The put-through checks (mailbox, do-not-disturb, forwarding, working hours
// and SPAM screening of the target) are not here yet: check_hours rings the
// target's live contacts at once, and redirect dials the destination
// without a Diversion reason.
#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/common/app_api.h"
#include "apps/neighbours.h"
#include "call/call_log.h"
#include "call/neighbours.h"
#include "call/routing/dial.h"
#include "core/logging.h"
#include "db/moh_mask.h"

namespace pbx {

namespace {

bool mailbox_enabled_extension(int32_t account)
{
    return is_extension(account) && !get_account_setting(account, shared_string("mb_enable")).equals("false");
}

} // namespace

int32_t attendant_mailbox_prefix(int32_t domain, const shared_string& number, shared_string& option, int32_t account)
{
    option = shared_string("0");
    const shared_string prefix = tables::domains.get(domain, shared_string("mb_prefix"));
    if (prefix.empty() || number.length() < prefix.length() || !number.left(prefix.length()).equals(prefix))
        return 0;
    if (!tables::domains.get(domain, shared_string("voicemail")).empty()) {
        log_call_line(domain, log_category_app, 7, "Mailbox prefix ignored because external voicemail in use");
        return 0;
    }
    const shared_string rest = number.substr_from(prefix.length());
    const shared_string name = rest.field(0, '*');
    const shared_string chosen(rest.field(1, '*').to_int());
    if (name.empty()) {
        if (!mailbox_enabled_extension(account))
            return 0;
        option = chosen;
        return account;
    }
    const int32_t mailbox = find_account(domain, name);
    if (!mailbox_enabled_extension(mailbox))
        return 0;
    option = chosen;
    return mailbox;
}

void attendant::to_mailbox(const shared_string& option)
{
    if (return_extension.empty()) {
        set_call_owner(cobj, target_account, shared_string("mailbox"), 0);
        apps_neighbours.set_diversion_unconditional(cobj, target_account);
        call_applications.mailbox_answer(cobj, option);
        cobj = 0;
        return;
    }
    if (!is_extension(find_account(domain, return_extension)))
        return;
    set_call_owner(cobj, 0, shared_string("attendant"), 0);
    welcome(return_extension, false);
}

void attendant::play_moh(shared_string& source, shared_string& seek, int32_t& volume)
{
    const int32_t row = attendant_setting(settings_row, "moh").to_int();
    if (row == 0 || !tables::mohs.exists(row))
        return;
    const shared_string owner = tables::mohs.get(row, shared_string("domain"));
    if (!owner.empty() && owner.to_int() != domain)
        return;
    source = moh_source_string(tables::mohs.get(row, shared_string("type")), tables::mohs.get(row, shared_string("file")));
    seek = tables::mohs.get(row, shared_string("seek"));
    const shared_string level = tables::mohs.get(row, shared_string("volume"));
    if (!level.empty())
        volume = level.to_int();
}

void attendant::check_hours(int32_t flag)
{
    if (target_account == 0 || !is_extension(target_account)) {
        play_state(shared_string("not_existing"));
        return;
    }
    ring_dialled_extension(cobj, target_account, flag, alias);
    if (tables::cobjs.get(cobj, shared_string("is")).equals("noise"))
        state = shared_string("noise");
}

void attendant::redirect(const shared_string& to, const shared_string&)
{
    dial_number(target_account, get_dial_plan(target_account), cobj, to);
    cobj = 0;
}

void attendant::check_destination(const shared_string& number_text)
{
    target_account = find_account(domain, number_text);
    check_hours(0);
}

} // namespace pbx
