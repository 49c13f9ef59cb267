#include "rest/resources/outbound_http_resource.h"

#include "core/format_text.h"
#include "core/json_value.h"
#include "core/text_utils.h"
#include "net/web_client.h"
#include "rest/access.h"
#include "rest/rest_common.h"
#include "web/connection_table.h"
#include "web/http_request.h"

namespace pbx {

namespace {

constexpr const char* ohttp_unsupported = "REST: Unsupported request.";

// An HTTP method token: one or more of the characters RFC 9110 allows.
bool ohttp_is_token(const shared_string& text)
{
    if (text.empty())
        return false;
    for (const char ch : view_of(text)) {
        const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

void ohttp_send(http_request& c, int code, const shared_string& body, const header_list& headers)
{
    shared_string list;
    for (const header_element& element : headers.elements) {
        shared_string item;
        format_text(item, "%s{\"name\":%j,\"value\":%j}", 3, format_arg_text(list.empty() ? "" : ","),
                    format_arg_string(element.name), format_arg_string(element.value));
        list.append(item);
    }
    shared_string out;
    format_text(out, "{\"code\":%j,\"data\":%j,\"headers\":[%s]}", 3, format_arg_int(code), format_arg_string(body),
                format_arg_string(list));
    c.send_rest_response(200, "Ok", "application/json", out);
}

} // namespace

void rest_http_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                      const shared_string& body, const header_list& headers)
{
    const int32_t id = context.to_int();
    http_request* c = id > 0 ? find_connection(id) : nullptr;
    if (c)
        ohttp_send(*c, status, body, headers);
}

void rest_system_http(http_request& c, const shared_string& method, const shared_string& body)
{
    if (!is_system_admin(c)) {
        send_permission_denied(c);
        return;
    }
    if (!method.equals("POST")) {
        send_unsupported_call(c, ohttp_unsupported);
        return;
    }
    const json_value request(body);
    shared_string verb = request.get_string("method");
    if (verb.empty())
        verb = "GET";
    // The method goes onto the request line as it stands.
    if (!ohttp_is_token(verb)) {
        send_unsupported_call(c, ohttp_unsupported);
        return;
    }
    bool validate = true;
    const auto flag = request.object.find(std::string_view("validate"));
    if (flag != request.object.end() && flag->second.type == json_boolean)
        validate = flag->second.boolean != 0;

    shared_string scheme, address, path;
    split_url(request.get_string("url"), scheme, address, path);
    if (address.empty()) {
        ohttp_send(c, 400, shared_string(), header_list());
        return;
    }
    const header_list headers(request.get_string("header"));
    if (!webclient_request(0, shared_string(c.id), scheme, address, path, verb, request.get_string("body"), headers,
                           rest_http_answer, rest_http_connect_ms, rest_http_answer_ms, 1, validate ? 1 : 0, 1))
        ohttp_send(c, 503, shared_string(), header_list());
}

} // namespace pbx
