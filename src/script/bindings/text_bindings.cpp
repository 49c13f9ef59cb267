#include "script/bindings/text_bindings.h"

#include <vector>

#include <duktape.h>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/neighbours.h"
#include "call/dialplan/languages.h"
#include "core/encoding.h"
#include "core/format_text.h"
#include "core/mime.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/usage.h"
#include "db/schema.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/send_email.h"
#include "mail/templates/template_expansion.h"
#include "script/bindings/binding_log.h"
#include "script/script_values.h"
#include "web/neighbours.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

// Groups of four Base64 characters per mail body line (72 characters).
constexpr int jtext_mail_groups = 18;

struct jtext_attachment {
    shared_string id, type, content;
};

// What system.email reads of its argument.
struct jtext_mail {
    int32_t domain = 0;
    int32_t account = 0;
    shared_string from_name, from_adr;
    bool to_object = false;
    shared_string to_name, to_adr;
    bool has_template = false;
    shared_string template_name;
    std::vector<std::pair<shared_string, shared_string>> vars;
    shared_string html, text, subject;
    bool has_attachments = false;
    std::vector<jtext_attachment> attachments;
    mail_header_list headers;
};

shared_string jtext_property(duk_context* ctx, int index, const char* name)
{
    duk_get_prop_string(ctx, index, name);
    shared_string out = js_get_string(ctx, -1);
    duk_pop(ctx);
    return out;
}

bool jtext_is_object(duk_context* ctx, int index)
{
    return duk_is_object(ctx, index) && !duk_is_function(ctx, index);
}

// A domain value: a number is the id, anything else a name.
int32_t jtext_domain(duk_context* ctx, int index)
{
    if (duk_is_number(ctx, index))
        return js_get_integer(ctx, index);
    return find_domain(js_get_string(ctx, index));
}

// Reads the argument of system.email into the record (udata). A protected
// call: getters and the type error of an attachment's content meet no
// native frame holding objects; each field is complete before the next
// property is read.
duk_ret_t jtext_read_mail(duk_context* ctx, void* udata)
{
    jtext_mail& m = *static_cast<jtext_mail*>(udata);
    duk_get_prop_string(ctx, 0, "domain");
    m.domain = jtext_domain(ctx, -1);
    duk_pop(ctx);
    if (m.domain != 0) {
        duk_get_prop_string(ctx, 0, "user");
        if (duk_is_number(ctx, -1)) {
            const int32_t account = js_get_integer(ctx, -1);
            if (account > 0 && tables::users.exists(account) && account_domain(account) == m.domain)
                m.account = account;
        } else {
            m.account = find_account(m.domain, js_get_string(ctx, -1));
        }
        duk_pop(ctx);
    }
    duk_get_prop_string(ctx, 0, "from");
    if (jtext_is_object(ctx, -1)) {
        m.from_name = jtext_property(ctx, -1, "name");
        m.from_adr = jtext_property(ctx, -1, "adr");
    }
    duk_pop(ctx);
    duk_get_prop_string(ctx, 0, "to");
    if (jtext_is_object(ctx, -1)) {
        m.to_object = true;
        m.to_name = jtext_property(ctx, -1, "name");
        m.to_adr = jtext_property(ctx, -1, "adr");
    }
    duk_pop(ctx);
    m.has_template = duk_has_prop_string(ctx, 0, "template");
    if (m.has_template) {
        m.template_name = jtext_property(ctx, 0, "template");
        duk_get_prop_string(ctx, 0, "vars");
        if (jtext_is_object(ctx, -1)) {
            duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
            while (duk_next(ctx, -1, 1)) {
                m.vars.emplace_back(js_get_string(ctx, -2), js_get_string(ctx, -1));
                duk_pop_2(ctx);
            }
            duk_pop(ctx);
        }
        duk_pop(ctx);
    } else {
        m.html = jtext_property(ctx, 0, "html");
        m.text = jtext_property(ctx, 0, "text");
        m.subject = jtext_property(ctx, 0, "subject");
    }
    duk_get_prop_string(ctx, 0, "attachments");
    if (duk_is_array(ctx, -1)) {
        const duk_size_t n = duk_get_length(ctx, -1);
        m.has_attachments = n > 0;
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            if (jtext_is_object(ctx, -1)) {
                m.attachments.emplace_back();
                const int element = duk_get_top_index(ctx);
                m.attachments.back().id = jtext_property(ctx, element, "id");
                m.attachments.back().type = jtext_property(ctx, element, "type");
                m.attachments.back().content = js_get_content(ctx, element);
            }
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    duk_get_prop_string(ctx, 0, "header");
    if (duk_is_array(ctx, -1)) {
        const duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; ++i) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            if (jtext_is_object(ctx, -1)) {
                const int element = duk_get_top_index(ctx);
                m.headers.emplace_back(jtext_property(ctx, element, "name"), shared_string());
                m.headers.back().second = jtext_property(ctx, element, "value");
                if (m.headers.back().first.empty())
                    m.headers.pop_back();
            }
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    return 0;
}

// CR and LF taken out: a script's value cannot start a header of its own.
shared_string jtext_one_line(const shared_string& text)
{
    if (text.find("\r") < 0 && text.find("\n") < 0)
        return text;
    shared_string out;
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) != '\r' && text.at(i) != '\n')
            out.append(text.at(i));
    return out;
}

