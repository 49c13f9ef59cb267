#include "apps/mailbox/message_store.h"
#include "apps/messaging/cell_callbacks.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "apps/common/call_app.h"
#include "apps/mailbox/neighbours.h"
#include "bus/media_cmds.h"
#include "call/neighbours.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/run_mutexes.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "core/url_encode.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/upgrade.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

// The column names, made once.
struct message_columns {
    shared_string user{"user"}, from{"from"}, to{"to"}, did{"did"}, start{"start"}, duration{"duration"},
        new_{"new"}, urgent{"urgent"}, type{"type"}, filename{"filename"}, comment{"comment"}, callid{"callid"},
        avail{"avail"}, delcopy{"delcopy"}, mp3{"mp3"};
    shared_string oto{"oto"}, vmail{"vmail"}, true_{"true"}, false_{"false"};
};
const message_columns& col()
{
    static const message_columns made;
    return made;
}

// A value of a column read by its index from the row; empty for a missing
// row or column.
shared_string message_cell(const table_row& row, int32_t index)
{
    return index < 0 || size_t(index) >= row.values.size() ? shared_string() : row.values[size_t(index)];
}

// The dialled number of a name-addr text: the user part, or a tel number.
shared_string message_number_of(const shared_string& name_addr_text)
{
    return name_addr::from_text(name_addr_text).uri().number();
}

// "recordings/msg<id>.<extension>"
shared_string message_file(int32_t id, const char* extension)
{
    shared_string out;
    format_text(out, "%s/%s%d.%s", 4, format_arg_text("recordings"), format_arg_text("msg"), format_arg_int(id),
                format_arg_text(extension));
    return out;
}

// A fourth argument of message_create that is a path: a "/" with
// something after it.
bool is_path(const shared_string& text)
{
    const int slash = text.find("/");
    return slash >= 0 && slash + 1 < text.length();
}

void log_cannot_remove(const shared_string& path)
{
    if (!log_enabled(log_category_general, 1))
        return;
    shared_string text;
    format_text(text, "Cannot remove file %s", 1, format_arg_string(path));
    log_add_message_global(0, text, shared_string(), log_category_general, 1);
}

bool holds_word(const shared_string& set, const char* word)
{
    const string_set words = split_set(set, ' ');
    return words.count(shared_string(word)) != 0;
}

} // namespace

// ---- rows ----

int32_t message_create(int32_t call, int32_t account, const shared_string& type, const shared_string& extension)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    const int32_t id = messages.create(false);
    if (id <= 0)
        return 0;
    const shared_string file = is_path(extension) ? extension : [&] {
        shared_string out;
        format_text(out, "%s/%s%d.%s", 4, format_arg_text("recordings"), format_arg_text("msg"), format_arg_int(id),
                    format_arg_string(extension));
        return out;
    }();
    messages.set(id, c.user, shared_string(account), false, false);
    messages.set(id, c.from, tables::cobjs.get(call, c.from), false, false);
    messages.set(id, c.to, tables::cobjs.get(call, c.to), false, false);
    messages.set(id, c.did, message_number_of(tables::cobjs.get(call, c.oto)), false, false);
    messages.set(id, c.start, time_ms::now().to_text(), false, false);
    messages.set(id, c.filename, file, false, false);
    messages.set(id, c.new_, c.true_, false, false);
    messages.set(id, c.type, type, true, false);
    return id;
}

int32_t message_add(int32_t account, int32_t source, bool keep_call_id, const shared_string& delcopy)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    const int32_t id = messages.create(false);
    if (id <= 0)
        return 0;
    messages.set(id, c.user, shared_string(account), false, false);
    for (const shared_string* name :
         {&c.from, &c.start, &c.duration, &c.filename, &c.mp3, &c.new_, &c.urgent, &c.type, &c.comment, &c.avail})
        messages.set(id, *name, messages.get(source, *name), false, false);
    messages.set(id, c.delcopy, delcopy, false, false);
    shared_string call_id = messages.get(source, c.callid);
    if (!keep_call_id) {
        shared_string linked;
        format_text(linked, "%s#%d", 2, format_arg_string(call_id), format_arg_int(account));
        call_id = linked;
    }
    messages.set(id, c.callid, call_id, false, false);
    messages.write_row(id, false);
    return id;
}

