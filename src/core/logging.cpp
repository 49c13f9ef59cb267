#include "core/logging.h"

#include <unistd.h>

#include <cerrno>
#include <map>

#include "core/format_text.h"
#include "core/neighbours.h"

namespace pbx {

namespace {

const char* const category_tags[log_category_count] = {
    "GENERAL", "SIP",  "MEDIA", "APP",     "EMAIL",  "WEBSERVER", "REGISTER", "SNMP",
    "TRUNK",   "SOAP", "PROV",  "WEBCLIENT", "PSTN", "TLS",       "LDAP",     "PACKETS",
    "CONFIG",  "LYNC", "DNS",   "BILL",    "SCRIPT", "CSTA",      "CRM",
};

// Domain id -> store; under log_lock. Nodes never move, so references to a
// store stay valid until its entry is erased.
std::map<int, log_store>& domain_stores()
{
    static std::map<int, log_store> stores;
    return stores;
}

// The stores of the domains numbered below published_stores, for the
// enable test, which reads their levels without log_lock: set once, when
// the store is made, and never taken back (a deleted domain's store is
// emptied in place instead), so a store read there stays valid.
constexpr int published_stores = 4096;
std::atomic<log_store*> published[published_stores] = {};

bool is_published(int domain) { return domain >= 0 && domain < published_stores; }

// The caller holds log_lock.
log_store& domain_store_locked(int domain)
{
    auto& stores = domain_stores();
    auto it = stores.find(domain);
    if (it == stores.end()) {
        it = stores.try_emplace(domain, 0, 0).first;
        if (is_published(domain))
            published[domain].store(&it->second, std::memory_order_release);
    }
    return it->second;
}

// What a store has when it is made; the caller holds log_lock.
void reset_store_locked(log_store& store)
{
    store.messages.clear();
    store.count = 0;
    for (auto& level : store.levels)
        level.store(0, std::memory_order_relaxed);
    store.max_count.store(0, std::memory_order_relaxed);
    store.last_text = shared_string();
    store.last_extra = shared_string();
    store.repeat_count = 0;
    store.last_level = store.last_category = store.last_domain = 0;
}

void append_message(log_store& store, log_message&& m)
{
    store.messages.push_back(std::move(m));
    ++store.count;
    int max = store.max_count.load(std::memory_order_relaxed);
    while (max >= 0 && store.count > max) {
        store.messages.pop_front();
        --store.count;
    }
}

void write_console(const log_message& m);
shared_string console_line(const log_message& m);
void write_standard_error(const shared_string& text);

// Set by add_message while it holds log_lock: the console lines it stores
// gather here and are written once the lock is free again, so that no other
// thread's logging waits for the console.
thread_local shared_string* console_later = nullptr;

// A copy of a message text that other threads may read: a private buffer
// that is never relocated, whatever happens to the caller's string.
shared_string owned_copy(const shared_string& text)
{
    shared_string copy(text);
    copy.isolate();
    copy.pin();
    return copy;
}

log_message make_message(int level, int category, int domain, const shared_string& text,
                         const shared_string& extra)
{
    log_message m;
    m.level = level;
    m.category = category;
    m.domain = domain;
    m.time = time_ms::now();
    m.text = text;
    m.extra = extra;
    return m;
}

// write_log_global and write_log_domain for texts that are owned copies.
void store_global(int level, int category, int domain, const shared_string& text, const shared_string& extra)
{
    log_message m = make_message(level, category, domain, text, extra);
    if (console_output.load(std::memory_order_relaxed)) {
        if (console_later)
            console_later->append(console_line(m));
        else
            write_console(m);
    }
    if (!log_file_name.empty() || neighbours.syslog_is_on()) {
        // The logging thread takes the whole queue at each pass and looks
        // again until it finds it empty, so one wake-up per filling will do:
        // one per message woke it (and took the lock) for each of them.
        const bool was_empty = log_queue.messages.empty();
        append_message(log_queue, log_message(m));
        if (was_empty)
            log_semaphore.release();
    }
    append_message(global_log, std::move(m));
}

void store_domain(int domain, const shared_string& text, const shared_string& extra, int level, int category)
{
    append_message(domain_store_locked(domain), make_message(level, category, domain, text, extra));
}

int level_from_text(const shared_string& value)
{
    if (value.is_number())
        return value.to_int();
    if (value.equals_nocase("true"))
        return 5;
    return 0;
}

shared_string console_line(const log_message& m)
{
    plat::broken_time t;
    plat::local_time(uint64_t(m.time.seconds()) * 1000u, t);
    shared_string line = format_log_line(m.level, m.text, m.extra, t);
    line.append("\r\n");
    return line;
}

void write_console(const log_message& m) { write_standard_error(console_line(m)); }

void write_standard_error(const shared_string& line)
{
    const char* p = line.data();
    size_t left = size_t(line.length());
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
}

// The repeat check shared by the two logging calls; store is store_global
// or store_domain. Each store keeps its own repeat state: a global line
// about a domain and the domain's copy of it that usually follows are two
// messages, not a repeat.
template <class Store>
void add_message(const char* label, bool global, int domain, const shared_string& text, const shared_string& extra,
                 int category, int level, Store store)
{
    // A message logged while this one is stored (the lock is recursive)
    // joins this one's console lines, in the order they were stored.
    shared_string console;
    const bool outermost = console_later == nullptr;
    log_lock.lock(label, 1);
    if (outermost)
        console_later = &console;
    log_store& s = global ? global_log : domain_store_locked(domain);
    if (text.equals(s.last_text) && extra.equals(s.last_extra) && domain == s.last_domain &&
        category == s.last_category && level == s.last_level) {
        ++s.repeat_count;
        if (outermost)
            console_later = nullptr;
        log_lock.unlock(label, 2);
        return;
    }
    if (s.repeat_count > 0) {
        shared_string repeated;
        format_text(repeated, "Last message repeated %d times", 1, format_arg_int(s.repeat_count + 1));
        store(s.last_level, s.last_category, s.last_domain, owned_copy(repeated), shared_string());
        s.repeat_count = 0;
    }
    s.last_text = owned_copy(text);
    s.last_extra = owned_copy(extra);
    s.last_level = level;
    s.last_category = category;
    s.last_domain = domain;
    store(level, category, domain, s.last_text, s.last_extra);
    if (outermost)
        console_later = nullptr;
    log_lock.unlock(label, 2);
    if (outermost && !console.empty())
        write_standard_error(console);
}

} // namespace

log_store::log_store(int max, int level) : max_count(max)
{
    for (auto& l : levels)
        l.store(level, std::memory_order_relaxed);
}

constinit mutex log_lock;
log_store global_log(100, 5);
log_store log_queue(-1, 0);
plat::semaphore log_semaphore(0);
std::atomic<bool> logging_on{false};
std::atomic<bool> console_output{false};
shared_string log_file_name;

const char* log_category_tag(int category)
{
    if (unsigned(category) >= unsigned(log_category_count))
        return category_tags[0];
    return category_tags[category];
}

log_store& log_domain_store(int domain)
{
    log_lock.lock("log_domain_store", 1);
    log_store& store = domain_store_locked(domain);
    log_lock.unlock("log_domain_store", 2);
    return store;
}

bool log_domain_enabled(int domain, int category, int level)
{
    if (!logging_on.load(std::memory_order_relaxed) || unsigned(category) >= unsigned(log_category_count))
        return false;
    // Every call port asks this for each message it logs.
    if (is_published(domain))
        if (const log_store* store = published[domain].load(std::memory_order_acquire))
            return store->levels[category].load(std::memory_order_relaxed) >= level;
    log_lock.lock("log_domain_enabled", 1);
    bool enabled = domain_store_locked(domain).levels[category].load(std::memory_order_relaxed) >= level;
    log_lock.unlock("log_domain_enabled", 2);
    return enabled;
}

void write_log_global(int level, int category, int domain, const shared_string& text,
                      const shared_string& extra)
{
    log_lock.must_own("write_log_global", 1);
    store_global(level, category, domain, owned_copy(text), owned_copy(extra));
}

void write_log_domain(int domain, const shared_string& text, const shared_string& extra, int level,
                      int category)
{
    log_lock.must_own("write_log_domain", 1);
    store_domain(domain, owned_copy(text), owned_copy(extra), level, category);
}

void log_add_message_global(int domain, const shared_string& text, const shared_string& extra, int category,
                            int level)
{
    add_message("log_add_message_global", true, domain, text, extra, category, level, store_global);
}

void log_global_text(int category, int level, const char* format, const shared_string& argument,
                     const shared_string& extra)
{
    if (!log_enabled(category, level))
        return;
    shared_string text;
    format_text(text, format, 1, format_arg_string(argument));
    log_add_message_global(0, text, extra, category, level);
}

void log_add_message_domain(int domain, const shared_string& text, const shared_string& extra, int category,
                            int level)
{
    add_message("log_add_message_domain", false, domain, text, extra, category, level,
                [domain](int lv, int cat, int, const shared_string& t, const shared_string& e) {
                    store_domain(domain, t, e, lv, cat);
                });
}

shared_string format_log_line(int level, const shared_string& text, const shared_string& extra,
                              const plat::broken_time& t)
{
    shared_string line;
    format_text(line, "[%d] %04d%02d%02d%02d%02d%02d: %s", 8, format_arg_int(level), format_arg_int(t.year),
                format_arg_int(t.month), format_arg_int(t.day), format_arg_int(t.hour), format_arg_int(t.minute),
                format_arg_int(t.second), format_arg_string(text));
    if (!extra.empty()) {
        line.append("\r\n");
        line.append(extra);
    }
    return line;
}

void log_platform_line(int level, const char* text)
{
    if (log_enabled(log_category_general, level))
        log_add_message_global(0, shared_string(text), shared_string(), log_category_general, level);
}

void log_set_level(int category, const shared_string& value)
{
    if (unsigned(category) >= unsigned(log_category_count))
        return;
    global_log.levels[category].store(level_from_text(value), std::memory_order_relaxed);
}

void log_set_domain_level(int domain, int category, const shared_string& value)
{
    if (unsigned(category) >= unsigned(log_category_count))
        return;
    log_domain_store(domain).levels[category].store(level_from_text(value), std::memory_order_relaxed);
}

void log_set_length(int max_count) { global_log.max_count.store(max_count, std::memory_order_relaxed); }

void set_log_file(const shared_string& name)
{
    log_lock.must_not_own("set_log_file", 1);
    log_lock.lock("set_log_file", 2);
    log_file_name = name;
    log_lock.unlock("set_log_file", 3);
}

void clear_log()
{
    log_lock.lock("clear_log", 1);
    global_log.messages.clear();
    global_log.count = 0;
    log_lock.unlock("clear_log", 2);
}

void clear_domain_log(int domain)
{
    log_lock.lock("clear_log", 1);
    auto it = domain_stores().find(domain);
    if (it != domain_stores().end()) {
        it->second.messages.clear();
        it->second.count = 0;
    }
    log_lock.unlock("clear_log", 2);
}

void log_delete_domain(int domain)
{
    log_lock.lock("log_delete_domain", 1);
    auto it = domain_stores().find(domain);
    if (it != domain_stores().end()) {
        if (is_published(domain))
            reset_store_locked(it->second);
        else
            domain_stores().erase(it);
    }
    log_lock.unlock("log_delete_domain", 2);
}

} // namespace pbx
