/*
 * Carries certificate, challenge and billing requests into script functions through
 * call_script_body. An entry point hands over its arguments by pointer, a body function turns them
 * into script values and makes the call, and results come back through the fields of the same
 * struct. Billing answers take the opposite path: bill_body gives the script js_bill_answer as a
 * callback, which passes the answer to billing_answer.
 */
#include "script/hooks/acme_billing_hooks.h"

#include <duktape.h>

#include "core/format_text.h"
#include "core/logging.h"
#include "core/usage.h"
#include "db/schema.h"
#include "rest/domain/billing_resource.h"
#include "script/hooks/hook_call.h"
#include "script/hooks/script_call.h"
#include "script/script_host.h"
#include "script/script_values.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// Borrows its inputs from the entry point's parameters, so it must not outlive the call. A token
// selects the challenge form; without one, operation and names must both be set, since acme_body
// dereferences them.
struct acme_call {
    const shared_string* token = nullptr;
    const shared_string* operation = nullptr;
    const std::vector<shared_string>* names = nullptr;
    shared_string answer;
};

// system.acme(object), a method call.
void acme_body(duk_context* ctx, void* data)
{
    const auto& c = *static_cast<acme_call*>(data);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const duk_idx_t system = duk_get_top_index(ctx);
    // The key is pushed before the argument, as duk_call_prop expects. Calling through the object
    // at index system makes it the script's `this`.
    duk_push_string(ctx, "acme");
    duk_push_object(ctx);
    if (c.token) {
        duk_push_string(ctx, "challenge");
        duk_put_prop_string(ctx, -2, "operation");
        js_put_string_property(ctx, "token", *c.token);
    } else {
        js_put_string_property(ctx, "operation", *c.operation);
        duk_push_array(ctx);
        duk_uarridx_t i = 0;
        for (const shared_string& name : *c.names) {
            if (!name.empty()) {
                js_push_string(ctx, name);
                duk_put_prop_index(ctx, -2, i);
            }
            // Counts empty names too, so positions match the caller's list: "a", "", "c" fill
            // indices 0 and 2 and leave a gap at 1.
            ++i;
        }
        duk_put_prop_string(ctx, -2, "names");
    }
    duk_call_prop(ctx, system, 1);
}

void acme_read(duk_context* ctx, void* data)
{
    static_cast<acme_call*>(data)->answer = js_get_string(ctx, -1);
}

// Loads the script once before the loop, because jsAcmeDomain does not load it. An empty list
// loads it and calls nothing.
void acme_each(const std::vector<shared_string>& names, const char* operation)
{
    fetch_hook_script("acme.js");
    const shared_string op(operation);
    for (const shared_string& name : names)
        jsAcmeDomain({name}, op);
}

struct bill_call {
    int32_t id;
    int32_t domain;
    const shared_string* action;
    const shared_string* json;
    // The domain's name, read here and not in the body's frame: a script
    // that throws while the object is built leaves the body by longjmp,
    // past the destructors of what its frame holds (see
    // script_object_texts).
    shared_string domain_name;
    bool called = false;
};

void bill_body(duk_context* ctx, void* data)
{
    auto& c = *static_cast<bill_call*>(data);
    push_system_property(ctx, "bill");
    // Leaving here keeps called false, so jsBillAccount answers false even though the body itself
    // ended without an error.
    if (!duk_is_callable(ctx, -1)) {
        duk_pop(ctx);
        return;
    }
    duk_push_object(ctx);
    duk_push_number(ctx, c.id);
    duk_put_prop_string(ctx, -2, "id");
    c.domain_name = tables::domains.get(c.domain, "name");
    js_put_string_property(ctx, "domain", c.domain_name);
    js_put_string_property(ctx, "action", *c.action);
    if (!c.json->empty())
        js_put_string_property(ctx, "json", *c.json);
    // Declared with three parameters, so Duktape fills arguments the script omits with undefined
    // and js_bill_answer finds all three indices on its stack.
    duk_push_c_function(ctx, js_bill_answer, 3);
    duk_put_prop_string(ctx, -2, "callback");
    duk_call(ctx, 1);
    // Reached only on a normal return; an error thrown by the script leaves duk_call without
    // coming back here.
    c.called = true;
}

void invoice_body(duk_context* ctx, void* data)
{
    const shared_string& invoice = *static_cast<const shared_string*>(data);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "system");
    const duk_idx_t system = duk_get_top_index(ctx);
    duk_push_string(ctx, "bill");
    js_push_string(ctx, invoice);
    // Replaces the text on the stack top with the decoded value, which becomes the single
    // argument. Malformed JSON throws here, before system.bill is called.
    duk_json_decode(ctx, -1);
    duk_call_prop(ctx, system, 1);
}

} // namespace

shared_string jsAcmeChallenge(const shared_string& token)
{
    fetch_hook_script("acme.js");
    usage_scope scope("ACME challenge");
    // The answer starts empty and stays so unless acme_read stores one.
    acme_call c;
    c.token = &token;
    call_script_body(script_context, acme_body, &c, shared_string("ACME Challenge"), acme_read);
    return c.answer;
}

void jsAcmeDomain(const std::vector<shared_string>& names, const shared_string& operation)
{
    usage_scope scope("ACME %s", operation);
    acme_call c;
    c.operation = &operation;
    c.names = &names;
    call_script_body(script_context, acme_body, &c, shared_string("ACME Domain"));
}

void jsAcmeCreate(const std::vector<shared_string>& names) { acme_each(names, "create"); }
void jsAcmeRefresh(const std::vector<shared_string>& names) { acme_each(names, "refresh"); }
void jsAcmeDelete(const std::vector<shared_string>& names) { acme_each(names, "delete"); }

bool jsBillAccount(int32_t id, int32_t domain, const shared_string& action, const shared_string& json)
{
    fetch_hook_script("billing.js");
    usage_scope scope("jsBillAccount %s", tables::domains.get(domain, "name"));
    bill_call c{id, domain, &action, &json};
    // The call stands left of && because it sets c.called; the flag has no meaning before it has
    // run.
    return call_script_body(script_context, bill_body, &c, shared_string("system.bill")) && c.called;
}

int js_bill_answer(duk_context* ctx)
{
    billing_answer(js_get_integer(ctx, 0), js_get_integer(ctx, 1), js_get_string(ctx, 2));
    // Returning 0 tells Duktape there is no result, so the script sees undefined.
    return 0;
}

void run_billing_script(const shared_string& invoice)
{
    // Checked before the script is fetched, so without an engine nothing is loaded and the invoice
    // is dropped after at most one log line per process.
    if (!script_context) {
        // Logged once: every later invoice would say the same.
        static bool told = false;
        if (!told)
            log_global_text(log_category_bill, 4, "Billing: no script engine for invoices%s", shared_string());
        told = true;
        return;
    }
    fetch_hook_script("billing.js");
    // The cast only fits the untyped data pointer; invoice_body turns it back into a const
    // reference and does not change the text.
    call_script_body(script_context, invoice_body, const_cast<shared_string*>(&invoice), shared_string("bill"));
}

} // namespace pbx
