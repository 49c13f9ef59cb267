#include "rest/form_fields.h"

#include <cstring>

#include "core/text_utils.h"
#include "core/url_encode.h"

namespace pbx {

namespace {

// A value and a flag no caller sees, for the forms that ask fewer names or
// report no flags.
struct scratch {
    shared_string value[6];
    uint8_t found[6] = {};
};

bool key_is(const shared_string& key, const char* name)
{
    const size_t n = std::strlen(name);
    return n == size_t(key.length()) && std::memcmp(key.data(), name, n) == 0;
}

} // namespace

void get_form_fields(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1,
                     const char* name2, shared_string& value2, uint8_t& found2, const char* name3,
                     shared_string& value3, uint8_t& found3, const char* name4, shared_string& value4,
                     uint8_t& found4, const char* name5, shared_string& value5, uint8_t& found5, const char* name6,
                     shared_string& value6, uint8_t& found6)
{
    const char* const names[6] = {name1, name2, name3, name4, name5, name6};
    shared_string* const values[6] = {&value1, &value2, &value3, &value4, &value5, &value6};
    uint8_t* const found[6] = {&found1, &found2, &found3, &found4, &found5, &found6};
    for (uint8_t* f : found)
        *f = 0;
    if (text.empty())
        return;
    for (const shared_string& piece : split(text, '&')) {
        const shared_string key = form_decode(piece.field(0, '='));
        if (key.empty())
            continue;
        for (int i = 0; i < 6; ++i) {
            if (names[i] == nullptr || *names[i] == '\0' || !key_is(key, names[i]))
                continue;
            *found[i] = 1;
            *values[i] = form_decode(piece.field(1, '='));
            break;
        }
    }
}

void get_form_field_found(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1)
{
    scratch s;
    get_form_fields(text, name1, value1, found1, "", s.value[1], s.found[1], "", s.value[2], s.found[2], "",
                    s.value[3], s.found[3], "", s.value[4], s.found[4], "", s.value[5], s.found[5]);
}

void get_form_fields2_found(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1,
                            const char* name2, shared_string& value2, uint8_t& found2)
{
    scratch s;
    get_form_fields(text, name1, value1, found1, name2, value2, found2, "", s.value[2], s.found[2], "", s.value[3],
                    s.found[3], "", s.value[4], s.found[4], "", s.value[5], s.found[5]);
}

void get_form_fields3_found(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1,
                            const char* name2, shared_string& value2, uint8_t& found2, const char* name3,
                            shared_string& value3, uint8_t& found3)
{
    scratch s;
    get_form_fields(text, name1, value1, found1, name2, value2, found2, name3, value3, found3, "", s.value[3],
                    s.found[3], "", s.value[4], s.found[4], "", s.value[5], s.found[5]);
}

void get_form_field(const shared_string& text, const char* name1, shared_string& value1)
{
    scratch s;
    get_form_field_found(text, name1, value1, s.found[0]);
}

void get_form_fields2(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2)
{
    scratch s;
    get_form_fields2_found(text, name1, value1, s.found[0], name2, value2, s.found[1]);
}

void get_form_fields3(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2, const char* name3, shared_string& value3)
{
    scratch s;
    get_form_fields3_found(text, name1, value1, s.found[0], name2, value2, s.found[1], name3, value3, s.found[2]);
}

void get_form_fields4(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2, const char* name3, shared_string& value3, const char* name4,
                      shared_string& value4)
{
    scratch s;
    get_form_fields(text, name1, value1, s.found[0], name2, value2, s.found[1], name3, value3, s.found[2], name4,
                    value4, s.found[3], "", s.value[4], s.found[4], "", s.value[5], s.found[5]);
}

void get_form_fields5(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2, const char* name3, shared_string& value3, const char* name4,
                      shared_string& value4, const char* name5, shared_string& value5)
{
    scratch s;
    get_form_fields(text, name1, value1, s.found[0], name2, value2, s.found[1], name3, value3, s.found[2], name4,
                    value4, s.found[3], name5, value5, s.found[4], "", s.value[5], s.found[5]);
}

} // namespace pbx
