#pragma once
// The table, domain, account and number functions of the script object
// system. The eight table functions are methods: `this` is a table handle,
// any object whose property "name" names one of the in-memory or indexed
// tables that scripts may reach (internals.js gives scripts such handles);
// every other name leaves them without effect and with their empty result.
//
// Arguments are read leniently: a non-string text is the empty text, a
// non-number integer 0. Only the engine's own errors reach the script (a
// table function called with `this` undefined or null).
struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_table_add_row(duk_context* ctx);
int js_table_remove_row(duk_context* ctx);
int js_table_get(duk_context* ctx);
int js_table_has(duk_context* ctx);
int js_table_set(duk_context* ctx);
int js_table_set_temp(duk_context* ctx);
int js_table_count(duk_context* ctx);
int js_table_search(duk_context* ctx);

int js_domain_get(duk_context* ctx);
int js_domain_set(duk_context* ctx);
int js_account_get(duk_context* ctx);
int js_account_set(duk_context* ctx);

// setLocation (locations.cpp).
int js_set_location(duk_context* ctx);

int js_domain_global_number(duk_context* ctx);
int js_domain_local_number(duk_context* ctx);
int js_global_number(duk_context* ctx);
int js_local_number(duk_context* ctx);

} // namespace pbx
