#include "rest/domain/domain_json.h"

#include "core/settings_reader.h"
#include "core/text_escape.h"
#include "web/http_request.h"

namespace pbx {

namespace {

bool plain_json(std::string_view text)
{
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

void put_json_string(std::string& out, std::string_view text)
{
    out += '"';
    if (plain_json(text)) {
        out.append(text);
    } else {
        const shared_string escaped = json_escape(shared_string(text.data(), int(text.size())));
        out.append(escaped.data(), size_t(escaped.length()));
    }
    out += '"';
}

void put_json_string(std::string& out, const shared_string& text)
{
    put_json_string(out, std::string_view(text.data(), size_t(text.length())));
}

void put_json_name(std::string& out, std::string_view name, bool& first)
{
    if (!first)
        out += ',';
    first = false;
    put_json_string(out, name);
    out += ':';
}

void answer_json(http_request& c, const shared_string& body)
{
    c.send_rest_response(200, shared_string("Ok"), shared_string("application/json"), body);
}

void answer_json(http_request& c, const std::string& body)
{
    answer_json(c, shared_string(body.data(), int(body.size())));
}

shared_string read_setting_value(int index) { return ctrl_read_registry(index); }

} // namespace pbx
