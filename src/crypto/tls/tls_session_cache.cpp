#include "crypto/tls/tls_session_cache.h"

#include "core/callback.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/time_ms.h"
#include "crypto/tls/tls_connection.h"

namespace pbx {

std::map<shared_string, tls_session_entry>& tls_session_cache::entries()
{
    static std::map<shared_string, tls_session_entry> cache;
    return cache;
}

tls_session_entry& tls_session_cache::get(const shared_string& session_id) { return entries()[session_id]; }

tls_session_entry* tls_session_cache::find(const shared_string& session_id)
{
    auto it = entries().find(session_id);
    return it == entries().end() ? nullptr : &it->second;
}

int tls_session_cache::erase(const shared_string& session_id)
{
    auto it = entries().find(session_id);
    if (it == entries().end())
        return 0;
    it->second.expiry.clear();
    entries().erase(it);
    return 1;
}

std::size_t tls_session_cache::size() { return entries().size(); }

int tls_session_cache::lifetime_seconds(std::size_t n) { return int(12000 / (n + 10) + 5); }

void tls_session_cache::arm(const shared_string& session_id, tls_session_entry& entry)
{
    entry.expiry.callback(ctrl_timer_queue, ticks_from_seconds(lifetime_seconds(size())),
                          callback_argument(tls_session_expired, session_id));
}

void tls_session_expired(const shared_string& session_id) { tls_session_cache::erase(session_id); }

bool tls_connection::resume_session(const shared_string& client_suites)
{
    tls_session_entry* entry = tls_session_cache::find(session_id);
    bool offered = false;
    if (entry) {
        for (int i = 0; i + 1 < client_suites.length() && !offered; i += 2)
            offered = client_suites.substr(i, 2).equals(entry->suite);
    }
    if (!entry || !offered || !entry->domain.equals_nocase(domain) || !entry->version.equals(version)) {
        if (log_on(6)) {
            shared_string text;
            log(6, format_text(text, "Session %s not found", 1, format_arg_string(hex_encode(session_id, false))));
        }
        session_id.clear();
        return false;
    }
    cipher_suite = entry->suite;
    security.master_secret = entry->master_secret;
    client_certificate_name = entry->client_certificate_name;
    tls_session_cache::arm(session_id, *entry);
    if (log_on(7)) {
        shared_string text;
        log(7, format_text(text, "Resuming session %s", 1, format_arg_string(hex_encode(session_id, false))));
    }
    return true;
}

void tls_connection::store_session()
{
    if (!use_session_cache || session_id.empty() || security.master_secret.empty())
        return;
    tls_session_entry& entry = tls_session_cache::get(session_id);
    entry.suite = cipher_suite;
    entry.master_secret = security.master_secret;
    entry.client_certificate_name = client_certificate_name;
    entry.domain = domain;
    entry.version = version;
    tls_session_cache::arm(session_id, entry);
}

} // namespace pbx
