#include "web/forms/phone_number.h"

#include "accounts/number_forms.h"

namespace pbx {

namespace {

enum class scan_result { number_as_is, number_with_separators, no_number };

bool is_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '/'; }

scan_result scan(const char* p, int n)
{
    bool separators = false;
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if ((c >= '0' && c <= '9') || (c == '+' && i == 0))
            continue;
        if (!is_separator(c))
            return scan_result::no_number;
        separators = true;
    }
    return separators ? scan_result::number_with_separators : scan_result::number_as_is;
}

// The digits and the leading "+" of a text that scan() found a number.
shared_string without_separators(const char* p, int n)
{
    int kept = 0;
    for (int i = 0; i < n; ++i)
        kept += !is_separator(p[i]);
    shared_string out(nullptr, kept);
    char* w = out.extend(0);
    for (int i = 0; i < n; ++i)
        if (!is_separator(p[i]))
            *w++ = p[i];
    return out;
}

} // namespace

shared_string clean_phone_number(const shared_string& number)
{
    const char* p = number.data();
    const int n = number.length();
    switch (scan(p, n)) {
    case scan_result::number_as_is:
        return number;
    case scan_result::number_with_separators:
        return without_separators(p, n);
    case scan_result::no_number:
        break;
    }
    return number.to_lower();
}

shared_string normalize_phone_number(int32_t domain, const shared_string& number)
{
    const char* p = number.data();
    const int n = number.length();
    switch (scan(p, n)) {
    case scan_result::number_as_is:
        return to_global_number(domain, 0, number);
    case scan_result::number_with_separators:
        return to_global_number(domain, 0, without_separators(p, n));
    case scan_result::no_number:
        break;
    }
    return number.to_lower();
}

} // namespace pbx
