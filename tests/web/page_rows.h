#pragma once
// Rows of the page store ("webpages") for the web tests.
#include <cstdint>
#include <string>

#include "core/shared_string.h"
#include "db/schema.h"

namespace web_test {

// Writes a page into the row: its name, the domain and the user it belongs
// to (0: none, the column stays empty), its content and its time stamp.
inline void write_page_row(int32_t row, const std::string& name, const std::string& content, int32_t in_domain,
                           int32_t user, const std::string& stamp)
{
    pbx::table& pages = pbx::tables::webpages;
    pages.set(row, "name", pbx::shared_string(name.data(), int(name.size())), false, false);
    if (in_domain)
        pages.set(row, "domain", pbx::shared_string(in_domain), false, false);
    if (user)
        pages.set(row, "user", pbx::shared_string(user), false, false);
    pages.set(row, "content", pbx::shared_string(content.data(), int(content.size())), false, false);
    pages.set(row, "timestamp", pbx::shared_string(stamp.data(), int(stamp.size())), true, false);
}

} // namespace web_test
