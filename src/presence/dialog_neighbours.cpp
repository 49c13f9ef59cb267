/*
 * Holds the service table with its defaults. Every member points to a function, so
 * calculate_dialog_state can call through it without a null check; only the do-not-disturb default
 * does any work.
 */
#include "presence/dialog_neighbours.h"

#include "accounts/account_settings.h"

namespace pbx {

namespace {

// Ignores the caller, so the answer is the same for everyone.
bool dnd_flag(int32_t extension, int32_t) { return get_account_setting(extension, shared_string("dnd")).equals("true"); }
void no_callback(int32_t) {}
void no_acd_report(int32_t, int32_t, const shared_string&, const shared_string&) {}
void no_script(int32_t, int32_t, const dialog_list&) {}
void no_monitor(int32_t, const dialog_list&) {}

} // namespace

dialog_state_services dialog_neighbours = {
    .extension_dnd_active = dnd_flag,
    .check_auto_callback = no_callback,
    .acd_report_event = no_acd_report,
    .jsEmitDialogState = no_script,
    .csta_notify_extension = no_monitor,
    .csta_notify_ivr_node = no_monitor,
};

} // namespace pbx
