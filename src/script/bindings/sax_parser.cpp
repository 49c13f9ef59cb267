#include "script/bindings/sax_parser.h"

#include <cstring>

#include <duktape.h>

#include "script/script_values.h"

namespace pbx {

namespace {

bool sax_white(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool sax_alpha(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool sax_digit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

bool sax_name_start(uint8_t c)
{
    return c == ':' || c == '_' || sax_alpha(c);
}

bool sax_name_char(uint8_t c)
{
    return sax_name_start(c) || c == '-' || c == '.' || sax_digit(c);
}

bool sax_entity_char(uint8_t c)
{
    return c == '#' || sax_digit(c) || sax_alpha(c);
}

bool sax_quote(uint8_t c)
{
    return c == '"' || c == '\'';
}

// Upper-case ASCII comparison of a + c with word.
bool sax_upper_equals(const std::string& a, uint8_t c, const char* word)
{
    const size_t n = std::strlen(word);
    if (a.size() + 1 != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = i < a.size() ? uint8_t(a[i]) : c;
        if (x >= 'a' && x <= 'z')
            x = uint8_t(x - 'a' + 'A');
        if (x != uint8_t(word[i]))
            return false;
    }
    return true;
}

void sax_append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// "#65" or "#x41": the code point, or false when the digits are missing,
// not all digits of their base, or give no valid code point.
bool sax_numeric_reference(const std::string& name, uint32_t& cp)
{
    size_t i = 1;
    uint32_t base = 10;
    if (name.size() > 1 && name[1] == 'x') {
        base = 16;
        i = 2;
    }
    if (i >= name.size())
        return false;
    uint32_t value = 0;
    for (; i < name.size(); ++i) {
        const uint8_t c = uint8_t(name[i]);
        uint32_t d;
        if (sax_digit(c))
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value * base + d;
        if (value > 0x10FFFF)
            return false;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    cp = value;
    return true;
}

// One run of the machine over a chunk.
class sax_machine {
public:
    sax_machine(sax_state& s, const sax_sink& sink) : s_(s), sink_(sink) {}

    void run(const uint8_t* p, size_t n);

    // Every event but text flushes the pending text first.
    void emit(sax_event event, std::string_view a = {}, std::string_view b = {})
    {
        if (event != sax_event::text)
            flush_text();
        sink_.emit(sink_.arg, event, a, b);
    }

    void flush_text()
    {
        if (s_.text_node.empty())
            return;
        sink_.emit(sink_.arg, sax_event::text, s_.text_node, {});
        s_.text_node.clear();
    }

    void open_tag(bool keep_name = false)
    {
        s_.tags.push_back(s_.tag_name);
        s_.saw_root = true;
        emit(sax_event::open_tag, s_.tag_name);
        s_.state = 1;
        if (!keep_name)
            s_.tag_name.clear();
        s_.attrib_name.clear();
        s_.attrib_value.clear();
    }

    void close_tag()
    {
        if (s_.tag_name.empty()) {
            s_.text_node += "</>";
            s_.state = 1;
            return;
        }
        while (!s_.tags.empty()) {
            const std::string name = std::move(s_.tags.back());
            s_.tags.pop_back();
            emit(sax_event::close_tag, name);
            if (name == s_.tag_name)
                break;
        }
        if (s_.tags.empty())
            s_.closed_root = true;
        s_.tag_name.clear();
        s_.attrib_value.clear();
        s_.attrib_name.clear();
        s_.state = 1;
    }

    void emit_attribute()
    {
        emit(sax_event::attribute, s_.attrib_name, s_.attrib_value);
        s_.attrib_name.clear();
        s_.attrib_value.clear();
    }

    // States 22 and 27 at a byte that does not end the tag.
    void attribute_start(uint8_t c)
    {
        if (c == '/') {
            s_.state = 21;
        } else if (sax_name_start(c)) {
            s_.attrib_name.assign(1, char(c));
            s_.attrib_value.clear();
            s_.state = 23;
        }
    }

    void entity_byte(uint8_t c);

private:
    sax_state& s_;
    const sax_sink& sink_;
};

void sax_machine::entity_byte(uint8_t c)
{
    switch (s_.state) {
    case 2:
        s_.return_state = 1;
        break;
    case 29:
        s_.return_state = 26;
        break;
    default:
        s_.return_state = 28;
        break;
    }
    s_.entity_state = s_.state;
    if (sax_entity_char(c)) {
        s_.entity += char(c);
        return;
    }
    std::string& target = s_.entity_state == 2 ? s_.text_node : s_.attrib_value;
    if (c == ';') {
        target += sax_decode_entity(s_.entity);
    } else {
        target += '&';
        target += s_.entity;
        target += char(c);
    }
    s_.entity.clear();
    s_.state = s_.return_state;
}

void sax_machine::run(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        switch (s_.state) {
        case 0:
            if (sax_white(c))
                break;
            if (c == '<') {
                s_.state = 3;
            } else {
                s_.text_node.assign(1, char(c));
                s_.state = 1;
            }
            break;
        case 1:
            if (s_.saw_root && !s_.closed_root) {
                // Plain text inside the root element in one step.
                size_t j = i;
                while (j < n && p[j] != '<' && p[j] != '&')
                    ++j;
                s_.text_node.append(reinterpret_cast<const char*>(p + i), j - i);
                if (j == n)
                    return;
                i = j;
                c = p[i];
            }
            if (c == '<')
                s_.state = 3;
            else if (c == '&')
                s_.state = 2;
            else
                s_.text_node += char(c);
            break;
        case 2:
        case 29:
        case 30:
            entity_byte(c);
            break;
        case 3:
            if (sax_white(c))
                break;
            if (c == '!') {
                s_.sgml_decl.clear();
                s_.state = 4;
            } else if (c == '/') {
                s_.tag_name.clear();
                s_.state = 31;
            } else if (sax_name_start(c)) {
                s_.tag_name.assign(1, char(c));
                s_.state = 20;
            } else if (c == '?') {
                s_.proc_inst_name.clear();
                s_.proc_inst_body.clear();
                s_.state = 17;
            } else {
                s_.text_node += '<';
                s_.text_node += char(c);
                s_.state = 1;
            }
            break;
        case 4:
            if (sax_upper_equals(s_.sgml_decl, c, "[CDATA[")) {
                emit(sax_event::open_cdata);
                s_.sgml_decl.clear();
                s_.cdata.clear();
                s_.state = 14;
            } else if (s_.sgml_decl.size() == 1 && s_.sgml_decl[0] == '-' && c == '-') {
                s_.comment.clear();
                s_.sgml_decl.clear();
                s_.state = 11;
            } else if (sax_upper_equals(s_.sgml_decl, c, "DOCTYPE")) {
                s_.state = 6;
            } else if (c == '>') {
                emit(sax_event::sgml_declaration, s_.sgml_decl);
                s_.sgml_decl.clear();
                s_.state = 1;
            } else if (sax_quote(c)) {
                s_.q = c;
                s_.sgml_decl += char(c);
                s_.state = 5;
            } else {
                s_.sgml_decl += char(c);
            }
            break;
        case 5:
            s_.sgml_decl += char(c);
            if (s_.q != 0 && c == s_.q) {
                s_.q = 0;
                s_.state = 4;
            }
            break;
        case 6:
            if (c == '>') {
                s_.state = 1;
                emit(sax_event::doctype, s_.doctype);
                break;
            }
            s_.doctype += char(c);
            if (sax_quote(c)) {
                s_.q = c;
                s_.state = 7;
            } else if (c == '[') {
                s_.state = 8;
            }
            break;
        case 7:
            s_.doctype += char(c);
            if (c == s_.q) {
                s_.q = 0;
                s_.state = 6;
            }
            break;
        case 8:
            s_.doctype += char(c);
            if (sax_quote(c)) {
                s_.q = c;
                s_.state = 9;
            } else if (c == ']') {
                s_.state = 6;
            }
            break;
        case 9:
            s_.doctype += char(c);
            if (c == s_.q) {
                s_.q = 0;
                s_.state = 8;
            }
            break;
        case 11:
            if (c == '-')
                s_.state = 12;
            else
                s_.comment += char(c);
            break;
        case 12:
            if (c == '-') {
                s_.state = 13;
                if (!s_.comment.empty())
                    emit(sax_event::comment, s_.comment);
                s_.comment.clear();
            } else {
                s_.comment += '-';
                s_.comment += char(c);
                s_.state = 11;
            }
            break;
        case 13:
            if (c == '>') {
                s_.state = 1;
            } else {
                s_.comment += "--";
                s_.comment += char(c);
                s_.state = 11;
            }
            break;
        case 14:
            if (c == ']')
                s_.state = 15;
            else
                s_.cdata += char(c);
            break;
        case 15:
            if (c == ']') {
                s_.state = 16;
            } else {
                s_.cdata += ']';
                s_.cdata += char(c);
                s_.state = 14;
            }
            break;
        case 16:
            if (c == '>') {
                if (!s_.cdata.empty())
                    emit(sax_event::cdata, s_.cdata);
                emit(sax_event::close_cdata);
                s_.cdata.clear();
                s_.state = 1;
            } else if (c == ']') {
                s_.cdata += ']';
            } else {
                s_.cdata += "]]";
                s_.cdata += char(c);
                s_.state = 14;
            }
            break;
        case 17:
            if (sax_white(c))
                s_.state = 18;
            else if (c == '?')
                s_.state = 19;
            else
                s_.proc_inst_name += char(c);
            break;
        case 18:
            if (sax_white(c) && s_.proc_inst_body.empty())
                break;
            if (c == '?')
                s_.state = 19;
            else
                s_.proc_inst_body += char(c);
            break;
        case 19:
            if (c == '>') {
                emit(sax_event::processing_instruction, s_.proc_inst_name, s_.proc_inst_body);
                s_.proc_inst_name.clear();
                s_.proc_inst_body.clear();
                s_.state = 1;
            } else {
                s_.proc_inst_body += '?';
                s_.proc_inst_body += char(c);
                s_.state = 18;
            }
            break;
        case 20:
            if (sax_name_char(c))
                s_.tag_name += char(c);
            else if (c == '>')
                open_tag();
            else if (c == '/')
                s_.state = 21;
            else
                s_.state = 22;
            break;
        case 21:
            if (c == '>') {
                open_tag(true);
                s_.attrib_name.clear();
                s_.attrib_value.clear();
                close_tag();
            } else {
                s_.state = 22;
            }
            break;
        case 22:
            if (sax_white(c))
                break;
            if (c == '>')
                open_tag();
            else
                attribute_start(c);
            break;
        case 23:
            if (sax_white(c)) {
                s_.state = 24;
            } else if (sax_name_char(c)) {
                s_.attrib_name += char(c);
            } else if (c == '=') {
                s_.state = 25;
            } else if (c == '>') {
                s_.attrib_value = s_.attrib_name;
                emit_attribute();
                open_tag();
            }
            break;
        case 24:
            if (sax_white(c))
                break;
            if (c == '=') {
                s_.state = 25;
                break;
            }
            s_.attrib_value.clear();
            emit_attribute();
            if (sax_name_start(c)) {
                s_.attrib_name.assign(1, char(c));
                s_.state = 23;
            } else if (c == '>') {
                open_tag();
            } else {
                s_.state = 22;
            }
            break;
        case 25:
            if (sax_white(c))
                break;
            if (sax_quote(c)) {
                s_.q = c;
                s_.state = 26;
            } else {
                s_.attrib_value.assign(1, char(c));
                s_.state = 28;
            }
            break;
        case 26:
            if (c == s_.q) {
                emit_attribute();
                s_.q = 0;
                s_.state = 27;
            } else if (c == '&') {
                s_.state = 29;
            } else {
                s_.attrib_value += char(c);
            }
            break;
        case 27:
            if (sax_white(c))
                s_.state = 22;
            else if (c == '>')
                open_tag();
            else
                attribute_start(c);
            break;
        case 28:
            if (sax_white(c) || c == '>') {
                emit_attribute();
                if (c == '>')
                    open_tag();
                else
                    s_.state = 22;
            } else if (c == '&') {
                s_.state = 30;
            } else {
                s_.attrib_value += char(c);
            }
            break;
        case 31:
            if (s_.tag_name.empty()) {
                if (sax_name_start(c))
                    s_.tag_name.assign(1, char(c));
            } else if (sax_name_char(c)) {
                s_.tag_name += char(c);
            } else if (c == '>') {
                close_tag();
            } else {
                s_.state = 32;
            }
            break;
        case 32:
            if (c == '>')
                close_tag();
            break;
        default:
            break;
        }
    }
}

// ---- the binding ----

struct sax_script_sink {
    duk_context* ctx;
    int emit_index;
};

void sax_emit_to_script(void* arg, sax_event event, std::string_view a, std::string_view b)
{
    const sax_script_sink& sink = *static_cast<const sax_script_sink*>(arg);
    duk_context* ctx = sink.ctx;
    // A stack that cannot grow loses the event rather than throwing.
    if (!duk_check_stack(ctx, 4))
        return;
    const int n = sax_event_arguments(event);
    duk_dup(ctx, sink.emit_index);
    duk_push_string(ctx, sax_event_name(event));
    if (n > 0)
        duk_push_lstring(ctx, a.data(), a.size());
    if (n > 1)
        duk_push_lstring(ctx, b.data(), b.size());
    duk_pcall(ctx, n + 1);
    duk_pop(ctx);
}

// A string property as bytes; missing or not a string: empty.
void sax_read_string(duk_context* ctx, int index, const char* name, std::string& out)
{
    duk_get_prop_string(ctx, index, name);
    duk_size_t n = 0;
    const char* p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &n) : nullptr;
    if (p)
        out.assign(p, n);
    else
        out.clear();
    duk_pop(ctx);
}

int32_t sax_read_number(duk_context* ctx, int index, const char* name)
{
    duk_get_prop_string(ctx, index, name);
    const int32_t v = js_get_integer(ctx, -1);
    duk_pop(ctx);
    return v;
}

bool sax_read_flag(duk_context* ctx, int index, const char* name)
{
    duk_get_prop_string(ctx, index, name);
    const bool v = js_get_true(ctx, -1);
    duk_pop(ctx);
    return v;
}

void sax_put_bytes(duk_context* ctx, const char* name, const std::string& bytes)
{
    duk_push_lstring(ctx, bytes.data(), bytes.size());
    duk_put_prop_string(ctx, -2, name);
}

duk_ret_t sax_load_safely(duk_context* ctx, void* udata)
{
    static_cast<sax_state*>(udata)->load(ctx, -1);
    return 0;
}

duk_ret_t sax_store_safely(duk_context* ctx, void* udata)
{
    static_cast<const sax_state*>(udata)->store(ctx);
    return 1;
}

} // namespace

const char* sax_event_name(sax_event event)
{
    static const char* const names[] = {
        "ontext",  "onopentag", "onattribute",  "onclosetag", "oncomment",         "onopencdata",
        "oncdata", "onclosecdata", "ondoctype", "onsgmldeclaration", "onprocessinginstruction",
    };
    return names[size_t(event)];
}

int sax_event_arguments(sax_event event)
{
    switch (event) {
    case sax_event::open_cdata:
    case sax_event::close_cdata:
        return 0;
    case sax_event::attribute:
    case sax_event::processing_instruction:
        return 2;
    default:
        return 1;
    }
}

std::string sax_decode_entity(const std::string& name)
{
    if (name == "amp")
        return "&";
    if (name == "gt")
        return ">";
    if (name == "lt")
        return "<";
    if (name == "quot")
        return "\"";
    if (name == "apos")
        return "'";
    if (name.empty() || name[0] != '#')
        return name;
    uint32_t cp = 0;
    if (!sax_numeric_reference(name, cp))
        return "&" + name + ";";
    std::string out;
    sax_append_utf8(out, cp);
    return out;
}

void sax_close_tag(sax_state& state, const sax_sink& sink)
{
    sax_machine(state, sink).close_tag();
}

void sax_parse(sax_state& state, const char* bytes, size_t n, const sax_sink& sink)
{
    sax_machine(state, sink).run(reinterpret_cast<const uint8_t*>(bytes), n);
}

void sax_state::load(duk_context* ctx, int index)
{
    index = duk_normalize_index(ctx, index);
    if (!duk_is_object(ctx, index))
        return;
    state = sax_read_number(ctx, index, "state");
    sax_read_string(ctx, index, "textNode", text_node);
    sax_read_string(ctx, index, "sgmlDecl", sgml_decl);
    sax_read_string(ctx, index, "tagName", tag_name);
    sax_read_string(ctx, index, "procInstName", proc_inst_name);
    sax_read_string(ctx, index, "procInstBody", proc_inst_body);
    sax_read_string(ctx, index, "cdata", cdata);
    sax_read_string(ctx, index, "comment", comment);
    sax_read_string(ctx, index, "doctype", doctype);
    sax_read_string(ctx, index, "attribName", attrib_name);
    sax_read_string(ctx, index, "attribValue", attrib_value);
    sax_read_string(ctx, index, "entity", entity);
    return_state = sax_read_number(ctx, index, "returnState");
    entity_state = sax_read_number(ctx, index, "entityState");
    saw_root = sax_read_flag(ctx, index, "sawRoot");
    closed_root = sax_read_flag(ctx, index, "closedRoot");
    q = uint8_t(sax_read_number(ctx, index, "q"));
    tags.clear();
    duk_get_prop_string(ctx, index, "tags");
    if (duk_is_array(ctx, -1)) {
        const duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            duk_size_t len = 0;
            const char* p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &len) : nullptr;
            tags.emplace_back(p ? p : "", p ? len : 0);
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
}

void sax_state::store(duk_context* ctx) const
{
    duk_push_object(ctx);
    duk_push_int(ctx, state);
    duk_put_prop_string(ctx, -2, "state");
    sax_put_bytes(ctx, "textNode", text_node);
    sax_put_bytes(ctx, "sgmlDecl", sgml_decl);
    sax_put_bytes(ctx, "tagName", tag_name);
    sax_put_bytes(ctx, "procInstName", proc_inst_name);
    sax_put_bytes(ctx, "procInstBody", proc_inst_body);
    sax_put_bytes(ctx, "cdata", cdata);
    sax_put_bytes(ctx, "comment", comment);
    sax_put_bytes(ctx, "doctype", doctype);
    sax_put_bytes(ctx, "attribName", attrib_name);
    sax_put_bytes(ctx, "attribValue", attrib_value);
    sax_put_bytes(ctx, "entity", entity);
    duk_push_int(ctx, return_state);
    duk_put_prop_string(ctx, -2, "returnState");
    duk_push_int(ctx, entity_state);
    duk_put_prop_string(ctx, -2, "entityState");
    duk_push_boolean(ctx, saw_root);
    duk_put_prop_string(ctx, -2, "sawRoot");
    duk_push_boolean(ctx, closed_root);
    duk_put_prop_string(ctx, -2, "closedRoot");
    duk_push_int(ctx, q);
    duk_put_prop_string(ctx, -2, "q");
    duk_push_array(ctx);
    for (size_t i = 0; i < tags.size(); ++i) {
        duk_push_lstring(ctx, tags[i].data(), tags[i].size());
        duk_put_prop_index(ctx, -2, duk_uarridx_t(i));
    }
    duk_put_prop_string(ctx, -2, "tags");
}

int js_sax_write(duk_context* ctx)
{
    // The type check raises before any native state exists.
    duk_require_string(ctx, 1);
    bool ok = false;
    {
        sax_state state;
        duk_dup(ctx, 0);
        ok = duk_safe_call(ctx, sax_load_safely, &state, 1, 1) == DUK_EXEC_SUCCESS;
        if (ok) {
            duk_pop(ctx);
            duk_size_t n = 0;
            const char* text = duk_get_lstring(ctx, 1, &n);
            sax_script_sink target{ctx, 2};
            sax_parse(state, text, n, sax_sink{sax_emit_to_script, &target});
            ok = duk_safe_call(ctx, sax_store_safely, &state, 0, 1) == DUK_EXEC_SUCCESS;
        }
    }
    return ok ? 1 : duk_throw(ctx);
}

} // namespace pbx
