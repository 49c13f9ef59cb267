#pragma once
// Formatting into a shared_string with typed per-thread argument slots.
//
// Each argument is first put into a slot of the calling thread's table with
// one of the format_arg_* calls, which returns the slot index; the indices go
// to format_text, which releases the slots when it is done:
//
//   format_text(out, "%s:%d", 2, format_arg_string(host), format_arg_int(port));
//
// Placeholders: %d %u %s %x %X %m (XML-escaped) %j (JSON string or raw JSON
// list) %r (URL form encoding) and %%. A width, with an optional leading 0
// for zero padding, applies to %d, %x and %X. Slots are taken and released in
// stack order, so an argument may itself be built by a nested format_text.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

// Taking a slot: each returns the slot's index. With 256 slots in use the
// last slot (255) is taken again, releasing what it held.
int format_arg_int(int32_t value);
int format_arg_unsigned(uint32_t value);
int format_arg_char(char value);
int format_arg_text(const char* text); // not owned: must outlive the call
int format_arg_bool(bool value);
int format_arg_int64(int64_t value);
int format_arg_uint64(uint64_t value);
int format_arg_string(const shared_string& value); // a view, no bytes copied
// The elements joined by commas, written by %j as a raw JSON list.
int format_arg_list(const std::vector<shared_string>& elements);

// The number of slots the calling thread has in use.
int format_slots_in_use();

// Writes the format with the first min(n, count) indices into out (made
// empty first) and releases n slots. A null format gives an empty out; a '%'
// at the end of the format is dropped; unknown conversions are dropped
// without taking an argument; indices outside 0..255 and missing ones write
// nothing.
shared_string& format_text_list(shared_string& out, const char* format, int n, const int* indices,
                                int count);

// format_text(out, format, n, index 1, ..., index n)
template <class... Index>
shared_string& format_text(shared_string& out, const char* format, int n, Index... index)
{
    const int list[sizeof...(Index) + 1] = {int(index)..., -1};
    int count = int(sizeof...(Index));
    return format_text_list(out, format, n, list, n < count ? n : count);
}

// The same for a format held in a string and the indices in a vector; a '%'
// at the end of the format is kept; the slots named by the vector are
// released.
shared_string& format_text_from(shared_string& out, const shared_string& format,
                                const std::vector<int>& indices);

// Appends the text of one placeholder (conversion d, u, s, x, X, m, j or r)
// of the given slot.
void format_placeholder(shared_string& out, char conversion, int width, bool zero, int slot);

// Fixed-count forms.
inline shared_string& format_text_0(shared_string& out, const char* f) { return format_text(out, f, 0); }
inline shared_string& format_text_1(shared_string& out, const char* f, int a)
{
    return format_text(out, f, 1, a);
}
inline shared_string& format_text_2(shared_string& out, const char* f, int a, int b)
{
    return format_text(out, f, 2, a, b);
}
inline shared_string& format_text_3(shared_string& out, const char* f, int a, int b, int c)
{
    return format_text(out, f, 3, a, b, c);
}
inline shared_string& format_text_5(shared_string& out, const char* f, int a, int b, int c, int d, int e)
{
    return format_text(out, f, 5, a, b, c, d, e);
}
inline shared_string& format_text_6(shared_string& out, const char* f, int a, int b, int c, int d, int e,
                                    int g)
{
    return format_text(out, f, 6, a, b, c, d, e, g);
}
inline shared_string& format_text_11(shared_string& out, const char* f, int a1, int a2, int a3, int a4,
                                     int a5, int a6, int a7, int a8, int a9, int a10, int a11)
{
    return format_text(out, f, 11, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
}
inline shared_string& format_text_13(shared_string& out, const char* f, int a1, int a2, int a3, int a4,
                                     int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12,
                                     int a13)
{
    return format_text(out, f, 13, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13);
}

} // namespace pbx