int32_t message_create_page(int32_t account, const shared_string& from, const shared_string& to,
                            const shared_string& call_id)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    const int32_t id = messages.create(false);
    if (id <= 0)
        return 0;
    messages.set(id, c.filename, message_file(id, "wav"), false, false);
    messages.set(id, c.user, shared_string(account), false, false);
    messages.set(id, c.from, from, false, false);
    messages.set(id, c.to, to, false, false);
    messages.set(id, c.did, message_number_of(to), false, false);
    messages.set(id, c.start, time_ms::now().to_text(), false, false);
    messages.set(id, c.new_, c.true_, false, false);
    messages.set(id, c.callid, call_id, false, false);
    messages.set(id, c.type, shared_string("page"), true, false);
    return id;
}

void message_delete(int32_t message)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    if (message <= 0 || !messages.exists(message))
        return;
    const shared_string file = messages.get(message, c.filename);
    const shared_string mp3 = messages.get(message, c.mp3);
    const shared_string state = messages.get(message, c.new_);
    messages.remove(message);
    if (!file.empty() && !state.equals("permanent"))
        mailbox::check_references(file, mp3);
}

void mailbox::check_references(const shared_string& file, const shared_string& mp3)
{
    ctrl_run_mutex.must_own("mailbox::check_references", 1);
    if (tables::messages.find(col().filename, file) > 0)
        return;
    // The names come from columns a requester may fill: only plain paths
    // below the data root are handed on for deletion.
    if (deletable_data_path(file))
        post_delete_file(file, false);
    else
        log_cannot_remove(file);
    if (mp3.empty())
        return;
    if (deletable_data_path(mp3))
        remove_file(mp3);
    else
        log_cannot_remove(mp3);
}

void mailbox_purge_deleted(int32_t account)
{
    const message_columns& c = col();
    const resultset rows = tables::messages.list(c.user, shared_string(account));
    std::vector<int32_t> purge;
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
        if (holds_word(tables::messages.get(*it, c.urgent), "deleted"))
            purge.push_back(*it);
    for (const int32_t id : purge)
        message_delete(id);
}

void message_add_attribute(int32_t message, const shared_string& word)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    if (!messages.exists(message))
        return;
    string_set words = split_set(messages.get(message, c.urgent), ' ');
    words.insert(word);
    messages.set(message, c.urgent, join_set(words, ' '), true, false);
}

void messages_mark_read_by_call(const shared_string& call_id, int32_t message)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    std::vector<int32_t> rows;
    if (call_id.empty()) {
        // Copies, moved messages, pages and recordings all carry an empty
        // call id: only the row at hand is meant.
        if (message > 0 && messages.exists(message))
            rows.push_back(message);
    } else {
        const resultset same = messages.list(c.callid, call_id);
        for (resultset::iterator it = same.begin(); *it >= 0; it.next())
            rows.push_back(*it);
    }
    for (const int32_t id : rows) {
        messages.set(id, c.new_, c.false_, true, false);
        accounts_neighbours.mwi_update(messages.get(id, c.user).to_int());
    }
}

// ---- counting ----

namespace {

struct count_indexes {
    int32_t start = -1, new_ = -1, urgent = -1, filename = -1, mp3 = -1;
    size_t columns_known = 0;
};
const count_indexes& count_columns()
{
    static count_indexes made;
    const table& messages = tables::messages;
    if (made.columns_known != messages.columns().size()) {
        const message_columns& c = col();
        made.start = messages.column_index(c.start);
        made.new_ = messages.column_index(c.new_);
        made.urgent = messages.column_index(c.urgent);
        made.filename = messages.column_index(c.filename);
        made.mp3 = messages.column_index(c.mp3);
        made.columns_known = messages.columns().size();
    }
    return made;
}

// Whether the attribute set holds the word (a blank-separated list, words
// at most once).
bool policy_has_word(const shared_string& set, std::string_view word)
{
    const std::string_view text = view_of(set);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(at, end - at) == word)
            return true;
        at = end + 1;
    }
    return false;
}

void log_removed(int32_t account, const shared_string& file, int64_t age)
{
    const int32_t domain = account_domain(account);
    const bool global = log_enabled(log_category_app, 5);
    const bool local = domain > 0 && log_domain_enabled(domain, log_category_app, 5);
    if (!global && !local)
        return;
    shared_string text;
    format_text(text, "Message file %s was removed (age=%d), removing associated message", 2,
                format_arg_string(file), format_arg_int(int32_t(age > INT32_MAX ? INT32_MAX : age)));
    if (global)
        log_add_message_global(domain, text, shared_string(), log_category_app, 5);
    if (local)
        log_add_message_domain(domain, text, shared_string(), log_category_app, 5);
}

