/*
 * Renders a provisioning file for a script and returns its text. js_pnp_file collects the script's
 * options in a protected call, then jpnp_render resolves the user names to accounts, loads the
 * file through web_pages and has the web_dispatch hook fill in the parameters. Names are resolved
 * only after all options are read, so the order of the properties "users" and "domain" does not
 * matter.
 */
#include "script/bindings/pnp_bindings.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>

#include <duktape.h>

#include "accounts/account_accessors.h"
#include "db/schema.h"
#include "script/script_values.h"
#include "web/neighbours.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

// The values here apply when the script leaves a property out: encoding "ascii" and domain 0.
struct jpnp_options {
    shared_string filename;
    shared_string encoding = "ascii";
    int32_t domain = 0;
    std::map<shared_string, shared_string> attributes;
    std::vector<shared_string> users;
};

// The address bytes of an IPv4 or IPv6 text (brackets allowed); empty for
// any other text.
shared_string jpnp_ip_bytes(const shared_string& text)
{
    std::string t(text.data(), size_t(text.length()));
    // "[::1]" becomes "::1", since inet_pton takes no brackets. The size check keeps a lone "["
    // from being cut.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        t = t.substr(1, t.size() - 2);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, t.c_str(), bytes) == 1)
        return shared_string(reinterpret_cast<const char*>(bytes), 4);
    if (inet_pton(AF_INET6, t.c_str(), bytes) == 1)
        return shared_string(reinterpret_cast<const char*>(bytes), 16);
    return shared_string();
}

// One attribute: "ip" as address bytes, "mac" with the rps of its macs row.
void jpnp_attribute(jpnp_options& o, const shared_string& name, const shared_string& value)
{
    if (name.equals("ip")) {
        // A text that is no address still sets the attribute, with an empty value.
        o.attributes[name] = jpnp_ip_bytes(value);
        return;
    }
    o.attributes[name] = value;
    if (name.equals("mac")) {
        const int32_t row = tables::macs.find("adr", value);
        if (row != 0) {
            const shared_string rps = tables::macs.get(row, "rps");
            // Attributes are taken in the order of enumeration and the last write wins: an "rps"
            // the script lists after "mac" replaces the row's value, one listed before it is
            // replaced.
            if (!rps.empty())
                o.attributes[shared_string("rps")] = rps;
        }
    }
}

// Walks the object's own properties into the record (udata). A protected
// call, so that a throwing getter meets no native frame holding objects.
duk_ret_t jpnp_read_options(duk_context* ctx, void* udata)
{
    jpnp_options& o = *static_cast<jpnp_options*>(udata);
    duk_enum(ctx, 0, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 1)) {
        // A plain pointer: nothing of ours is held while a getter may throw.
        const char* k = duk_is_string(ctx, -2) ? duk_get_string(ctx, -2) : "";
        // The view borrows the engine's string, which lives while the key is on the stack, that is
        // until the pop at the end of the round.
        const std::string_view key(k ? k : "");
        if (key == "filename") {
            o.filename = js_get_string(ctx, -1);
        } else if (key == "encoding") {
            o.encoding = js_get_string(ctx, -1);
        } else if (key == "domain") {
            // A number is taken as the domain's id, anything else is looked up as its name.
            o.domain = duk_is_number(ctx, -1) ? js_get_integer(ctx, -1) : find_domain(js_get_string(ctx, -1));
        } else if (key == "attributes" && duk_is_object(ctx, -1) && !duk_is_function(ctx, -1)) {
            duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
            while (duk_next(ctx, -1, 1)) {
                // The inner enumeration has its own key at -2 and value at -1; both must be popped
                // before the next round.
                jpnp_attribute(o, js_get_string(ctx, -2), js_get_string(ctx, -1));
                duk_pop_2(ctx);
            }
            duk_pop(ctx);
        } else if (key == "users" && duk_is_array(ctx, -1)) {
            const duk_size_t n = duk_get_length(ctx, -1);
            for (duk_size_t i = 0; i < n; ++i) {
                duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
                o.users.push_back(js_get_string(ctx, -1));
                duk_pop(ctx);
            }
        }
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    return 0;
}

shared_string jpnp_render(const jpnp_options& o)
{
    if (o.filename.empty())
        return shared_string();
    std::vector<int32_t> accounts;
    // A name without an account in the domain is left out silently. The others keep their order,
    // and a name given twice is passed twice.
    for (const shared_string& name : o.users)
        if (const int32_t account = find_account(o.domain, name))
            accounts.push_back(account);
    shared_string modified;
    const shared_string text = web_pages::get_file(o.filename, modified, o.domain, 0);
    // The renderer is a hook that may not be set; the script then gets an empty string.
    if (!web_dispatch.get_pnp_parameter)
        return shared_string();
    return web_dispatch.get_pnp_parameter(o.domain, text, o.filename, o.encoding, accounts, o.attributes, false,
                                          shared_string());
}

} // namespace

int js_pnp_file(duk_context* ctx)
{
    // A wrong argument gives an empty string rather than undefined, so the script can treat the
    // result as text in either case.
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0)) {
        duk_push_string(ctx, "");
        return 1;
    }
    int rc;
    {
        jpnp_options o;
        rc = duk_safe_call(ctx, jpnp_read_options, &o, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            // The rendered text becomes the one result of the function, taking the place of the
            // value popped above.
            js_push_string(ctx, jpnp_render(o));
        }
    }
    // On failure the error is the top value. It is thrown only here, after the maps and vectors of
    // the options are gone.
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 1;
}

} // namespace pbx
