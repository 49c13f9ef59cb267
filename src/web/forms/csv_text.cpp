#include "web/forms/csv_text.h"

#include <string>
#include <string_view>

#include "core/format_text.h"
#include "core/text_utils.h"

namespace pbx {

namespace {

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

} // namespace

// The takers below walk the text front to back with take_front: the line or
// field taken views the text's buffer, and the text keeps the rest, without
// copying bytes.

void split_lines(shared_string& line, shared_string& text)
{
    const std::string_view bytes = view_of(text);
    const size_t n = bytes.size();
    bool quoted = false;
    size_t end = n;
    for (size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '"') {
            if (i + 1 < n && bytes[i + 1] == '"')
                ++i;
            else
                quoted = !quoted;
        } else if (c == '\n' && !quoted) {
            end = i;
            break;
        }
    }
    size_t from = 0;
    size_t to = end;
    while (from < to && is_line_break(bytes[from]))
        ++from;
    while (to > from && is_line_break(bytes[to - 1]))
        --to;
    text.take_front(int(from), int(to - from), line);
    shared_string dropped;
    text.take_front(int(end - to + (end < n ? 1 : 0)), 0, dropped);
}

void split_csv_line(shared_string& field, shared_string& line, char separator)
{
    const std::string_view bytes = view_of(line);
    const size_t n = bytes.size();
    if (n == 0) {
        field.clear();
        return;
    }
    shared_string dropped;
    if (bytes[0] != '"') {
        const size_t at = bytes.find(separator);
        if (at == std::string_view::npos) {
            line.take_front(0, int(n), field);
            return;
        }
        line.take_front(0, int(at), field);
        line.take_front(1, 0, dropped);
        return;
    }
    // Quoted: the field's bytes up to the closing quote, pairs made single.
    size_t i = 1;
    size_t run_start = 1;
    std::string built;
    bool doubled = false;
    bool closed = false;
    while (i < n) {
        if (bytes[i] != '"') {
            ++i;
            continue;
        }
        if (i + 1 < n && bytes[i + 1] == '"') {
            built.append(bytes.substr(run_start, i + 1 - run_start));
            doubled = true;
            i += 2;
            run_start = i;
            continue;
        }
        closed = true;
        break;
    }
    const size_t content_end = i; // the closing quote, or the end
    // What the line keeps: everything after the next separator behind the
    // closing quote; nothing when the quote never closes or no separator
    // follows.
    size_t rest = n;
    if (closed) {
        const size_t at = bytes.find(separator, content_end + 1);
        if (at != std::string_view::npos)
            rest = at + 1;
    }
    if (!doubled) {
        line.take_front(1, int(content_end - 1), field);
        line.take_front(int(rest - content_end), 0, dropped);
        return;
    }
    built.append(bytes.substr(run_start, content_end - run_start));
    field = shared_string(built.data(), int(built.size()));
    line.take_front(int(rest), 0, dropped);
}

char detect_csv_separator(const shared_string& text)
{
    const std::string_view bytes = view_of(text);
    const size_t n = bytes.size();
    if (n == 0)
        return ';';
    if (bytes[0] != '"') {
        for (const char c : bytes) {
            if (c == '\n')
                return ';';
            if (c == ',' || c == '\t' || c == ';')
                return c;
        }
        return ';';
    }
    if (n <= 2)
        return ';';
    for (size_t i = 1; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\n' && i >= 2)
            return ';';
        if (c == '"' && bytes[i - 1] != '\\') {
            const char next = i + 1 < n ? bytes[i + 1] : 0;
            return next == ',' || next == '\t' || next == ';' ? next : ';';
        }
    }
    return ';';
}

shared_string& csv_quote(shared_string& out, const shared_string& field)
{
    const std::string_view bytes = view_of(field);
    if (bytes.find_first_of(std::string_view("\t\r\n\"", 4)) == std::string_view::npos) {
        out = field;
        return out;
    }
    std::string doubled;
    doubled.reserve(bytes.size() + 4);
    for (const char c : bytes) {
        if (c == '"')
            doubled += '"';
        doubled += c;
    }
    return format_text(out, "\"%s\"", 1, format_arg_string(shared_string(doubled.data(), int(doubled.size()))));
}

} // namespace pbx
