#include "prov/buttons/writer_frame.h"

#include <string_view>
#include <vector>

#include "accounts/account_accessors.h"
#include "core/format_text.h"
#include "core/text_utils.h"
#include "db/schema.h"

namespace pbx {

shared_string write_button_entries(int32_t account, const shared_string& mac, button_entry_writer writer,
                                   const void* context)
{
    button_frame frame;
    frame.account = account;
    frame.domain = account_domain(account);
    frame.context = context;
    phone_button_list keys;
    build_phone_buttons(frame.domain, account, mac, keys);
    shared_string out;
    shared_string entry;
    bool first = true;
    for (const phone_button& key : keys) {
        entry = shared_string();
        if (!writer(frame, key, entry))
            continue;
        if (!first)
            out.append("\n");
        out.append(entry);
        first = false;
    }
    return out;
}

shared_string line_value(const shared_string& value)
{
    if (value.find("\r") < 0 && value.find("\n") < 0)
        return value;
    return value.replace_all("\r", " ").replace_all("\n", " ");
}

void append_line(shared_string& entry, const char* format, std::initializer_list<shared_string> values)
{
    std::vector<shared_string> safe;
    safe.reserve(values.size());
    for (const shared_string& v : values)
        safe.push_back(line_value(v));
    std::vector<int> indices;
    indices.reserve(safe.size());
    for (const shared_string& v : safe)
        indices.push_back(format_arg_string(v));
    shared_string line;
    format_text_list(line, format, int(indices.size()), indices.data(), int(indices.size()));
    entry.append(line);
}

void append_format(shared_string& entry, const char* format, std::initializer_list<shared_string> values)
{
    std::vector<int> indices;
    indices.reserve(values.size());
    for (const shared_string& v : values)
        indices.push_back(format_arg_string(v));
    shared_string text;
    format_text_list(text, format, int(indices.size()), indices.data(), int(indices.size()));
    entry.append(text);
}

bool button_type_in(const shared_string& type, const char* words)
{
    const std::string_view want = view_of(type);
    const std::string_view list(words);
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(' ', at);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(at, end - at) == want && end > at)
            return true;
        at = end + 1;
    }
    return false;
}

shared_string button_value(const button_frame& frame, const phone_button& key, key_value kind, const char* code)
{
    switch (kind) {
    case key_value::parameter:
        return key.parameter;
    case key_value::code_and_parameter:
        return shared_string::concat(domain_column(frame.domain, code), key.parameter);
    case key_value::code_alone:
        return domain_column(frame.domain, code);
    case key_value::empty:
        break;
    }
    return shared_string();
}

shared_string domain_column(int32_t domain, const char* column)
{
    return tables::domains.get(domain, shared_string(column));
}

shared_string button_account_number(int32_t domain, const shared_string& number)
{
    const int32_t account = find_account(domain, number);
    return account > 0 ? account_name(account) : shared_string();
}

int32_t paging_group_row(int32_t domain, const shared_string& number)
{
    const int32_t account = find_account(domain, number);
    if (account <= 0 || !is_hoot(account))
        return 0;
    const int32_t row = tables::users.get(account, "id").to_int();
    return tables::hoots.exists(row) ? row : 0;
}

} // namespace pbx
