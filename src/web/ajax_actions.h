#pragma once
// The AJAX actions of the web interface: "ajax.htm" with an "action"
// parameter, requested by a page of a session. Control half, under
// ctrl_run_mutex.
#include <map>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// The parameters of a request target: the text after its first "?" split
// at "&"; names before the first "=", values form-decoded; items with an
// empty name skipped; a later item replaces an earlier one.
std::map<shared_string, shared_string> ajax_parameters(const shared_string& target);

// Runs the action and answers; an unknown action, or one whose parameters
// are missing, gets no answer.
void ajax_action(http_request& c, const shared_string& body);

} // namespace pbx
