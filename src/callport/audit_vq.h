#pragma once
// The end of a call port's call: its BYE handler with the one-way media
// check, and the voice-quality report that every hangup report carries.
// Server half, under srv_run_mutex.
#include "core/shared_string.h"

namespace pbx {

class call_port;
class sip_message;

// call_port::media_audit: answers the BYE, mails the administrator when the
// other leg had stopped receiving media 5 s to 5 min before, and reports
// the hangup ("bye") with the report.
void media_audit(call_port& port, sip_message& bye);
// call_port::vq_session_report: the report text, lines ended by CR LF.
shared_string vq_session_report(call_port& port);
// The values of the report's "x-SIPmetrics" (empty for an incoming dialog)
// and "x-SIPterm" lines.
shared_string sip_metrics_text(const call_port& port);
shared_string sip_term_text(const call_port& port);

} // namespace pbx