// The type of an attachment by the ending of its id.
const char* jtext_type_of(const shared_string& id)
{
    static const char* const types[][2] = {
        {".gif", "image/gif"}, {".jpg", "image/jpeg"}, {".png", "image/png"},    {".tif", "image/tiff"},
        {".bmp", "image/bmp"}, {".css", "text/css"},   {".wav", "audio/wav"},    {".mp3", "audio/mpeg"},
        {".svg", "image/svg+xml"},
    };
    const shared_string ending = id.length() < 5 ? id : id.substr_from(id.length() - 4);
    for (const auto& t : types)
        if (ending.equals(t[0]))
            return t[1];
    return "";
}

// The first entry of the ";"-separated address list, trimmed.
shared_string jtext_first_address(const shared_string& list)
{
    const int semicolon = list.find(";");
    const shared_string first = semicolon < 0 ? list : list.left(semicolon);
    return first.trim_set(shared_string(" \t\r\n"));
}

void jtext_send(jtext_mail& m)
{
    // Sender.
    if (m.from_adr.empty()) {
        m.from_name = shared_string();
        if (ctrl_read_registry(setting_email_global).equals("true"))
            parse_email_address(ctrl_read_registry(setting_email_from), m.from_name, m.from_adr);
        else if (m.domain != 0)
            parse_email_address(tables::domains.get(m.domain, "email_from"), m.from_name, m.from_adr);
    }
    // Recipient.
    if (!m.to_object && m.account != 0 && is_extension(m.account)) {
        m.to_name = account_display_name(m.account);
        m.to_adr = jtext_first_address(get_account_setting(m.account, shared_string("email_address")));
    }
    usage_scope scope("system.email %s", m.to_adr);

    mail_header_list headers;
    shared_string html = m.html, text = m.text, subject = m.subject, mime;
    if (m.has_template) {
        template_variables variables;
        variables[shared_string("lang")] = get_account_web_language(m.account);
        variables[shared_string("dom-adr")] = tables::domains.get(m.domain, "name");
        variables[shared_string("dom-name")] = tables::domains.get(m.domain, "display");
        if (m.account != 0)
            variables[shared_string("ext")] = account_name(m.account);
        apps_neighbours.set_email_source(m.domain, variables);
        for (const auto& [key, value] : m.vars)
            if (!key.empty())
                variables[key] = value;
        shared_string modified;
        const shared_string page = web_pages::get_file(m.template_name, modified, m.domain, m.account);
        html = expand_template(page, m.domain, variables, m.template_name, headers);
        subject = shared_string();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it->first.to_lower().equals("subject")) {
                subject = it->second;
                headers.erase(it);
                break;
            }
        }
        if (subject.empty())
            subject = html_title(html);
    }
    shared_string content_type;
    if (m.has_attachments) {
        const shared_string boundary = shared_string::concat(shared_string("b-"), random_token(26));
        format_text(content_type, "multipart/related;boundary=\"%s\"", 1, format_arg_string(boundary));
        mime = "This is a multi-part message in MIME format.\r\n";
        mime_add_boundary(mime, boundary);
        mime_add_header(mime, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
        if (text.empty())
            mime_add_part(mime, shared_string("text/html;charset=\"utf-8\""),
                          base64_encode(html_char_refs(html), jtext_mail_groups), true);
        else
            mime_add_part(mime, shared_string("text/plain;charset=\"us-ascii\""),
                          base64_encode(text, jtext_mail_groups), true);
        for (jtext_attachment& a : m.attachments) {
            if (a.type.empty())
                a.type = jtext_type_of(a.id);
            mime_add_boundary(mime, boundary);
            mime_add_header(mime, shared_string("Content-Transfer-Encoding"), shared_string("base64"));
            shared_string cid;
            format_text(cid, "<%s>", 1, format_arg_string(jtext_one_line(a.id)));
            mime_add_header(mime, shared_string("Content-Id"), cid);
            mime_add_part(mime, jtext_one_line(a.type), base64_encode(a.content, jtext_mail_groups), true);
        }
        mime_end_boundary(mime, boundary);
    }
    for (const mail_header& h : m.headers)
        headers.push_back(h);

    if (m.from_adr.empty() || m.to_adr.empty() || subject.empty() || (html.empty() && text.empty())) {
        log_script_binding(m.domain, 5, shared_string("Invalid arguments for sending email"));
        return;
    }
    const shared_string from = mail_address_text(m.from_name, m.from_adr);
    const shared_string to = mail_address_text(m.to_name, m.to_adr);
    header_list_set("Subject", subject, headers, false);
    if (!mime.empty()) {
        header_list_set("Content-Type", content_type, headers, true);
    } else if (!html.empty()) {
        header_list_set("Content-Type", shared_string("text/html;charset=\"utf-8\""), headers, true);
        header_list_set("Content-Transfer-Encoding", shared_string("base64"), headers, true);
        mime = base64_encode(html_char_refs(html), jtext_mail_groups);
    } else {
        header_list_set("Content-Type", shared_string("text/plain;charset=\"us-ascii\""), headers, true);
        header_list_set("Content-Transfer-Encoding", shared_string("base64"), headers, true);
        mime = base64_encode(text, jtext_mail_groups);
    }
    // Template, script and own headers alike: one line each.
    for (mail_header& h : headers) {
        h.first = jtext_one_line(h.first);
        h.second = jtext_one_line(h.second);
    }
    send_email(m.domain, from, to, mime, headers);
}

