#pragma once
// Logging calls and the in-memory log stores.
//
// Callers test log_enabled (or log_domain_enabled) before they build a
// message's text, then hand it to log_add_message_global or
// log_add_message_domain. Messages stay in bounded stores, one global and one
// per domain; global messages also go to standard error in console mode and
// onto log_queue for the logging thread. Identical repeats are collapsed into
// one "Last message repeated N times" line.
#include <atomic>
#include <deque>

#include "core/mutex.h"
#include "core/shared_string.h"
#include "core/time_ms.h"
#include "plat/clock.h"
#include "plat/semaphore.h"

namespace pbx {

// Log categories; the tag of each is log_category_tag.
constexpr int log_category_general = 0;
constexpr int log_category_sip = 1;
constexpr int log_category_media = 2;
constexpr int log_category_app = 3;
constexpr int log_category_email = 4;
constexpr int log_category_webserver = 5;
constexpr int log_category_register = 6;
constexpr int log_category_snmp = 7;
constexpr int log_category_trunk = 8;
constexpr int log_category_soap = 9;
constexpr int log_category_prov = 10;
constexpr int log_category_webclient = 11;
constexpr int log_category_pstn = 12;
constexpr int log_category_tls = 13;
constexpr int log_category_ldap = 14;
constexpr int log_category_packets = 15;
constexpr int log_category_config = 16;
constexpr int log_category_lync = 17;
constexpr int log_category_dns = 18;
constexpr int log_category_bill = 19;
constexpr int log_category_script = 20;
constexpr int log_category_csta = 21;
constexpr int log_category_crm = 22;
constexpr int log_category_count = 23;

// "GENERAL", "SIP", ... ; "GENERAL" for a number outside 0..22.
const char* log_category_tag(int category);

struct log_message {
    int32_t level = 0;
    int32_t category = 0;
    int32_t domain = 0; // 0 or less: none
    time_ms time;       // when the message was stored
    shared_string text;
    shared_string extra;
};

struct log_store {
    explicit log_store(int max_count, int level = 0);

    std::deque<log_message> messages; // oldest first
    int count = 0;
    // One level per category, read without log_lock by the enable tests.
    std::atomic<int> levels[log_category_count];
    // Messages kept at most; negative: no limit.
    std::atomic<int> max_count;
    // Repeat state: the latest message offered to this store's repeat check.
    shared_string last_text;
    shared_string last_extra;
    int repeat_count = 0;
    int last_level = 0;
    int last_category = 0;
    int last_domain = 0;
};

// Guards the stores, the domain map, log_queue and log_file_name.
extern mutex log_lock;
// The global store; max_count is the setting log_length (default 100).
extern log_store global_log;
// First-in first-out queue of messages for the logging thread, which takes
// them off under log_lock after waiting on log_semaphore.
extern log_store log_queue;
extern plat::semaphore log_semaphore;
// Off at load; on from early start-up until just before exit.
extern std::atomic<bool> logging_on;
// Set when the process runs as a console program: global messages also go
// to standard error.
extern std::atomic<bool> console_output;
// The configured log file name (empty: no file); under log_lock.
extern shared_string log_file_name;

// Whether a message of this category and level counts. Takes no lock.
inline bool log_enabled(int category, int level)
{
    return logging_on.load(std::memory_order_relaxed) && unsigned(category) < unsigned(log_category_count) &&
           global_log.levels[category].load(std::memory_order_relaxed) >= level;
}
// The same against a domain's store (created when absent).
bool log_domain_enabled(int domain, int category, int level);

// The domain's store, created on first use with max_count 0 and all levels
// 0. The reference stays valid until log_delete_domain of that domain (of
// a domain numbered below 4096: for good, the store is emptied instead).
log_store& log_domain_store(int domain);

// Store one message: to the global store, or to the domain's store. Callers
// test the level first; these calls do not. A repeat is a message equal to
// the one offered last to the same store (the domain id counts in the
// global store), so a domain's copy of a global line is always kept.
void log_add_message_global(int domain, const shared_string& text, const shared_string& extra, int category,
                            int level);
void log_add_message_domain(int domain, const shared_string& text, const shared_string& extra, int category,
                            int level);

// The line of format with one text argument (its "%s"), stored in the global
// store with domain 0 when the category logs at that level; the text is
// built only then.
void log_global_text(int category, int level, const char* format, const shared_string& argument,
                     const shared_string& extra = shared_string());

// Store one message without the repeat check; the caller holds log_lock.
void write_log_global(int level, int category, int domain, const shared_string& text,
                      const shared_string& extra);
void write_log_domain(int domain, const shared_string& text, const shared_string& extra, int level,
                      int category);

// "[level] YYYYMMDDhhmmss: text" with the local time t, then CR LF and
// extra when extra is not empty.
shared_string format_log_line(int level, const shared_string& text, const shared_string& extra,
                              const plat::broken_time& t);

// A log line of the platform layer (category GENERAL), for the platform's
// log hook: wire_core assigns it to plat::neighbours.log.
void log_platform_line(int level, const char* text);

// Level setters of the settings code: a number sets it, "true" (any case)
// sets 5, anything else 0. Categories outside 0..22 are ignored.
void log_set_level(int category, const shared_string& value);
void log_set_domain_level(int domain, int category, const shared_string& value);
// The setting log_length: messages the global store keeps (negative: all).
void log_set_length(int max_count);
void set_log_file(const shared_string& name);

void clear_log();
void clear_domain_log(int domain);
// The domain's store goes back to what it was when made: no messages,
// levels and max_count 0, no repeat state.
void log_delete_domain(int domain);

} // namespace pbx
