// The base address of the web interface and the click-to-dial links built
// on it.
#include "accounts/account_accessors.h"
#include "apps/caller/caller.h"
#include "core/format_text.h"
#include "core/run_mutexes.h"
#include "core/settings_reader.h"
#include "core/url_encode.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/listen_ports.h"

namespace pbx {

namespace {

// Setting indexes.
constexpr int clicklink_setting_root = 99;           // c2d_root
constexpr int clicklink_setting_scheme = 214;        // pref_http_scheme
constexpr int clicklink_setting_domain_name = 258;   // provision_domain_name

// Matches both listen_kind_web and kind 1, and one such entry with a non-zero tls is enough. An
// empty listener list gives false, so web_base_url then falls back to "http".
bool clicklink_tls_web_listener()
{
    for (const listen_port_entry& e : listener_list)
        if ((e.kind == listen_kind_web || e.kind == 1) && e.tls != 0)
            return true;
    return false;
}

} // namespace

shared_string web_base_url(int32_t domain)
{
    ctrl_run_mutex.must_own("click_root", 1);
    // A configured root is returned exactly as stored, without a scheme or host check. This is
    // also how the value "-" can reach click_to_dial_url, which tests for it.
    const shared_string root = ctrl_read_registry(clicklink_setting_root);
    if (!root.empty())
        return root;
    const shared_string preferred = ctrl_read_registry(clicklink_setting_scheme);
    // A preference of "https" counts as no choice: it yields "https" only if a TLS web listener
    // exists, else "http". Any other non-empty text is used as the scheme and leaves tls false,
    // even beside a TLS listener.
    const bool chosen = !preferred.empty() && !preferred.equals("https");
    const bool tls = !chosen && clicklink_tls_web_listener();
    const shared_string scheme = chosen ? preferred : shared_string(tls ? "https" : "http");
    shared_string host;
    // The domain's own name needs all three conditions; domain 0 or a deleted domain falls back to
    // the identity that fits tls.
    if (ctrl_read_registry(clicklink_setting_domain_name).equals("true") && domain > 0 &&
        tables::domains.exists(domain))
        host = domain_name(domain);
    else
        host = http_identity(tls);
    shared_string out;
    return format_text(out, "%s://%s", 2, format_arg_string(scheme), format_arg_string(host));
}

shared_string click_to_dial_url(int32_t account, const shared_string& number)
{
    const shared_string base = web_base_url(account_domain(account));
    const shared_string uri = account_uri(account);
    const shared_string user = url_encode(uri.rest(1, ':'));
    const shared_string dest = url_encode(number);
    shared_string out;
    // A base of "-" makes a relative link that starts with the page name.
    if (base.equals("-"))
        return format_text(out, "%s?user=%s&dest=%s", 3, format_arg_text("remote_call.htm"),
                           format_arg_string(user), format_arg_string(dest));
    return format_text(out, "%s/%s?user=%s&dest=%s", 4, format_arg_string(base), format_arg_text("remote_call.htm"),
                       format_arg_string(user), format_arg_string(dest));
}

} // namespace pbx
