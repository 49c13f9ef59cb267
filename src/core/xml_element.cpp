#include "core/xml_element.h"

#include "core/text_escape.h"

#include <string>
#include <string_view>

namespace pbx {

namespace {

// Built once: trimming runs for every element parsed.
const shared_string& white_set() {
    static const shared_string set(" \t\r\n");
    return set;
}
const char* const declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '.' || c == '-';
}

int to_int_index(size_t i) { return static_cast<int>(i); }

}  // namespace

// ---------------------------------------------------------------- parsing

void xml_element::parse(const shared_string& text) {
    const std::string_view s = view_of(text);
    const size_t n = s.size();
    size_t i = 0;
    while (i < n && is_white(s[i])) ++i;
    if (i >= n || s[i] != '<') return;
    ++i;
    while (i < n && is_white(s[i])) ++i;
    if (i < n && (s[i] == '?' || s[i] == '!')) return;

    const size_t name_start = i;
    while (i < n && is_name_char(s[i])) ++i;
    name = text.substr(to_int_index(name_start), to_int_index(i - name_start));
    while (i < n && is_white(s[i])) ++i;

    // Attribute texts up to the end of the start tag; quotation marks (not
    // apostrophes) protect blanks, '/' and '>'.
    bool quoted = false;
    size_t attribute_start = i;
    size_t tag_end = std::string_view::npos;
    auto store_attribute = [&](size_t end) {
        size_t from = attribute_start;
        while (from < end && is_white(s[from])) ++from;
        while (end > from && is_white(s[end - 1])) --end;
        if (end > from) attributes.push_back(text.substr(to_int_index(from), to_int_index(end - from)));
    };
    for (; i < n; ++i) {
        const char c = s[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (is_white(c)) {
            store_attribute(i);
            attribute_start = i + 1;
        } else if (c == '/' || c == '>') {
            store_attribute(i);
            tag_end = (c == '/') ? std::min(i + 2, n) : i + 1;
            break;
        }
    }
    if (tag_end == std::string_view::npos) return;

    // The content runs up to the last '<' of the text behind the first
    // character after the start tag; the end tag's name is not compared.
    const size_t last_open = s.rfind('<');
    if (last_open == std::string_view::npos || last_open <= tag_end || last_open > n) return;
    content = text.substr(to_int_index(tag_end), to_int_index(last_open - tag_end));
}

xml_element::xml_element(const shared_string& text, bool document) {
    if (!document) {
        parse(text.trim_set(white_set()));
        return;
    }
    shared_string buffer = text.trim_set(white_set());
    while (!buffer.empty()) {
        *this = xml_element();
        parse(xml_take_element(buffer));
        if (!name.empty()) return;
        buffer = buffer.trim_set(white_set());
    }
}

xml_element::xml_element(const shared_string& element_name, const shared_string& text)
    : name(element_name), content(xml_escape(text)) {}

xml_element::xml_element(const shared_string& element_name, const char* text)
    : xml_element(element_name, shared_string(text)) {}

shared_string xml_element::decoded_text() const { return xml_unescape(content); }

shared_string xml_element::attribute(const shared_string& attribute_name) const {
    for (const shared_string& a : attributes) {
        if (a.field(0, '=').equals(attribute_name)) return strip_quotes(a.rest(1, '='));
    }
    return shared_string();
}

// ---------------------------------------------------------------- children

void xml_element::walk_children(int count, const shared_string* names, shared_string* const* outs, bool decoded) const {
    shared_string buffer = content;
    while (!buffer.empty()) {
        const xml_element piece(xml_take_element(buffer));
        if (piece.name.empty()) continue;
        for (int k = 0; k < count; ++k) {
            if (piece.name.equals(names[k])) {
                *outs[k] = decoded ? piece.decoded_text() : piece.content;
                break;
            }
        }
    }
}

void xml_element::child_text(const shared_string& n, shared_string& out) const {
    shared_string* outs[] = {&out};
    walk_children(1, &n, outs, true);
}

void xml_element::child(const shared_string& n, shared_string& out) const {
    shared_string* outs[] = {&out};
    walk_children(1, &n, outs, false);
}

void xml_element::child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2,
                              shared_string& o2) const {
    const shared_string names[] = {n1, n2};
    shared_string* outs[] = {&o1, &o2};
    walk_children(2, names, outs, false);
}

void xml_element::child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2, shared_string& o2,
                              const shared_string& n3, shared_string& o3) const {
    const shared_string names[] = {n1, n2, n3};
    shared_string* outs[] = {&o1, &o2, &o3};
    walk_children(3, names, outs, false);
}

void xml_element::child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2, shared_string& o2,
                              const shared_string& n3, shared_string& o3, const shared_string& n4,
                              shared_string& o4) const {
    const shared_string names[] = {n1, n2, n3, n4};
    shared_string* outs[] = {&o1, &o2, &o3, &o4};
    walk_children(4, names, outs, false);
}

void xml_element::child_texts(const shared_string& n1, shared_string& o1, const shared_string& n2, shared_string& o2,
                              const shared_string& n3, shared_string& o3, const shared_string& n4, shared_string& o4,
                              const shared_string& n5, shared_string& o5) const {
    const shared_string names[] = {n1, n2, n3, n4, n5};
    shared_string* outs[] = {&o1, &o2, &o3, &o4, &o5};
    walk_children(5, names, outs, true);
}

