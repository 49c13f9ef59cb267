#pragma once
// A trunk's registration state as the server half reports it (bus message
// 78): the trunk's row keeps the status, its detail and the peer addresses;
// a change of status is logged and, as the row's "send_email" asks, mailed
// to the administrator with the registration metrics.
#include "core/shared_string.h"

namespace pbx {

// Message 78 (control half, under ctrl_run_mutex): the trunk row takes the
// reported state; status changes are logged ("Trunk status %s") and mailed
// as "send_email" asks. A report of a row that does not exist is dropped.
void on_trunk_status(const shared_string& body);

} // namespace pbx
