#pragma once
// Internal REST calls of scripts. system.restApi runs one REST request
// inside the process with a temporary system-administrator session and
// answers the body of the last 2xx answer; system.restApiCallback (also
// bound as guestLoginCallback) answers a web connection that waits for a
// script with a JSON text.
struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_rest_api(duk_context* ctx);
int js_rest_api_callback(duk_context* ctx);

} // namespace pbx
