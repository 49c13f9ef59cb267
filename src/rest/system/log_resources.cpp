/*
 * Turns log stores into JSON arrays and serves or empties them for the system and for one domain.
 * A handler tests the caller's rights, picks the store and calls log_store_json, which joins what
 * log_store_objects has copied and formatted. Both logs share this path and differ only in the
 * with_domain flag. The syslog of an account takes another way: its text comes from a hook that
 * may be unset.
 */
#include "rest/system/log_resources.h"

#include <string>
#include <vector>

#include "core/logging.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "rest/access.h"
#include "rest/domain/domain_json.h"
#include "rest/neighbours.h"
#include "rest/rest_common.h"
#include "web/http_request.h"

namespace pbx {

namespace {

// "<seconds>.<milliseconds as three digits>", written unquoted.
void log_put_time(std::string& out, uint64_t ms)
{
    out += std::to_string(ms / 1000);
    // The digits are written one by one to keep leading zeros: 5007 ms has a part of 7 and gives
    // "5.007", where a plain number would give "5.7".
    const unsigned part = unsigned(ms % 1000);
    out += '.';
    out += char('0' + part / 100);
    out += char('0' + part / 10 % 10);
    out += char('0' + part % 10);
}

// An empty text stands for no domain and for one missing from the table, so a line that names a
// deleted domain can still be answered.
shared_string log_domain_name(int32_t domain)
{
    static const shared_string name_column("name");
    if (domain <= 0 || !tables::domains.exists(domain))
        return shared_string();
    return tables::domains.get(domain, name_column);
}

} // namespace

void log_store_objects(log_store& store, bool with_domain, const char* label, std::vector<std::string>& objects)
{
    // The lines are copied out under the lock, into plain bytes (a shared
    // text of the store may be moved by a writer that trims it once the
    // lock is gone); the objects are formatted after it. The domain names
    // come from the table, which only changes under ctrl_run_mutex, held
    // by the caller throughout.
    struct line_copy {
        // Filled by position in the copy loop, so the order of the fields must match the order of
        // the values there.
        int32_t level, category, domain;
        uint64_t time;
        std::string text, extra;
    };
    std::vector<line_copy> lines;
    // The lock is released by hand below, so no return may be added between the two calls. The
    // message count is read only after locking, as it may change before.
    log_lock.lock(label, 1);
    lines.reserve(store.messages.size());
    for (const log_message& m : store.messages)
        lines.push_back(line_copy{m.level, m.category, m.domain, m.time.value, std::string(view_of(m.text)),
                                  std::string(view_of(m.extra))});
    log_lock.unlock(label, 2);

    // The caller's vector is replaced, not added to.
    objects.clear();
    objects.reserve(lines.size());
    // Remembers the last domain, so a run of lines from one domain needs one lookup: the domains
    // 3, 3, 0, 3 call log_domain_name three times. The start values fit each other, since domain 0
    // has an empty name.
    int32_t cached_domain = 0;
    shared_string cached_name;
    for (const line_copy& m : lines) {
        std::string o = "{\"level\":";
        o += std::to_string(m.level);
        if (with_domain) {
            if (m.domain != cached_domain) {
                cached_domain = m.domain;
                cached_name = log_domain_name(m.domain);
            }
            o += ",\"domain\":";
            put_json_string(o, m.domain > 0 ? cached_name : shared_string());
        }
        o += ",\"ts\":";
        log_put_time(o, m.time);
        o += ",\"group\":";
        put_json_string(o, std::string_view(log_category_tag(m.category)));
        o += ",\"msg\":";
        put_json_string(o, std::string_view(m.text));
        o += ",\"att\":";
        put_json_string(o, std::string_view(m.extra));
        o += '}';
        objects.push_back(std::move(o));
    }
}

shared_string log_store_json(log_store& store, bool with_domain, const char* label)
{
    std::vector<std::string> objects;
    log_store_objects(store, with_domain, label, objects);
    // Two bytes for the brackets and one per object for a comma, at most one too many: three
    // objects of 100 bytes reserve 305 and fill 304. This spares the string from growing while a
    // long log is joined.
    size_t size = 2;
    for (const std::string& o : objects)
        size += o.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (size_t i = 0; i < objects.size(); ++i) {
        if (i)
            out += ',';
        out += objects[i];
    }
    out += ']';
    return shared_string(out.data(), int(out.size()));
}

void rest_system_log(http_request& c, const shared_string& method)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, log_store_json(global_log, true, "http_request::rest_system_log"));
    } else if (method.equals("DELETE")) {
        clear_log();
        answer_json(c, shared_string("{}"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

void rest_domain_log(http_request& c, int32_t domain, const shared_string& method)
{
    // The rights are tested against the domain of the path before its store is looked up or
    // cleared.
    if (!is_domain_admin(c, domain)) {
        send_permission_denied(c);
        return;
    }
    if (method.equals("GET")) {
        log_store& store = log_domain_store(domain);
        answer_json(c, log_store_json(store, false, "http_request::rest_domain_log"));
    } else if (method.equals("DELETE")) {
        clear_domain_log(domain);
        answer_json(c, shared_string("{}"));
    } else {
        send_unsupported_call(c, "REST: Unsupported call for domain admins");
    }
}

void rest_user_syslog(http_request& c, int32_t account, const shared_string& method)
{
    if (!is_system_admin(c)) {
        send_plain_permission_denied(c);
        return;
    }
    if (!method.equals("GET")) {
        send_unsupported_call(c, "REST: Unsupported call");
        return;
    }
    // Stays the answer when no hook is installed, so the caller gets an empty array and no error.
    shared_string out("[]");
    if (rest_hooks.syslog_json)
        rest_hooks.syslog_json(out, account);
    answer_json(c, out);
}

} // namespace pbx
