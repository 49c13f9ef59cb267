#include "call/routing/route.h"

#include <string_view>

#include "core/text_utils.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Calls each non-empty blank-separated entry of text until it returns true.
template <class Visit>
bool any_entry(const shared_string& text, Visit visit)
{
    const std::string_view v = view_of(text);
    size_t start = 0;
    while (start < v.size()) {
        size_t end = v.find(' ', start);
        if (end == std::string_view::npos)
            end = v.size();
        if (end > start && visit(v.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool is_emergency_number(int32_t domain, const shared_string& number)
{
    if (number.empty())
        return false;
    const std::string_view n = view_of(number);
    return any_entry(tables::domains.get(domain, shared_string("e911")),
                     [&](std::string_view entry) { return entry == n; });
}

shared_string language_for_number(int32_t domain, const shared_string& number)
{
    const std::string_view n = view_of(number);
    shared_string found;
    if (!n.empty() && n.front() == '+') {
        const std::string_view rest = n.substr(1);
        any_entry(tables::domains.get(domain, shared_string("lang_patterns")), [&](std::string_view entry) {
            const size_t colon = entry.find(':');
            if (colon == std::string_view::npos)
                return false;
            const std::string_view prefix = entry.substr(0, colon);
            const std::string_view language = entry.substr(colon + 1);
            if (prefix.empty() || language.empty() || rest.substr(0, prefix.size()) != prefix)
                return false;
            found = shared_string(language.data(), int(language.size())).to_lower();
            return true;
        });
        if (!found.empty())
            return found;
    }
    return tables::domains.get(domain, shared_string("lang_audio"));
}

} // namespace pbx
