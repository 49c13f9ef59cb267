/*
 * Picks named fields out of a query string or form body and decodes their values. The six-name
 * get_form_fields does all the parsing in one pass; the other functions call it, directly or
 * through a "_found" variant, with empty names and throwaway slots for what they do not ask. A
 * value whose name does not occur is left as the caller set it, so only the found flags tell a
 * missing field from an empty one.
 */
#include "rest/form_fields.h"

#include <string_view>

#include "core/url_encode.h"

namespace pbx {

namespace {

// A value and a flag no caller sees, for the forms that ask fewer names or
// report no flags.
struct scratch {
    // Indexed like the parameters of get_form_fields: each wrapper passes the slots of the
    // positions it does not hand out, so no two parameters share one.
    shared_string value[6];
    uint8_t found[6] = {};
};

// The bytes that form_decode changes; a text without them decodes to
// itself.
bool needs_decoding(std::string_view text) { return text.find_first_of("%+=&") != std::string_view::npos; }

// The end of a field that begins at i: the next "=", CR, LF or the end.
size_t field_end(std::string_view piece, size_t i)
{
    // A line break at the end of a body stays out of the value this way: "a=b" followed by CR LF
    // gives "b".
    while (i < piece.size() && piece[i] != '=' && piece[i] != '\r' && piece[i] != '\n')
        ++i;
    return i;
}

} // namespace

void get_form_fields(const shared_string& text, const char* name1, shared_string& value1, uint8_t& found1,
                     const char* name2, shared_string& value2, uint8_t& found2, const char* name3,
                     shared_string& value3, uint8_t& found3, const char* name4, shared_string& value4,
                     uint8_t& found4, const char* name5, shared_string& value5, uint8_t& found5, const char* name6,
                     shared_string& value6, uint8_t& found6)
{
    // The three arrays must keep the same order, as one index selects a name, its value and its
    // flag.
    const char* const names[6] = {name1, name2, name3, name4, name5, name6};
    shared_string* const values[6] = {&value1, &value2, &value3, &value4, &value5, &value6};
    uint8_t* const found[6] = {&found1, &found2, &found3, &found4, &found5, &found6};
    for (uint8_t* f : found)
        *f = 0;
    // One pass over the pieces between "&", as views: only a key with an
    // escape is decoded before the comparison, only a found value at all.
    const std::string_view all(text.data(), size_t(text.length()));
    // The "<=" allows one empty piece at the very end, and begin then passes the size and stops
    // the loop. For "a=1&b=2", of length 7, begin goes 0, 4, 8; an empty text makes one round with
    // an empty piece.
    for (size_t begin = 0; begin <= all.size();) {
        size_t end = all.find('&', begin);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view piece = all.substr(begin, end - begin);
        // Kept because begin moves on at once, while the substr calls on text below need offsets
        // from its start, not from the piece.
        const size_t piece_at = begin;
        begin = end + 1;
        // The key is the first field at "=" (leading "=" skipped), the value
        // the second (a run of "=" one separator); a field ends at "=", CR,
        // LF or the end of the piece.
        size_t key_from = 0;
        while (key_from < piece.size() && piece[key_from] == '=')
            ++key_from;
        const std::string_view raw_key = piece.substr(key_from, field_end(piece, key_from) - key_from);
        // Drops empty pieces, as between "&&", and pieces made of "=" alone.
        if (raw_key.empty())
            continue;
        // Declared outside the branch because key may point into it during the comparisons below.
        shared_string decoded_key;
        std::string_view key = raw_key;
        if (needs_decoding(raw_key)) {
            decoded_key = form_decode(text.substr(int(piece_at + key_from), int(raw_key.size())));
            key = std::string_view(decoded_key.data(), size_t(decoded_key.length()));
        }
        for (int i = 0; i < 6; ++i) {
            // Null and empty names mark unused slots.
            if (names[i] == nullptr || *names[i] == '\0' || key != std::string_view(names[i]))
                continue;
            *found[i] = 1;
            // Starts at key_from, since a leading "=" would otherwise be taken for the separator:
            // in "=a=b" the scan runs from 1 to 2 and the value begins at 3. A piece without "=",
            // such as "flag", ends up at its own end and gives an empty value with the flag set.
            size_t value_from = key_from;
            while (value_from < piece.size() && piece[value_from] != '=')
                ++value_from;
            while (value_from < piece.size() && piece[value_from] == '=')
                ++value_from;
            // A further "=" ends the value, so "k=ab==" yields "ab"; a value that contains "="
            // must arrive as "%3D". When a name occurs twice, the later piece overwrites the
            // earlier: "a=1&a=2" gives "2".
            const std::string_view raw_value = piece.substr(value_from, field_end(piece, value_from) - value_from);
            const shared_string value = text.substr(int(piece_at + value_from), int(raw_value.size()));
            *values[i] = needs_decoding(raw_value) ? form_decode(value) : value;
            // One piece fills one slot, so a name asked for twice is answered only in its first
            // position.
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
    // Only found[0] is used from this scratch; the called function has its own for the five unused
    // names.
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
