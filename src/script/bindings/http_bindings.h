#pragma once
// Outgoing HTTP requests of scripts: system.http turns the script's options
// into a web-client request and keeps the script's callback in the stash
// object "webclient" under a numeric id until js_http_answer hands it the
// answer (code, body, headers). A request without callback is sent all the
// same; its answer is dropped.
#include <cstdint>

#include "core/shared_string.h"
#include "net/neighbours.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

class header_list;

int js_http(duk_context* ctx);

// The web client's answer function for the requests of system.http.
void js_http_answer(const shared_string& context, const shared_string& address, const shared_string& upload_file,
                    int status, const shared_string& body, const header_list& headers);

// The id of the next request with a callback; starts at 1, never reused.
extern int32_t next_webclient_id;

// The web client's queueing call, replaced by tests. Default:
// webclient_request of the web client.
extern bool (*script_webclient_request)(int domain, const shared_string& context, const shared_string& scheme,
                                        const shared_string& address, const shared_string& path,
                                        const shared_string& method, const shared_string& body,
                                        const header_list& headers, webclient_callback answer, int connect_ms, int answer_ms, int tries, int check_name, int log_body);

} // namespace pbx
