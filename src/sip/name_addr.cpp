#include "sip/name_addr.h"

#include <cstring>
#include <utility>

#include "core/string_bytes.h"
#include "core/text_utils.h"
#include "sip/char_class.h"
#include "sip/head_lines.h"

namespace pbx {

namespace {

const shared_string& name_addr_blanks()
{
    static const shared_string set(" \t\r\n");
    return set;
}

bool name_addr_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes of a part that is copied into the written value at once, read
// in place: no viewer of its buffer changes before the copy, so the buffer
// needs no pin (and no ring lock to set one).
std::string_view name_addr_copied_bytes(const shared_string& s)
{
    return std::string_view(string_bytes::of(s), size_t(s.length()));
}

// A byte that would end or split a header line.
bool breaks_line(char c) { return c == '\r' || c == '\n' || c == '\0'; }

char name_addr_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool name_addr_same_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (name_addr_lower(a[i]) != name_addr_lower(b[i]))
            return false;
    return true;
}

bool all_token(const shared_string& value)
{
    for (char c : view_of(value))
        if (!token_chars.has(c))
            return false;
    return true;
}

shared_string from_std(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// Moves from and to inward past blanks, tabs, CR and LF.
void trim_bounds(const char* p, int& from, int& to)
{
    while (from < to && name_addr_is_blank(p[from]))
        ++from;
    while (to > from && name_addr_is_blank(p[to - 1]))
        --to;
}

// A quoted string read from i, just past its opening quote: its text with
// the backslash escapes resolved (a backslash at the very end stands for
// '\0'), whether it had an escape, whether the closing quote came, and the
// index after that quote (past the end when it stays open).
struct quoted_text {
    std::string text;
    bool escapes = false;
    bool closed = false;
    int end = 0;
};

quoted_text read_quoted(const char* p, int i, int n)
{
    quoted_text q;
    while (i < n) {
        const char c = p[i];
        if (c == '\\') {
            q.escapes = true;
            q.text.push_back(i + 1 < n ? p[i + 1] : '\0');
            i += 2;
        } else if (c == '"') {
            q.closed = true;
            ++i;
            break;
        } else {
            q.text.push_back(c);
            ++i;
        }
    }
    q.end = i;
    return q;
}

// The view from..to of text trimmed of blanks, tabs, CR and LF.
shared_string name_addr_trimmed(const shared_string& text, const char* p, int from, int to)
{
    trim_bounds(p, from, to);
    return text.substr(from, to - from);
}

} // namespace

name_addr::name_addr() = default;

name_addr name_addr::from_text(const shared_string& text)
{
    name_addr value;
    value.stored_text_ = text;
    value.bracketed_ = false;
    value.needs_parse_ = true;
    return value;
}

name_addr name_addr::from_text(shared_string&& text) { return name_addr(std::move(text)); }

name_addr::name_addr(shared_string&& text) noexcept
    : stored_text_(std::move(text)), bracketed_(false), needs_parse_(true)
{
}

name_addr::name_addr(const shared_string& source, int from, int count) : bracketed_(false), needs_parse_(true)
{
    stored_text_.assign_substr(source, from, count);
}

void name_addr::assign_text(const shared_string& text)
{
    shared_string kept = text; // text may be this value's own
    clear();
    stored_text_ = std::move(kept);
    // A new value's URI: empty, written on first use.
    uri_.reset();
    needs_parse_ = true;
}

void name_addr::assign_text(shared_string&& text)
{
    shared_string kept = std::move(text); // text may be one of this value's parts
    clear();
    stored_text_ = std::move(kept);
    uri_.reset();
    needs_parse_ = true;
}

name_addr name_addr::from_uri(const sip_uri& uri)
{
    name_addr value;
    value.uri_ = uri;
    value.bracketed_ = false;
    value.needs_rebuild_ = true;
    return value;
}

name_addr name_addr::from_uri(sip_uri&& uri)
{
    name_addr value;
    value.uri_ = std::move(uri);
    value.bracketed_ = false;
    value.needs_rebuild_ = true;
    return value;
}

// Member by member, as the move assignment leaves both: built in place
// rather than made empty first and then assigned.
name_addr::name_addr(name_addr&& other) noexcept
    : stored_text_(std::move(other.stored_text_)), display_name_(std::move(other.display_name_)),
      uri_(std::move(other.uri_)), tag_(std::move(other.tag_)), parameters_(std::move(other.parameters_)),
      bracketed_(other.bracketed_), display_quoted_(other.display_quoted_), needs_parse_(other.needs_parse_),
      needs_rebuild_(other.needs_rebuild_)
{
    other.parameters_.clear();
    other.bracketed_ = true;
    other.display_quoted_ = true;
    other.needs_parse_ = false;
    other.needs_rebuild_ = false;
}

name_addr& name_addr::operator=(name_addr&& other) noexcept
{
    if (this != &other) {
        stored_text_ = std::move(other.stored_text_);
        display_name_ = std::move(other.display_name_);
        uri_ = std::move(other.uri_);
        tag_ = std::move(other.tag_);
        parameters_ = std::move(other.parameters_);
        other.parameters_.clear();
        bracketed_ = other.bracketed_;
        display_quoted_ = other.display_quoted_;
        needs_parse_ = other.needs_parse_;
        needs_rebuild_ = other.needs_rebuild_;
        // The source ends as a new, empty value.
        other.bracketed_ = true;
        other.display_quoted_ = true;
        other.needs_parse_ = false;
        other.needs_rebuild_ = false;
    }
    return *this;
}

void name_addr::take(name_addr& source)
{
    if (this == &source)
        return;
    stored_text_ = source.stored_text_;
    display_name_ = source.display_name_;
    uri_.take(source.uri_);
    tag_ = source.tag_;
    parameters_.swap(source.parameters_);
    bracketed_ = source.bracketed_;
    display_quoted_ = source.display_quoted_;
    needs_parse_ = source.needs_parse_;
    needs_rebuild_ = source.needs_rebuild_;
}

sip_uri& name_addr::uri()
{
    parse();
    return uri_;
}

shared_string name_addr::get_parameter(std::string_view name) const
{
    const sip_parameter* p = find_sip_parameter(parsed().parameters_, name);
    return p ? p->value : shared_string();
}

void name_addr::changing()
{
    parse();
    needs_rebuild_ = true;
}

void name_addr::set_display_name(const shared_string& value)
{
    changing();
    display_name_ = value;
}

void name_addr::set_uri(const sip_uri& value)
{
    changing();
    uri_ = value;
}

void name_addr::set_tag(const shared_string& value)
{
    changing();
    tag_ = value;
}

void name_addr::mark_changed() { changing(); }

void name_addr::set_parameter(const shared_string& name, const shared_string& value)
{
    parse();
    add_parameter(name, value);
}

void name_addr::add_parameter(shared_string name, shared_string value) const
{
    if (name_addr_same_nocase(view_of(name), "tag"))
        tag_ = std::move(value);
    else if (!name.empty())
        parameters_.push_back(sip_parameter{std::move(name), std::move(value)});
}

void name_addr::set_expires(const shared_string& value)
{
    // Made once: every REGISTER's answer sets it.
    static const shared_string expires_name("expires");
    parse();
    if (sip_parameter* p = find_sip_parameter(parameters_, "expires"))
        p->value = value;
    else
        parameters_.push_back(sip_parameter{expires_name, value});
}

void name_addr::clear()
{
    stored_text_.clear();
    display_name_.clear();
    uri_.clear();
    tag_.clear();
    parameters_.clear();
    bracketed_ = false;
    display_quoted_ = true;
    needs_parse_ = false;
    needs_rebuild_ = false;
}

void name_addr::split() const
{
    needs_parse_ = false;
    display_name_.clear();
    tag_.clear();
    parameters_.clear();
    if (stored_text_.empty()) {
        uri_.clear();
        bracketed_ = false;
        display_quoted_ = true;
        return;
    }

    // The stored text itself, unless blanks stand at its ends.
    shared_string trimmed_text;
    const bool trim = name_addr_is_blank(stored_text_.at(0)) ||
                      name_addr_is_blank(stored_text_.at(stored_text_.length() - 1));
    if (trim)
        trimmed_text = stored_text_.trim_set(name_addr_blanks());
    const shared_string& text = trim ? trimmed_text : stored_text_;
    const std::string_view v = view_of(text);
    const char* p = v.data();
    const int len = int(v.size());

    // Display name; rest_from..len goes on to the URI.
    int rest_from = 0;
    if (len > 0 && p[0] == '"') {
        display_quoted_ = true;
        bracketed_ = true;
        const quoted_text name = read_quoted(p, 1, len);
        if (name.escapes)
            display_name_ = from_std(name.text);
        else
            display_name_ = text.substr(1, int(name.text.size()));
        // Without a closing quote the whole text goes on to the URI.
        rest_from = name.closed ? name.end : 0;
    } else {
        display_quoted_ = false;
        const size_t open = v.find('<');
        if (open != std::string_view::npos) {
            int name_from = 0, name_to = int(open);
            trim_bounds(p, name_from, name_to);
            display_name_.assign_substr(text, name_from, name_to - name_from);
            bracketed_ = true;
            rest_from = int(open);
        } else {
            bracketed_ = false;
        }
    }

    // URI, and where the parameter text starts (params_from == len: none).
    int from = rest_from;
    int to = len;
    trim_bounds(p, from, to);
    int uri_from = from;
    int uri_to = from;
    int params_from = len;
    int params_to = len;
    if (from < to && p[from] == '<') {
        const size_t close = v.find('>', size_t(from) + 1);
        uri_from = from + 1;
        if (close != std::string_view::npos && int(close) < to) {
            uri_to = int(close);
            params_from = int(close) + 1;
            params_to = to;
            if (params_from < params_to && p[params_from] == ';')
                ++params_from;
        } else {
            uri_to = to;
        }
    } else if (from < to) {
        int semi = from + 1;
        while (semi < to && p[semi] != ';')
            ++semi;
        uri_to = semi;
        if (semi < to) {
            params_from = semi + 1;
            params_to = to;
            if (params_from < params_to && p[params_from] == ';')
                ++params_from;
        }
    }
    trim_bounds(p, uri_from, uri_to);
    uri_.assign_text(text, uri_from, uri_to - uri_from);

    // Header parameters.
    int i = params_from;
    const int n = params_to;
    while (i < n) {
        while (i < n && !token_chars.has(p[i]))
            ++i;
        if (i >= n)
            break;
        const int name_from = i;
        while (i < n && token_chars.has(p[i]))
            ++i;
        const int name_to = i;
        // The value: value_from..value_to of the text, or the unescaped
        // copy; none at all when the pair has no "=" or nothing behind it.
        int value_from = 0, value_to = 0;
        shared_string unescaped;
        while (i < n && p[i] != '=' && p[i] != ';')
            ++i;
        if (i < n && p[i] == '=') {
            ++i;
            while (i < n && name_addr_is_blank(p[i]))
                ++i;
        }
        if (i >= n || p[i] == ';') {
            // No value.
        } else if (p[i] == '"') {
            // An open string keeps its quote and runs to the end.
            const int quote_at = i;
            const quoted_text quoted = read_quoted(p, i + 1, n);
            i = quoted.end;
            if (!quoted.closed) {
                value_from = quote_at;
                value_to = n;
            } else if (quoted.escapes) {
                unescaped = from_std(quoted.text);
            } else {
                value_from = quote_at + 1;
                value_to = quote_at + 1 + int(quoted.text.size());
            }
        } else {
            value_from = i++;
            while (i < n && token_chars.has(p[i]))
                ++i;
            value_to = i;
        }
        while (i < n && p[i] != ';')
            ++i;
        // The name and value are made in place, views of the text: the tag
        // is told by its bytes, so its name needs no string.
        shared_string* value;
        if (name_addr_same_nocase(std::string_view(p + name_from, size_t(name_to - name_from)), "tag")) {
            value = &tag_;
        } else {
            sip_parameter& pair = parameters_.emplace_back();
            pair.name.assign_substr(text, name_from, name_to - name_from);
            value = &pair.value;
        }
        if (!unescaped.empty())
            *value = std::move(unescaped);
        else
            value->assign_substr(text, value_from, value_to - value_from);
    }
}

void name_addr::write_name_addr(std::string& out) const
{
    if (!display_name_.empty()) {
        out.append(name_addr_copied_bytes(quote_display_name(display_name_, display_quoted_)));
        out.push_back(' ');
    }
    out.push_back('<');
    out.append(name_addr_copied_bytes(uri_.to_string()));
    out.push_back('>');
    write_parameters(out, true);
}

void name_addr::write_parameters(std::string& out, bool quoted) const
{
    if (!tag_.empty()) {
        out.append(std::string_view(";tag="));
        out.append(name_addr_copied_bytes(tag_));
    }
    for (const sip_parameter& p : parameters_) {
        out.push_back(';');
        out.append(name_addr_copied_bytes(p.name));
        out.push_back('=');
        if (quoted && !p.value.empty() && !all_token(p.value))
            out.append(name_addr_copied_bytes(quote_string(p.value)));
        else
            out.append(name_addr_copied_bytes(p.value));
    }
}

shared_string name_addr::to_string() const
{
    parse();
    std::string out;
    write_name_addr(out);
    return from_std(out);
}

const shared_string& name_addr::text() const
{
    if (needs_rebuild_)
        rebuild();
    return stored_text_;
}

void name_addr::rebuild() const
{
    std::string out;
    // Room for the usual new text at once (the old one with a tag added),
    // not grown step by step.
    out.reserve(size_t(stored_text_.length()) + size_t(display_name_.length()) + size_t(tag_.length()) + 24);
    if (bracketed_ || !display_name_.empty() || !uri_.parameters().empty()) {
        write_name_addr(out);
    } else {
        out.append(name_addr_copied_bytes(uri_.to_string()));
        write_parameters(out, false);
    }
    stored_text_ = from_std(out);
    needs_rebuild_ = false;
}

shared_string name_addr::quote_display_name(const shared_string& display, bool quoted)
{
    const std::string_view v = view_of(display);
    const bool special = v.find('"') != std::string_view::npos || v.find('\\') != std::string_view::npos;
    std::string out;
    out.reserve(v.size() + 2);
    if (special || quoted)
        out.push_back('"');
    for (char c : v) {
        if (breaks_line(c)) {
            out.push_back(' ');
            continue;
        }
        if (special && (c == '"' || c == '\\'))
            out.push_back('\\');
        out.push_back(c);
    }
    if (special || quoted)
        out.push_back('"');
    return from_std(out);
}

shared_string quote_string(const shared_string& text)
{
    const std::string_view v = view_of(text);
    // Nothing to escape (the common case): the text between quotes, written
    // once into its own block.
    bool plain = true;
    for (char c : v) {
        const unsigned u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '\\' || c == '"') {
            plain = false;
            break;
        }
    }
    if (plain) {
        const int n = int(v.size());
        shared_string out;
        char* p = out.extend(n + 2);
        p[0] = '"';
        std::memcpy(p + 1, v.data(), v.size());
        p[n + 1] = '"';
        return out;
    }
    std::string out;
    out.reserve(v.size() + 2);
    out.push_back('"');
    for (char c : v) {
        const unsigned u = static_cast<unsigned char>(c);
        if (breaks_line(c)) {
            out.push_back(' ');
            continue;
        }
        if (u < 0x20 || u > 0x7e || c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return from_std(out);
}

shared_string unquote_string(const shared_string& text)
{
    const std::string_view v = view_of(text);
    const size_t n = v.size();
    std::string out;
    out.reserve(n);
    for (size_t i = 1; i < n; ++i) {
        const char c = v[i];
        if (c != '"') {
            out.push_back(c);
        } else if (i >= 2 && v[i - 1] == '\\') {
            out.back() = '"';
        } else {
            break;
        }
    }
    return from_std(out);
}

namespace {

// The quote rule of the list helpers: a double quote at i opens a quoted
// string, the next one not escaped by a backslash closes it; separators and
// "=" inside count for nothing. The index of the closing quote, or the last
// byte when the string stays open.
int quoted_run_end(const char* p, int n, int i)
{
    // From quote to quote (memchr): a quote behind an odd run of
    // backslashes is escaped, the walk goes on after it.
    int j = i + 1;
    while (j < n) {
        const void* q = std::memchr(p + j, '"', size_t(n - j));
        if (q == nullptr)
            return n - 1;
        const int k = int(static_cast<const char*>(q) - p);
        int backslashes = 0;
        while (k - backslashes > j && p[k - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return k;
        j = k + 1;
    }
    return n - 1;
}

} // namespace

namespace {

// The values of names in one walk of the list; a quoted value is unquoted
// into a copy, or (views) left a view of the text where it can be.
void read_list_parameters(const shared_string& text, const std::string_view* names, shared_string* values, int count,
                          char separator, bool views)
{
    const std::string_view v = view_of(text);
    const char* p = v.data();
    const int n = int(v.size());
    // Bit k: names[k] has its value (the first item of that name wins, as
    // in get_list_parameter, even when its value is empty).
    uint32_t open = count >= 32 ? ~0u : (1u << count) - 1;
    for (int k = 0; k < count; ++k)
        values[k] = shared_string();
    int item_from = 0;
    bool named = false;
    int match = -1;
    int value_from = 0;
    // The next byte the walk stops at: a quote, "=" or the separator
    // (every other byte changes nothing), sixteen at a time for the usual
    // separators.
    const auto next_stop = [&](int from) -> int {
        switch (separator) {
        case ',': return int(first_of_bytes<'"', '=', ','>(p, size_t(from), size_t(n)));
        case ';': return int(first_of_bytes<'"', '=', ';'>(p, size_t(from), size_t(n)));
        default:
            while (from < n && p[from] != '"' && p[from] != '=' && p[from] != separator)
                ++from;
            return from;
        }
    };
    for (int i = 0; i <= n && open != 0; ++i) {
        if (i < n)
            i = next_stop(i);
        if (i < n) {
            const char c = p[i];
            if (c == '"') {
                // Passed in one run; the loop's step then leaves the closing
                // quote, or reaches the end of an open one.
                i = quoted_run_end(p, n, i);
                continue;
            }
            if (c == '=' && !named) {
                int a = item_from;
                int b = i;
                trim_bounds(p, a, b);
                named = true;
                match = -1;
                const std::string_view item_name(p + a, size_t(b - a));
                for (int k = 0; k < count && k < 32; ++k)
                    if ((open & (1u << k)) != 0 && name_addr_same_nocase(item_name, names[k])) {
                        match = k;
                        break;
                    }
                value_from = i + 1;
                continue;
            }
            if (c != separator)
                continue;
        }
        if (named && match >= 0) {
            int a = value_from;
            int b = i;
            trim_bounds(p, a, b);
            if (a < b && p[a] == '"') {
                // A view of the quoted contents when no backslash comes
                // before the closing quote (one string, not the trimmed
                // value and then its contents); else the unquoted copy.
                const int close = int(first_of_bytes<'"', '\\'>(p, size_t(a) + 1, size_t(b)));
                if (views && (close >= b || p[close] == '"'))
                    values[match].assign_substr(text, a + 1, close - a - 1);
                else
                    values[match] = unquote_string(text.substr(a, b - a));
            } else {
                values[match].assign_substr(text, a, b - a);
            }
            open &= ~(1u << match);
        }
        item_from = i + 1;
        named = false;
        match = -1;
    }
}

} // namespace

shared_string get_list_parameter(const shared_string& text, std::string_view name, char separator)
{
    shared_string value;
    read_list_parameters(text, &name, &value, 1, separator, false);
    return value;
}

void get_list_parameters(const shared_string& text, const std::string_view* names, shared_string* values, int count,
                         char separator)
{
    read_list_parameters(text, names, values, count, separator, true);
}

shared_string get_list_item(const shared_string& text, int index, char separator)
{
    const std::string_view v = view_of(text);
    const char* p = v.data();
    const int n = int(v.size());
    int item = 0;
    int item_from = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n) {
            if (p[i] == '"') {
                i = quoted_run_end(p, n, i);
                continue;
            }
            if (p[i] != separator)
                continue;
        }
        if (item == index)
            return name_addr_trimmed(text, p, item_from, i);
        ++item;
        item_from = i + 1;
    }
    return shared_string();
}

} // namespace pbx
