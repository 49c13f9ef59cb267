#include "web/page_serving.h"

#include <string>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/text_escape.h"
#include "core/url_encode.h"
#include "net/address.h"
#include "web/http_request.h"
#include "web/http_response.h"
#include "web/neighbours.h"
#include "web/page_template.h"
#include "web/server_log.h"
#include "web/text_encoding.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace pbx {

namespace {

bool page_serving_ends_with(const shared_string& text, const char* suffix)
{
    const int n = int(std::char_traits<char>::length(suffix));
    return text.length() >= n && text.right(n).equals(suffix);
}

// The first five blank-separated words of two texts are equal.
bool same_first_words(const shared_string& a, const shared_string& b)
{
    for (int n = 0; n < 5; ++n)
        if (!a.field(n, ' ').equals(b.field(n, ' ')))
            return false;
    return true;
}

shared_string not_found_heading(const shared_string& path, const char* end)
{
    shared_string heading;
    return format_text(heading, "File %m not found%s", 2, format_arg_string(path), format_arg_text(end));
}

} // namespace

bool is_template_file(const shared_string& path)
{
    return page_serving_ends_with(path, ".htm") || page_serving_ends_with(path, ".xml") ||
           page_serving_ends_with(path, ".txt") || page_serving_ends_with(path, ".html");
}

void add_form_parameter(std::map<shared_string, shared_string>& vars, const shared_string& name,
                        const shared_string& value)
{
    static const shared_string blanks(" \t\r\n");
    const shared_string key = name.to_lower();
    const shared_string trimmed = value.trim_set(blanks);
    if (key.length() >= 2 && key.right(2).equals("[]")) {
        shared_string& entry = vars[key.left(key.length() - 2)];
        shared_string joined;
        entry = format_text(joined, "%s %s", 2, format_arg_string(entry), format_arg_string(trimmed));
        return;
    }
    vars[key] = trimmed;
}

void parse_form_parameters(const shared_string& text, std::map<shared_string, shared_string>& vars)
{
    const char* p = text.data();
    const int n = text.length();
    std::string name, value;
    auto store = [&] {
        if (!name.empty())
            add_form_parameter(vars, shared_string(name.data(), int(name.size())),
                               shared_string(value.data(), int(value.size())));
    };
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '+') {
            value += ' ';
        } else if (c == '&' || c == '?') {
            store();
            name.clear();
            value.clear();
        } else if (c == '=') {
            name.swap(value);
            value.clear();
        } else if (c == '%' && i + 2 < n) {
            value += form_escape_byte(p[i + 1], p[i + 2]);
            i += 2;
        } else {
            value += c;
        }
    }
    store();
}

void http_request::serve_file(const shared_string& path, const shared_string& if_modified_since,
                              int32_t domain_argument, int32_t account_argument)
{
    int32_t lookup_domain = 0, lookup_account = 0;
    if (has_session()) {
        lookup_domain = domain;
        lookup_account = account;
    } else if (domain_argument != 0) {
        lookup_domain = domain_argument;
        lookup_account = account_argument;
    } else {
        lookup_domain = find_domain(host);
    }
    shared_string stamp;
    shared_string content = web_pages::get_file(path, stamp, lookup_domain, lookup_account);
    static const shared_string err_web("err_web"), edit_mode("editmode");

    if (content.empty() && stamp.empty()) {
        const int32_t log_domain = domain_argument > 0 ? domain_argument : 0;
        if (webserver_log_on(log_domain, 8)) {
            shared_string line;
            format_text(line, "Web Server: File %s not found (%s)", 2, format_arg_string(path),
                        format_arg_string(ip_port_to_string(socket.remote_address())));
            webserver_log(log_domain, 8, line);
        }
        const shared_string detail = get_session().get(err_web);
        send_error_page(shared_string("404 Not Found"), not_found_heading(path, "."), detail);
        get_session().set(err_web, shared_string());
        return;
    }

    if (is_template_file(path)) {
        const bool edit = get_session().get(edit_mode).equals("true");
        if (edit && content.left(15).to_lower().equals("<!doctype html>"))
            page_collect.clear();
        template_expand(*this, content, path);
        if (edit) {
            shared_string language;
            if (has_session())
                language = get_session().get("lang");
            if (language.empty())
                language = "en";
            shared_string list("[");
            bool first = true;
            for (const auto& [file, entry] : page_collect) {
                const shared_string key = page_key_of(file);
                const shared_string text =
                    web_dispatch.dict_translate ? web_dispatch.dict_translate(key, entry, language) : shared_string();
                shared_string object;
                format_text(object, "{\"item\":%j,\"file\":%j,\"content\":%j}", 3, format_arg_string(entry),
                            format_arg_string(file), format_arg_string(text));
                if (!first)
                    list.append(',');
                list.append(object);
                first = false;
            }
            list.append(']');
            get_session().set("itemlist", list);
        }
        if (status == 200) {
            const char* type = page_serving_ends_with(path, ".txt")   ? "text/plain"
                               : page_serving_ends_with(path, ".xml") ? "text/xml"
                                                                      : "text/html";
            send_download(shared_string(type), shared_string());
            return;
        }
        // A refused request sends none of what was expanded.
        output_pieces.clear();
        if (status == 403)
            send_error_page(shared_string("403 Permission Denied"),
                            shared_string("Please log in with the appropriate permissions"), shared_string());
        else
            send_error_page(shared_string("404 Not Found"), not_found_heading(path, ""), shared_string());
        return;
    }

    if (!stamp.empty() && same_first_words(stamp, if_modified_since)) {
        shared_string answer;
        format_text(answer,
                    "%s 304 Not Modified\r\nDate: %s\r\nServer: %s\r\nConnection: keep-alive\r\n"
                    "Keep-Alive: timeout=15\r\n\r\n",
                    3, format_arg_string(version), format_arg_string(http_date()), format_arg_text(http_server_name));
        send(answer);
        return;
    }

    const shared_string type = mime_type_of(path);
    shared_string header;
    format_text(header, "%s 200 Ok\r\nDate: %s\r\n", 2, format_arg_string(version), format_arg_string(http_date()));
    compress_body(type, header, content);
    const shared_string common = common_headers();
    shared_string lines;
    if (!stamp.empty())
        format_text(lines,
                    "Server: %s\r\nConnection: keep-alive\r\nKeep-Alive: timeout=15\r\nLast-Modified: %s\r\n"
                    "Cache-Control: public\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                    6, format_arg_text(http_server_name), format_arg_string(stamp), format_arg_string(type),
                    format_arg_int(content.length()), format_arg_string(common));
    else
        format_text(lines, "Server: %s\r\nConnection: keep-alive\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                    4, format_arg_text(http_server_name), format_arg_string(type), format_arg_int(content.length()),
                    format_arg_string(common));
    header.isolate();
    header.append(lines);
    header.append(content);
    send(header);
}

} // namespace pbx
