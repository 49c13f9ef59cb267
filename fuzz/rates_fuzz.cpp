// Rate table texts and amount texts from the outside (billing plans stored
// through the REST interface, credits). The input is read both as a whole
// rate table and as an amount; every amount read is written back and read
// again (it must read the same), and pairs are added, subtracted, compared
// and multiplied (each either fits or says so).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "call/dialplan/decimal_amount.h"
#include "call/dialplan/rates.h"

namespace rates_fuzz_cpp {

using namespace pbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const shared_string text(reinterpret_cast<const char*>(data), int(size));
    const int32_t entries = load_rates(1, text);
    const rate_table& table = rate_tables.at(1);
    if (entries != int32_t(table.entries.size()))
        std::abort();
    decimal_amount first;
    if (decimal_amount::parse(text, first)) {
        decimal_amount again;
        if (!decimal_amount::parse(first.to_string(), again) || again.mantissa != first.mantissa ||
            again.scale != first.scale)
            std::abort();
    }
    decimal_amount previous;
    for (const rate_entry& e : table.entries) {
        for (const decimal_amount& a : {e.price, e.connect_charge}) {
            decimal_amount back, out;
            if (!decimal_amount::parse(a.to_string(), back) || back.mantissa != a.mantissa || back.scale != a.scale)
                std::abort();
            int order = 0;
            decimal_add(previous, a, out);
            decimal_subtract(previous, a, out);
            decimal_compare(previous, a, order);
            decimal_multiply(a, e.interval, out);
            previous = a;
        }
    }
    return 0;
}

} // namespace rates_fuzz_cpp