// ---------------------------------------------------------------- writing

void xml_element::add_true_attribute(const shared_string& attribute_name) {
    shared_string a = attribute_name;
    a.append("=\"true\"");
    attributes.push_back(a);
}

void xml_element::add_child(const xml_element& child) { content.append(child.to_text(false)); }

void xml_element::to_indented_text(const xml_element& child) {
    has_children = true;
    const shared_string text = child.to_text(false);
    if (!indent) {
        content.append(text);
        return;
    }
    const std::string_view s = view_of(text);
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find("\r\n", start);
        if (end == std::string_view::npos) end = s.size();
        content.append("\r\n  ");
        content.append(text.substr(to_int_index(start), to_int_index(end - start)));
        start = end + 2;
    }
}

shared_string xml_element::to_text(bool with_declaration) const {
    if (name.empty()) return shared_string();
    shared_string out;
    if (with_declaration) out.append(declaration);
    out.append('<');
    out.append(name);
    for (const shared_string& a : attributes) {
        out.append(' ');
        out.append(a);
    }
    if (content.empty()) {
        out.append("/>");
        return out;
    }
    out.append('>');
    out.append(content);
    if (indent && has_children) out.append("\r\n");
    out.append("</");
    out.append(name);
    out.append('>');
    return out;
}

// ---------------------------------------------------------------- buffers

shared_string xml_take_element(shared_string& buffer) {
    const std::string_view s = view_of(buffer);
    const size_t n = s.size();
    int depth = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '<') {
            if (i + 1 < n) depth += (s[i + 1] == '/') ? -1 : 1;
        } else if (c == '>') {
            const char before = i > 0 ? s[i - 1] : '\0';
            bool complete;
            if (before == '-' || before == '/' || before == '?') {
                complete = depth == 1;
                --depth;
            } else {
                complete = depth == 0;
            }
            if (complete) {
                const shared_string piece = buffer.left(to_int_index(i + 1));
                buffer = buffer.substr_from(to_int_index(i + 1));
                return piece;
            }
        }
    }
    shared_string all = buffer;
    buffer = shared_string();
    return all;
}

shared_string xml_take_element_by_name(shared_string& buffer) {
    const std::string_view s = view_of(buffer);
    const size_t n = s.size();
    std::string_view start_tag;  // "<name ...>" as written
    size_t i = 0;
    // Leading text comes off one byte at a time.
    if (n > 0 && s[0] != '<') {
        const shared_string piece = buffer.left(1);
        buffer = buffer.substr_from(1);
        return piece;
    }
    const size_t start_close = s.find('>');
    if (start_close != std::string_view::npos) {
        start_tag = s.substr(0, start_close + 1);
        i = start_close + 1;
        // Each end tag "</x>" is compared as "<x>" with the start tag.
        while (i < n) {
            const size_t open = s.find("</", i);
            if (open == std::string_view::npos) break;
            const size_t close = s.find('>', open + 2);
            if (close == std::string_view::npos) break;
            const std::string_view end_name = s.substr(open + 2, close - open - 2);
            if (end_name.size() + 2 == start_tag.size() && start_tag.front() == '<' &&
                start_tag.substr(1, end_name.size()) == end_name) {
                const shared_string piece = buffer.left(to_int_index(close + 1));
                buffer = buffer.substr_from(to_int_index(close + 1));
                return piece;
            }
            i = close + 1;
        }
    }
    buffer = shared_string();
    return shared_string();
}

// ---------------------------------------------------------------- entities

shared_string xml_unescape(const shared_string& text) {
    const std::string_view s = view_of(text);
    if (s.find('&') == std::string_view::npos) return text;
    struct entity {
        std::string_view written;
        char decoded;
    };
    static constexpr entity entities[] = {
        {"&apos;", '\''}, {"&quot;", '"'}, {"&aquot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            bool found = false;
            for (const entity& e : entities) {
                if (s.compare(i, e.written.size(), e.written) == 0) {
                    out.push_back(e.decoded);
                    i += e.written.size();
                    found = true;
                    break;
                }
            }
            if (found) continue;
        }
        out.push_back(s[i++]);
    }
    return shared_string(out.data(), static_cast<int>(out.size()));
}

shared_string strip_quotes(const shared_string& text) {
    const int n = text.length();
    if (n == 0) return shared_string();
    const char first = text.at(0), last = text.at(n - 1);
    if ((first == '"' && last == '"') || (first == '\'' && last == '\'')) {
        const shared_string inner = text.substr(1, n - 2);
        return inner.find(shared_string("&")) >= 0 ? xml_unescape(inner) : inner;
    }
    return text;
}

shared_string xml_tag_content(const shared_string& tag_name, const shared_string& text) {
    const shared_string lower = text.to_lower();
    const std::string_view s = view_of(lower);
    std::string start_pattern = "<";
    start_pattern.append(view_of(tag_name));
    std::string end_pattern = "</";
    end_pattern.append(view_of(tag_name));
    end_pattern.push_back('>');
    const size_t start = s.find(start_pattern);
    const size_t end = s.find(end_pattern);
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) return shared_string();
    const size_t close = s.substr(start, end - start).find('>');
    if (close == std::string_view::npos) return shared_string();
    const size_t from = start + close + 1;
    return lower.substr(to_int_index(from), to_int_index(end - from));
}

}  // namespace pbx
