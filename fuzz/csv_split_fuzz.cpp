// The CSV tools on any text. The first byte picks the separator (",", tab
// or ";"); the rest is the text, taken apart line by line and field by
// field as the imports do.
//
// Never a crash, and every call makes progress: a line or field taken off
// leaves a shorter text behind, a line never begins or ends with a line
// break, and a field quoted for export reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "web/forms/csv_text.h"

namespace csv_split_fuzz_cpp {

using namespace pbx;

namespace {

bool line_break(char c) { return c == '\r' || c == '\n'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char separators[] = {',', '\t', ';'};
    const char separator = separators[data[0] % 3];
    shared_string text(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    const char detected = detect_csv_separator(text);
    if (detected != ',' && detected != '\t' && detected != ';')
        std::abort();

    shared_string line, field, quoted, again;
    while (!text.empty()) {
        const int before = text.length();
        split_lines(line, text);
        if (text.length() >= before || line.length() > before)
            std::abort();
        if (!line.empty() && (line_break(line.at(0)) || line_break(line.at(line.length() - 1))))
            std::abort();
        do {
            const int left = line.length();
            split_csv_line(field, line, separator);
            if (left > 0 && line.length() >= left)
                std::abort();
            if (field.length() > left)
                std::abort();
            csv_quote(quoted, field);
            if (!quoted.equals(field)) {
                split_csv_line(again, quoted, '\t');
                if (!again.equals(field) || !quoted.empty())
                    std::abort();
            }
        } while (!line.empty());
    }
    return 0;
}

} // namespace csv_split_fuzz_cpp
