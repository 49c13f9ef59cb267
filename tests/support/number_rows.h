#pragma once
// A fresh database (every table defined, in a temporary data root) with
// helpers that add the domain and trunk rows whose codes the number
// conversions read.
#include <string>

#include "core/shared_string.h"
#include "core/text_of.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "db/table.h"

namespace call_test {

inline pbx::shared_string text(const std::string& s)
{
    return pbx::shared_string(s.data(), int(s.size()));
}

class number_rows : public db_test::schema_root {
protected:
    static int32_t add_domain(const std::string& country_code, const std::string& area_code)
    {
        const int32_t id = pbx::tables::domains.create(false);
        pbx::tables::domains.set(id, "country_code", text(country_code), false, false);
        pbx::tables::domains.set(id, "area_code", text(area_code), false, false);
        return id;
    }

    static int32_t add_trunk(const std::string& country_code, const std::string& area_code, int32_t domain,
                             const std::string& glob = "")
    {
        const int32_t id = pbx::tables::trunks.create(false);
        pbx::tables::trunks.set(id, "country_code", text(country_code), false, false);
        pbx::tables::trunks.set(id, "area_code", text(area_code), false, false);
        pbx::tables::trunks.set(id, "domain", pbx::shared_string(domain), false, false);
        pbx::tables::trunks.set(id, "glob", text(glob), false, false);
        return id;
    }
};

} // namespace call_test
