#pragma once
// Lookup in a map of pages through a one-entry cache of the page found last:
// row walks ask for the same page again and again.
#include <cstdint>
#include <map>
#include <memory>

namespace pbx {

// The page under number, or null; a page found is remembered in
// cached_number and cached.
template <class page>
page* find_cached_page(const std::map<int32_t, std::unique_ptr<page>>& pages, int32_t number, int32_t& cached_number,
                       page*& cached)
{
    if (number == cached_number)
        return cached;
    auto it = pages.find(number);
    if (it == pages.end())
        return nullptr;
    cached_number = number;
    cached = it->second.get();
    return cached;
}

} // namespace pbx