// The dictionary page of a file name: the name without its last extension,
// "g" for no name.
shared_string jtext_page_of(const shared_string& file)
{
    if (file.empty())
        return shared_string("g");
    int dot = -1;
    for (int i = file.length() - 1; i >= 0; --i)
        if (file.at(i) == '.') {
            dot = i;
            break;
        }
    return dot < 0 ? file : file.left(dot);
}

} // namespace

shared_string mail_address_text(const shared_string& name, const shared_string& address)
{
    const shared_string n = jtext_one_line(name);
    bool special = false;
    for (int i = 0; i < n.length() && !special; ++i) {
        const char c = n.at(i);
        special = c == ',' || c == '"' || c == '<' || c == '>' || c == '(' || c == ')' || c == '[' ||
                  c == ']' || c == ':' || c == ';' || c == '@' || c == '\\';
    }
    shared_string out;
    if (special) {
        out.append('"');
        for (int i = 0; i < n.length(); ++i) {
            if (n.at(i) == '"' || n.at(i) == '\\')
                out.append('\\');
            out.append(n.at(i));
        }
        out.append('"');
    } else {
        out = n;
    }
    out.append('<');
    out.append(jtext_one_line(address));
    out.append('>');
    return out;
}

int js_email(duk_context* ctx)
{
    if (!jtext_is_object(ctx, 0))
        return 0;
    int rc;
    {
        jtext_mail m;
        rc = duk_safe_call(ctx, jtext_read_mail, &m, 0, 1);
        if (rc == DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            jtext_send(m);
        }
    }
    if (rc != DUK_EXEC_SUCCESS)
        duk_throw(ctx);
    return 0;
}

