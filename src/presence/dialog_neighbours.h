#pragma once
// Services the dialog state (busy lamp field) takes from subsystems that are
// built later: do-not-disturb and automatic callbacks of extensions, the
// agent groups' event reports, the script hook and the CSTA monitors. Each
// has a documented default; the owner assigns its own where the process
// starts and tests assign fakes.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct dialog_list;

struct dialog_state_services {
    // Auto attendants and extensions (extension_dnd_active): whether the
    // extension's do-not-disturb holds for the caller; caller 0 asks for the
    // "dnd" flag alone. Default: the extension's setting "dnd" is exactly
    // "true".
    bool (*extension_dnd_active)(int32_t extension, int32_t caller);
    // Auto attendants (check_auto_callback): starts a pending automatic
    // callback to the account, now that it is free. Default: nothing.
    void (*check_auto_callback)(int32_t account);
    // Agent groups (acd_report_event): reports a call event of the agent
    // group (state and reason) to its event URL. Default: nothing.
    void (*acd_report_event)(int32_t group, int32_t call, const shared_string& state, const shared_string& reason);
    // Scripting (jsEmitDialogState): the script event of a changed dialog
    // state of the account. Default: nothing.
    void (*jsEmitDialogState)(int32_t domain, int32_t account, const dialog_list& list);
    // CTI (csta_notify_extension, csta_notify_ivr_node): the account's CSTA
    // monitors get the new dialog state. Defaults: nothing.
    void (*csta_notify_extension)(int32_t account, const dialog_list& list);
    void (*csta_notify_ivr_node)(int32_t account, const dialog_list& list);
};

extern dialog_state_services dialog_neighbours;

} // namespace pbx
