#pragma once
// The process-wide cache of server sessions, which lets a client resume
// with an abbreviated handshake. An entry lives on a timer of the control
// queue whose delay shrinks as the cache grows: 12000 / (n + 10) + 5
// seconds for n entries, so the cache needs no size limit of its own.
//
// An entry resumes only where it began: on a connection for the same
// domain and version, whose client still offers the cached suite
// (tls_connection::resume_session).
//
// Control half only, under its mutex; the expiry callbacks run on the
// control timer thread, which holds it too.
#include "core/shared_string.h"
#include "core/timeout.h"

#include <cstddef>
#include <map>

namespace pbx {

struct tls_session_entry {
    timeout expiry; // runs tls_session_expired with the session id
    shared_string suite;
    shared_string master_secret;
    shared_string client_certificate_name;
    // Where the session began.
    shared_string domain;
    shared_string version;
};

class tls_session_cache {
public:
    // The entry for the id; a new empty one (timer idle) when there is none.
    static tls_session_entry& get(const shared_string& session_id);
    // The entry for the id, null when there is none.
    static tls_session_entry* find(const shared_string& session_id);
    // Removes the entry (its timer cleared); how many were removed.
    static int erase(const shared_string& session_id);
    // (Re-)arms the entry's expiry with the delay for the cache's size now.
    static void arm(const shared_string& session_id, tls_session_entry& entry);
    static std::size_t size();
    // Seconds an entry lives in a cache of n entries (itself included).
    static int lifetime_seconds(std::size_t n);

private:
    static std::map<shared_string, tls_session_entry>& entries();
};

// Expiry callback: erases the entry.
void tls_session_expired(const shared_string& session_id);

} // namespace pbx
