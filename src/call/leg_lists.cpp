/*
 * Converts recording lists between text and records, and builds the History-Info entries of a
 * call. Recording text has one line per entry with tab-separated fields, and the parser accepts
 * the shortened lines that the formatter writes. The history functions work on the last list
 * entry, whose index the next one extends, so entries must be added in order.
 */
#include "call/leg_lists.h"

#include "core/format_text.h"
#include "core/string_lists.h"
#include "db/schema.h"
#include "sip/sip_uri.h"

namespace pbx {

namespace {

const shared_string leg_lists_text_true("true");
const shared_string leg_lists_text_false("false");

// The number fields written as the list holds them: decimal.
shared_string leg_lists_decimal(int32_t value) { return shared_string(value); }

} // namespace

// Entries are appended to list, which is not emptied first. A missing field reads as empty text or
// 0.
void reci_list_parse(const shared_string& text, recording_list& list)
{
    for (const shared_string& line : split(text, '\n')) {
        if (line.empty())
            continue;
        const string_vector fields = split(line, '\t');
        const auto field = [&](size_t i) { return i < fields.size() ? fields[i] : shared_string(); };
        recording_entry entry;
        entry.kind = field(0);
        entry.file = field(1);
        entry.format = field(2);
        // A line too short to have this field counts as active; when present, anything but "true"
        // means inactive.
        entry.active = fields.size() < 4 || fields[3].equals(leg_lists_text_true);
        entry.agent = field(4).to_int();
        entry.account = field(5).to_int();
        entry.start = field(6);
        entry.duration = field(7);
        list.push_back(entry);
    }
}

shared_string reci_list_format(const recording_list& list)
{
    string_vector lines;
    lines.reserve(list.size());
    for (const recording_entry& e : list) {
        string_vector fields = {e.kind, e.file, e.format, e.active ? leg_lists_text_true : leg_lists_text_false,
                                leg_lists_decimal(e.agent), leg_lists_decimal(e.account), e.start, e.duration};
        // Trailing fields go while they hold nothing: duration and start
        // when empty, account and agent when 0.
        size_t n = 8;
        // Fields are known by position, so only an unbroken run at the end may go. With just
        // account 7 set, six fields remain and agent is written as 0; a duration alone keeps all
        // eight.
        if (e.duration.empty()) {
            n = 7;
            if (e.start.empty()) {
                n = 6;
                if (e.account == 0) {
                    n = 5;
                    if (e.agent == 0)
                        n = 4;
                }
            }
        }
        fields.resize(n);
        lines.push_back(join(fields, '\t'));
    }
    return lines.empty() ? shared_string() : join(lines, '\n');
}

// After a last entry with index "1.2", n = 3 gives "1.2.3". An empty list, or a last entry without
// an index, gives plain "3".
name_addr add_history_info(const string_vector& list, const sip_uri& uri, int32_t n)
{
    shared_string index(n);
    if (!list.empty()) {
        const shared_string last = name_addr::from_text(list.back()).get_parameter("index");
        if (!last.empty())
            format_text(index, "%s.%d", 2, format_arg_string(last), format_arg_int(n));
    }
    name_addr entry = name_addr::from_uri(uri);
    entry.set_parameter(shared_string("index"), index);
    return entry;
}

void copy_history_info(string_vector& list, const sip_uri& uri)
{
    // A target equal to the last entry's URI is not added twice in a row.
    if (!list.empty() && name_addr::from_text(list.back()).uri().equals(uri))
        return;
    list.push_back(add_history_info(list, uri, 1).to_string());
}

void history_info_reason(int32_t call, const sip_uri& target, const shared_string& reason, string_vector& list)
{
    table& cobjs = tables::cobjs;
    const int32_t main_leg = cobjs.get(call, shared_string("leg")).to_int();
    list.clear();
    for (const shared_string& entry : split_list(tables::legs.get(main_leg, shared_string("history")), ' '))
        list.push_back(entry);

    const shared_string col_history("history");
    // The call counts its targets, so entries built on the same main leg history differ in their
    // last number: "1.1", then "1.2". The row is written out at once.
    const int32_t n = cobjs.get(call, col_history).to_int() + 1;
    cobjs.set(call, col_history, shared_string(n), false, false);
    cobjs.write_row(call, false);

    // Works on a copy, so the Reason header appears in the history entry but not in the caller's
    // target.
    sip_uri uri = target;
    if (!reason.empty())
        uri.set_header(shared_string("Reason"), reason);
    list.push_back(add_history_info(list, uri, n).to_string());
}

} // namespace pbx
