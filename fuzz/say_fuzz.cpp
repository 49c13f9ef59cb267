// The spoken forms of texts that callers and peers control: typed digits
// and caller numbers, decimal amounts, times and local dates, key names,
// the attendant's packed slot and the caller-identity templates. Each play
// list must come out as entries joined by single blanks (none leading or
// trailing), the packed slot must read back what it wrote, and nothing may
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "apps/common/call_app.h"
#include "apps/common/ring_identity.h"
#include "apps/common/say.h"

namespace say_fuzz_cpp {

using namespace pbx;

namespace {

void check_list(const shared_string& list)
{
    const int n = list.length();
    if (n == 0)
        return;
    if (list.at(0) == ' ' || list.at(n - 1) == ' ')
        std::abort();
    for (int i = 1; i < n; ++i)
        if (list.at(i) == ' ' && list.at(i - 1) == ' ')
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t op = data[0];
    const shared_string text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    static const shared_string languages[] = {"", "de", "en", "uk"};
    const shared_string& language = languages[(op >> 4) & 3];
    switch (op & 15) {
    case 0: check_list(say_characters(text, language)); break;
    case 1: check_list(say_decimal(text, language)); break;
    case 2: check_list(say_time(text, language)); break;
    case 3: check_list(say_time_field(text, language)); break;
    case 4: {
        int32_t n = 0;
        std::memcpy(&n, data + 1, size - 1 < sizeof n ? size - 1 : sizeof n);
        check_list(say_number(n, language));
        break;
    }
    case 5: {
        uint64_t t = 0, now = 0;
        std::memcpy(&t, data + 1, size - 1 < sizeof t ? size - 1 : sizeof t);
        if (size > 9)
            std::memcpy(&now, data + 9, size - 9 < sizeof now ? size - 9 : sizeof now);
        check_list(say_date(time_ms(t), time_ms(now), language, shared_string()));
        break;
    }
    case 6: {
        const attendant_target first = read_attendant_target(text);
        const attendant_target again = read_attendant_target(write_attendant_target(first));
        if (again.target_account != first.target_account || !again.number.equals(first.number) ||
            again.alias != first.alias)
            std::abort();
        break;
    }
    case 7: {
        static const std::map<char, shared_string> words = {{'f', "301"}, {'g', "Sales"}, {'c', ""}};
        const shared_string out = hunt_replace_words(text, words);
        if (out.length() > text.length() * 5 + 5)
            std::abort();
        break;
    }
    default: press_key_prompt(text, language); break;
    }
    return 0;
}

} // namespace say_fuzz_cpp
