#pragma once
// Named fields of a form-encoded text (a request's query or a form body):
// "name=value" pieces joined by "&", names and values form-decoded.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// One requested field: its name (empty: asks for nothing), the value the
// caller owns and its found flag.
struct form_field {
    const char* name = "";
    shared_string* value = nullptr;
    uint8_t* found = nullptr;
};

// Looks for up to six names in one pass over text. A name's found flag is 1
// when a piece has that key, byte for byte; its value is then that piece's
// value (the last piece wins when a key repeats). A piece without "=" or
// with nothing behind it gives an empty value. A name that no piece has
// leaves its value as the caller set it: that is how callers give defaults.
// The key is the piece's first field at "=" (leading "=" skipped, a run of
// "=" one separator) and the value the second, each form-decoded; pieces
// with an empty key are skipped.
void get_form_fields(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1,
                     const char* name2, shared_string& value2, uint8_t& found2, const char* name3,
                     shared_string& value3, uint8_t& found3, const char* name4, shared_string& value4,
                     uint8_t& found4, const char* name5, shared_string& value5, uint8_t& found5, const char* name6,
                     shared_string& value6, uint8_t& found6);

// The same for one to three names, with their found flags.
void get_form_field_found(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1);
void get_form_fields2_found(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1,
                            const char* name2, shared_string& value2, uint8_t& found2);
void get_form_fields3_found(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1,
                            const char* name2, shared_string& value2, uint8_t& found2, const char* name3,
                            shared_string& value3, uint8_t& found3);

// The same for one to five names, values only.
void get_form_field(const shared_string& text, const char* name1, shared_string& value1);
void get_form_fields2(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2);
void get_form_fields3(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2, const char* name3, shared_string& value3);
void get_form_fields4(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2, const char* name3, shared_string& value3, const char* name4,
                      shared_string& value4);
void get_form_fields5(const shared_string& text, const char* name1, shared_string& value1, const char* name2,
                      shared_string& value2, const char* name3, shared_string& value3, const char* name4,
                      shared_string& value4, const char* name5, shared_string& value5);

} // namespace pbx
