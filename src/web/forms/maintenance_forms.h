#pragma once
// The form actions that maintain the system as a whole: the configuration
// restore, plug-and-play parameter values, certificates, file uploads, web
// templates and translations, log clearing, the test e-mail and the domain
// an administrator's session works on. Each answers nothing and refuses
// silently; the dispatcher serves the page afterwards. Main thread, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// An upload's name is a relative path below the root directory: not
// empty, no leading "/", no ".." component, no NUL or backslash.
bool upload_path_allowed(const shared_string& path);

// The actions of the dispatcher's words.
void savetar_action(http_request& request);
void savepnp_action(http_request& request);
void importcert_action(http_request& request);
void deletecert_action(http_request& request);
void upload_action(http_request& request);
void templates_action(http_request& request);
void translation_action(http_request& request);
void clearlog_action(http_request& request);
void testemail_action(http_request& request);
void domaindel_action(http_request& request);
void gotodomain_action(http_request& request);
void domainedit_action(http_request& request);
void edit_texts_action(http_request& request);

// Assigns the actions above, the administrator settings and the host
// actions to their words in web_forms.
void wire_maintenance_forms();

} // namespace pbx
