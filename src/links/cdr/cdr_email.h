#pragma once
// The extension's CDR mail: one mail per call of an extension whose
// account setting email_all is "true", built from the call's "cdre" row and
// sent to the extension's own addresses. Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// The mail's subject and text (lines ended by CR LF) of a "cdre" row.
struct cdr_email_form {
    shared_string subject;
    shared_string text;
    shared_string report; // the row's voice-quality report, the second part
};
cdr_email_form cdr_email_form_of(int32_t row);

// Sends the mail of the "cdre" row to every address of the row's account:
// the text as a Base64 part, and the quality report as a second one when
// the row has it.
void send_cdr_email(int32_t row);

} // namespace pbx
