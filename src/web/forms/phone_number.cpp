#include "web/forms/phone_number.h"

#include <cstdint>

#include "accounts/number_forms.h"

namespace pbx {

namespace {

enum class scan_result { number_as_is, number_with_separators, no_number };

// The bytes of a typed number by their part in it.
enum byte_kind : uint8_t { other = 0, digit, separator, plus };

struct byte_kinds {
    uint8_t of[256] = {};
    constexpr byte_kinds()
    {
        for (int c = '0'; c <= '9'; ++c)
            of[c] = digit;
        for (unsigned char c : {' ', '(', ')', '-', '.', '/'})
            of[c] = separator;
        of[static_cast<unsigned char>('+')] = plus;
    }
};
constexpr byte_kinds kinds;

// kept: the number of digits (and the leading "+") of a number.
scan_result scan(const char* p, int n, int& kept)
{
    kept = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t k = kinds.of[static_cast<unsigned char>(p[i])];
        if (k == digit || (k == plus && i == 0))
            ++kept;
        else if (k != separator)
            return scan_result::no_number;
    }
    return kept == n ? scan_result::number_as_is : scan_result::number_with_separators;
}

// The kept bytes of a text that scan() found a number.
shared_string without_separators(const char* p, int n, int kept)
{
    shared_string out(nullptr, kept);
    char* w = out.extend(0);
    for (int i = 0; i < n; ++i)
        if (kinds.of[static_cast<unsigned char>(p[i])] != separator)
            *w++ = p[i];
    return out;
}

// Whether to_global_number could change the cleaned number at all: it
// leaves "+" numbers, numbers of fewer than six characters and numbers of
// no domain alone. Routing normalises every number of every call, so
// those skip the table lookups.
bool convertible(int32_t domain, const char* p, int n) { return domain > 0 && n >= 6 && p[0] != '+'; }

} // namespace

shared_string clean_phone_number(const shared_string& number)
{
    const char* p = number.data();
    const int n = number.length();
    int kept = 0;
    switch (scan(p, n, kept)) {
    case scan_result::number_as_is:
        return number;
    case scan_result::number_with_separators:
        return without_separators(p, n, kept);
    case scan_result::no_number:
        break;
    }
    return number.to_lower();
}

shared_string normalize_phone_number(int32_t domain, const shared_string& number)
{
    const char* p = number.data();
    const int n = number.length();
    int kept = 0;
    switch (scan(p, n, kept)) {
    case scan_result::number_as_is:
        return convertible(domain, p, n) ? to_global_number(domain, 0, number) : number;
    case scan_result::number_with_separators: {
        const shared_string cleaned = without_separators(p, n, kept);
        return convertible(domain, cleaned.data(), cleaned.length()) ? to_global_number(domain, 0, cleaned) : cleaned;
    }
    case scan_result::no_number:
        break;
    }
    return number.to_lower();
}

} // namespace pbx
