#include "call/leg_usage.h"

#include "accounts/account_accessors.h"
#include "core/usage.h"
#include "db/schema.h"

namespace pbx {

void usage_count_extension_legs(int32_t account)
{
    if (!is_extension(account))
        return;
    const int32_t legs = tables::legs.count(shared_string("ext"), shared_string(account));
    usage_set_extension_legs(usage_clock(), account, legs);
}

void usage_count_trunk_legs(int32_t trunk)
{
    if (!tables::trunks.exists(trunk))
        return;
    const int32_t legs = tables::legs.count(shared_string("trunk"), shared_string(trunk));
    usage_set_trunk_legs(usage_clock(), trunk, legs);
}

} // namespace pbx
