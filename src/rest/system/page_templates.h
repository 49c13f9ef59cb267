#pragma once
// The system-level copies of the files of the web-page store
// (/rest/system/pagetemplate/<name>), and the reload that applies a changed
// file to the running system: the provisioning rules, the ring tones, the
// dial plans, the area codes and the scripts. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

// GET: the file's system-level text as a JSON string; POST or PUT: stores
// the JSON string of the body as the system's copy and reloads the file
// (a script only for the main administrator, may_store_web_file).
void rest_system_pagetemplate(http_request& c, const shared_string& method, const shared_string& body,
                              const shared_string& name);

// Applies a changed file of the domain (0: the system), first match wins:
// the provisioning rules file or one it included reloads the rules (for the
// system also every domain's own copy); for the system only, the ring-tone
// and dial-plan description files, "areacodes.xml", and a script (a name
// of at least four characters ending in ".js"). Anything else changes
// nothing.
void reload_web_file(int32_t domain, const shared_string& name);

// Whether the caller may store, change or remove the system's copy of the
// file: anybody who passed the resource's own test, but for a file that
// runs as a script (web_pages::runs_as_script) only the main
// administrator. A refusal is answered (403) and logged ("REST: Only the
// main administrator stores the script %s", WEBSERVER 4).
bool may_store_web_file(http_request& c, const shared_string& name);
// The same for the system (domain 0).
void reload_web_file_system(const shared_string& name);

} // namespace pbx