void append_entry(shared_string& list, int32_t id, int32_t n)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, list.empty() ? "%d:%d" : " %d:%d", int(id), int(n));
    list.append(buffer);
}

} // namespace

message_counts mailbox_count_messages(int32_t account)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    const count_indexes& at = count_columns();
    message_counts out;
    shared_string saved_list;
    const resultset rows = messages.list2(c.user, shared_string(account), c.type, c.vmail);
    const time_ms now = time_ms::now();
    std::vector<int32_t> gone;
    int32_t n = 1;
    for (resultset::iterator it = rows.begin(); *it >= 0; it.next()) {
        const int32_t id = *it;
        const table_row& row = messages.get_row_slot(id);
        const shared_string file = message_cell(row, at.filename);
        if (!file_exists(file)) {
            const int64_t started = int64_t(time_ms::parse(message_cell(row, at.start)).value);
            const int64_t age = (int64_t(now.value) - started) / 1000;
            if (age > 3600) {
                log_removed(account, file, age);
                const shared_string mp3 = message_cell(row, at.mp3);
                if (!mp3.empty()) {
                    if (deletable_data_path(mp3))
                        remove_file(mp3, true);
                    else
                        log_cannot_remove(mp3);
                }
                gone.push_back(id);
                continue;
            }
        }
        const shared_string attributes = message_cell(row, at.urgent);
        if (policy_has_word(attributes, "deleted"))
            continue;
        const bool urgent = policy_has_word(attributes, "urgent");
        const bool is_private = policy_has_word(attributes, "private");
        if (message_cell(row, at.new_).equals("false")) {
            append_entry(saved_list, id, n);
            ++out.saved;
            out.saved_urgent += urgent;
            out.saved_private += is_private;
        } else {
            append_entry(out.queue, id, n);
            ++out.new_count;
            out.new_urgent += urgent;
            out.new_private += is_private;
        }
        ++n;
    }
    for (const int32_t id : gone)
        messages.remove(id);
    if (!out.queue.empty() && !saved_list.empty())
        out.queue.append(" ");
    out.queue.append(saved_list);
    return out;
}

void mailbox_count_into(int32_t account, int32_t counts[6])
{
    const message_counts m = mailbox_count_messages(account);
    counts[0] = m.new_count;
    counts[1] = m.saved;
    counts[2] = m.new_urgent;
    counts[3] = m.saved_urgent;
    counts[4] = m.new_private;
    counts[5] = m.saved_private;
}

// ---- copies ----

bool mailbox_copy_message(int32_t destination, int32_t source_account, int32_t source,
                          const shared_string& destination_text)
{
    const message_columns& c = col();
    table& messages = tables::messages;
    const shared_string type = tables::users.get(destination, c.type);
    const shared_string settings = tables::users.get(destination, shared_string("id"));
    shared_string names;
    const bool direct = type.equals("extensions");
    if (direct) {
        names = destination_text;
    } else if (type.equals("acds")) {
        names = tables::acds.get(settings.to_int(), shared_string("all_agents"));
    } else if (type.equals("hunts")) {
        for (const char* stage : {"st1_ext", "st2_ext", "st3_ext"}) {
            const shared_string list = tables::hunts.get(settings.to_int(), shared_string(stage));
            if (list.empty())
                continue;
            if (!names.empty())
                names.append(" ");
            names.append(list);
        }
    }
    if (names.empty())
        return false;

    const int32_t domain = account_domain(source_account);
    string_set served;
    std::vector<int32_t> copies, recipients;
    for (const shared_string& name : split_words(names, ' ')) {
        if (name.empty())
            continue;
        const int32_t recipient = find_account(domain, name);
        if (recipient <= 0 || !is_extension(recipient) || !served.insert(shared_string(recipient)).second)
            continue;
        const int32_t id = messages.create(false);
        if (id <= 0)
            continue;
        const shared_string file = message_file(id, "wav");
        const shared_string bytes = load_file(messages.get(source, c.filename), true);
        const shared_string source_mp3 = messages.get(source, c.mp3);
        shared_string mp3, mp3_bytes;
        if (!source_mp3.empty()) {
            mp3_bytes = load_file(source_mp3, true);
            mp3 = message_file(id, "mp3");
        }
        messages.set(id, c.user, shared_string(recipient), false, false);
        messages.set(id, c.from, messages.get(source, c.from), false, false);
        messages.set(id, c.start, messages.get(source, c.start), false, false);
        messages.set(id, c.duration, messages.get(source, c.duration), false, false);
        messages.set(id, c.filename, file, false, false);
        messages.set(id, c.mp3, mp3, false, false);
        messages.set(id, c.new_, c.true_, false, false);
        messages.set(id, c.urgent, messages.get(source, c.urgent), false, false);
        messages.set(id, c.type, c.vmail, true, false);
        save_file(bytes, file);
        if (!mp3.empty() && !mp3_bytes.empty())
            save_file(mp3_bytes, mp3);
        copies.push_back(id);
        recipients.push_back(recipient);
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        mailbox_neighbours.voicemail_send_check(copies[i]);
        accounts_neighbours.mwi_update(recipients[i]);
        if (direct && messages.exists(source))
            voicemail_cell_mwi(recipients[i]);
    }
    return true;
}

