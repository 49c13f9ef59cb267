// The dictionary service's answer on any body, applied as dict_fetch_answer
// applies it, without writing dict.json: the first byte picks the status
// (its low bit: 200 or 404), the rest is the body. Then the texts the
// answer brought are exported as the missing ones of "de", and the body
// itself is quoted for SQL.
//
// Never a crash; a 404 changes nothing; a 200 either changes nothing or
// leaves no text without a language; every apostrophe of an SQL text is
// doubled, and no four-byte character is left in it.
#include <cstddef>
#include <cstdint>

#include "core/json_value.h"
#include "core/text_utils.h"
#include "web/forms/dict_service.h"
#include "web/forms/dictionary.h"

// Last: check is a macro.
#include "fuzz_check.h"

using namespace pbx;

namespace {

// An SQL text: quotes come in doubled pairs, no byte opens a four-byte
// sequence.
void dict_service_fuzz_sql(const shared_string& text)
{
    const std::string_view s = view_of(text);
    for (size_t i = 0; i < s.size(); ++i) {
        check(static_cast<unsigned char>(s[i]) < 0xF0);
        if (s[i] == '\'') {
            check(i + 1 < s.size() && s[i + 1] == '\'');
            ++i;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const shared_string body(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    dict_clear();
    dict_set(shared_string("g"), shared_string("keep"), shared_string("en"), shared_string("Keep"));
    const shared_string before = dict_text();
    const bool replaced = dict_apply_answer((data[0] & 1) ? 404 : 200, body);
    const shared_string after = dict_text();
    check(replaced || after.equals(before));
    if (data[0] & 1)
        check(after.equals(before));
    if (!after.equals(before)) {
        const json_value file(after);
        check(file.type == json_object);
        for (const auto& [language, pages] : file.object)
            check(!language.empty());
    }

    shared_string sql, csv;
    dict_missing_texts(shared_string("de"), sql, csv);
    check(sql.empty() == csv.empty());
    dict_service_fuzz_sql(sql_quote_text(body));
    return 0;
}
