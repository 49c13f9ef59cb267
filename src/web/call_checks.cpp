#include "web/call_checks.h"

#include "crypto/hash.h"
#include "db/schema.h"

namespace pbx {

bool wrtc_trunk_code_matches(const shared_string& domain, const shared_string& trunk, const shared_string& code)
{
    if (domain.empty() || tables::trunks.find(shared_string("domain"), domain) <= 0)
        return false;
    const int32_t id = trunk.to_int();
    if (id <= 0 || !tables::trunks.exists(id))
        return false;
    // Only a browser trunk of the visitor's own domain has md5(uuid) as its
    // line token; any other pairing would let one tenant's public code
    // reach another tenant's domain.
    if (tables::trunks.get(id, "domain").not_equals(domain) || tables::trunks.get(id, "type").not_equals("wrtc"))
        return false;
    const shared_string uuid = tables::trunks.get(id, "uuid");
    if (uuid.empty())
        return false;
    const shared_string expected = md5_hex(uuid).left(8);
    return !code.empty() && expected.length() == 8 && code.equals(expected);
}

bool call_in_domain(bool administrator, int32_t call, int32_t domain)
{
    if (!administrator || call <= 0 || !tables::cobjs.exists(call))
        return false;
    return tables::cobjs.get(call, "domain").to_int() == domain;
}

bool account_in_call(int32_t call, int32_t account, int32_t domain)
{
    if (account == 0 || domain == 0 || call <= 0 || !tables::cobjs.exists(call))
        return false;
    if (tables::cobjs.get(call, "domain").to_int() != domain)
        return false;
    return tables::legs.find2(shared_string("ref"), shared_string(call), shared_string("ext"), shared_string(account)) > 0;
}

} // namespace pbx
