// Texts that scripts take from outside and hand on: data URLs (uploads,
// CRM answers), display names copied into mail headers, and values
// escaped for SQL string literals. The first input byte picks the
// function, the rest is the text.
#include <cstddef>
#include <cstdint>

#include "core/encoding.h"
#include "mail/smtp/email_message.h"
#include "script/bindings/mysql_bindings.h"
#include "script/bindings/text_bindings.h"

namespace script_text_fuzz_cpp {

using namespace pbx;

namespace {

bool script_text_has_line_break(const shared_string& text)
{
    for (int i = 0; i < text.length(); ++i)
        if (text.at(i) == '\r' || text.at(i) == '\n')
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const shared_string text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    switch (data[0] % 3) {
    case 0: {
        // A decoded URL encodes back to a URL that decodes the same.
        shared_string type, content;
        if (decode_data_url(text, type, content)) {
            if (type.empty() || content.empty() || type.find(";") >= 0)
                __builtin_trap();
            shared_string url("data:");
            url.append(type);
            url.append(";base64,");
            url.append(base64_encode(content, 0));
            shared_string type2, content2;
            if (!decode_data_url(url, type2, content2) || !type2.equals(type) || !content2.equals(content))
                __builtin_trap();
        }
        break;
    }
    case 1: {
        // Any name makes one header line that splits back into the name
        // (without its line breaks) and the address.
        const shared_string line = mail_address_text(text, shared_string("user@example.test"));
        if (script_text_has_line_break(line))
            __builtin_trap();
        shared_string name, address;
        if (!parse_email_address(line, name, address) || !address.equals("user@example.test"))
            __builtin_trap();
        break;
    }
    default: {
        // Inside quotes the escaped text ends nowhere early: every quote
        // and backslash is escaped, and no line break or NUL is left.
        const shared_string escaped = mysql_encode(text);
        for (int i = 0; i < escaped.length(); ++i) {
            const char c = escaped.at(i);
            if (c == '\\') {
                if (++i >= escaped.length())
                    __builtin_trap();
                continue;
            }
            if (c == '\'' || c == '"' || c == '\n' || c == '\r' || c == '\0' || c == 26)
                __builtin_trap();
        }
        break;
    }
    }
    return 0;
}

} // namespace script_text_fuzz_cpp