int js_parse_email_adr(duk_context* ctx)
{
    shared_string name, address;
    parse_email_address(js_get_string(ctx, 0), name, address);
    if (address.empty()) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_object(ctx);
    js_put_string_property(ctx, "name", name);
    js_put_string_property(ctx, "adr", address);
    return 1;
}

int js_format(duk_context* ctx)
{
    const int n = duk_get_top(ctx);
    if (n < 2) {
        duk_push_string(ctx, "");
        return 1;
    }
    shared_string out;
    {
        // The texts outlive the slots that view them.
        std::vector<shared_string> texts(static_cast<size_t>(n));
        std::vector<int> indices;
        for (int i = 1; i < n; ++i) {
            if (duk_is_boolean(ctx, i)) {
                indices.push_back(format_arg_bool(duk_get_boolean(ctx, i) != 0));
            } else if (duk_is_number(ctx, i)) {
                indices.push_back(format_arg_int(js_get_integer(ctx, i)));
            } else {
                texts[size_t(i)] = js_get_string(ctx, i);
                indices.push_back(format_arg_string(texts[size_t(i)]));
            }
        }
        format_text_from(out, js_get_string(ctx, 0), indices);
    }
    js_push_string(ctx, out);
    return 1;
}

bool decode_data_url(const shared_string& url, shared_string& type, shared_string& content)
{
    type = shared_string();
    content = shared_string();
    const int comma = url.find(",");
    if (comma < 0)
        return false;
    const shared_string head = url.left(comma);
    const int colon = head.find(":");
    if (colon < 0 || !head.left(colon).equals("data"))
        return false;
    // The second ":" piece only.
    shared_string media = head.substr_from(colon + 1);
    const int next_colon = media.find(":");
    if (next_colon >= 0)
        media = media.left(next_colon);
    const int semicolon = media.find(";");
    if (semicolon < 0)
        return false;
    shared_string encoding = media.substr_from(semicolon + 1);
    const int next_semicolon = encoding.find(";");
    if (next_semicolon >= 0)
        encoding = encoding.left(next_semicolon);
    if (!encoding.equals("base64"))
        return false;
    const shared_string decoded = base64_decode(url.substr_from(comma + 1));
    if (media.left(semicolon).empty() || decoded.empty())
        return false;
    type = media.left(semicolon);
    content = decoded;
    return true;
}

int js_decode_data_url(duk_context* ctx)
{
    shared_string type, content;
    if (!decode_data_url(js_get_string(ctx, 0), type, content))
        return 0;
    duk_push_object(ctx);
    js_push_buffer(ctx, content);
    duk_put_prop_string(ctx, -2, "content");
    js_put_string_property(ctx, "type", type);
    return 1;
}

int js_encode_data_url(duk_context* ctx)
{
    shared_string out;
    format_text(out, "data:%s;base64,%s", 2, format_arg_string(js_get_string(ctx, 1)),
                format_arg_string(base64_encode(js_get_string(ctx, 0), 0)));
    js_push_string(ctx, out);
    return 1;
}

int js_lang(duk_context* ctx)
{
    shared_string language = js_get_string(ctx, 0);
    if (language.empty())
        language = "en";
    const shared_string page = jtext_page_of(js_get_string(ctx, 1));
    const shared_string entry = js_get_string(ctx, 2);
    shared_string out;
    if (web_dispatch.dict_translate)
        out = web_dispatch.dict_translate(page, entry, language);
    js_push_string(ctx, out);
    return 1;
}

int js_get_page(duk_context* ctx)
{
    const shared_string name = js_get_string(ctx, 0);
    const int32_t domain = jtext_domain(ctx, 1);
    const int32_t account = find_account(domain, js_get_string(ctx, 2));
    shared_string modified;
    js_push_string(ctx, web_pages::get_file(name, modified, domain, account));
    return 1;
}

} // namespace pbx