// ---- download link ----

shared_string message_token(const shared_string& address, const shared_string& web_password, int32_t message,
                            const shared_string& expiry)
{
    shared_string text;
    format_text(text, "%s:%s:%d:%s", 4, format_arg_string(address), format_arg_string(web_password),
                format_arg_int(message), format_arg_string(expiry));
    return hex_encode(sha256(text), false);
}

shared_string message_url(int32_t domain, int32_t account, int32_t message)
{
    const shared_string expiry = time_ms(time_ms::now().value + 1800u * 1000u).to_text();
    const shared_string address = account_address(account);
    const shared_string token =
        message_token(address, get_account_setting(account, shared_string("web_pass")), message, expiry);
    shared_string out;
    format_text(out, "%s/rest/user/%s/message/%d/%s/%s.wav", 5, format_arg_string(mailbox_neighbours.web_base_url(domain)),
                format_arg_string(url_encode(address)), format_arg_int(message), format_arg_string(expiry),
                format_arg_string(token));
    return out;
}

// ---- mailbox action URL ----

void message_action_url(int32_t domain, int32_t message, const shared_string& text, const shared_string& url)
{
    if (url.empty())
        return;
    const table& messages = tables::messages;
    const int32_t owner = messages.get(message, shared_string("user")).to_int();
    string_vector cells;
    for (const int32_t row : tables::cells.list(shared_string("user"), shared_string(owner)))
        if (!tables::cells.get(row, shared_string("out")).equals("false") &&
            !tables::cells.get(row, shared_string("number")).empty())
            cells.push_back(tables::cells.get(row, shared_string("number")));
    const auto column = [&](const char* name) { return messages.get(message, shared_string(name)); };
    const action_url_fields variables = {
        {shared_string("domain"), domain_name(domain)},
        {shared_string("extension"), account_name(owner)},
        {shared_string("display"), account_display_name(owner)},
        {shared_string("title"), get_account_setting(owner, shared_string("position"))},
        {shared_string("department"), tables::users.get(owner, shared_string("department"))},
        {shared_string("building"), tables::users.get(owner, shared_string("building"))},
        {shared_string("from"), column("from")},
        {shared_string("to"), column("to")},
        {shared_string("start"), column("start")},
        {shared_string("duration"), column("duration")},
        {shared_string("filename"), column("filename")},
        {shared_string("mp3"), column("mp3")},
        {shared_string("new"), column("new")},
        {shared_string("type"), column("type")},
        {shared_string("comment"), column("comment")},
        {shared_string("callid"), column("callid")},
        {shared_string("attribute"), column("urgent")},
        {shared_string("cell"), join(cells, ' ')},
        {shared_string("email_vmail"), get_account_setting(owner, shared_string("email_vmail"))},
        {shared_string("email_address"), get_account_setting(owner, shared_string("email_address"))},
        {shared_string("parm1"), tables::users.get(owner, shared_string("param1"))},
        {shared_string("parm2"), tables::users.get(owner, shared_string("param2"))},
        {shared_string("parm3"), tables::users.get(owner, shared_string("param3"))},
        {shared_string("text"), text},
    };
    call_neighbours.action_url_send(domain, url, variables);
}

} // namespace pbx
