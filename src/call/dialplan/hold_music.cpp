#include "call/dialplan/hold_music.h"

#include "accounts/account_accessors.h"
#include "db/moh_mask.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// The "mohs" row the extension names in its "moh", when the row exists and
// the domain may use it; 0 otherwise (and for an account that is no
// extension).
int32_t extension_music(int32_t account, int32_t domain)
{
    if (!is_extension(account))
        return 0;
    const int32_t extension = tables::users.get(account, "id").to_int();
    const int32_t row = tables::extensions.get(extension, "moh").to_int();
    if (row <= 0 || !tables::mohs.exists(row))
        return 0;
    const shared_string owner = tables::mohs.get(row, "domain");
    return owner.empty() || owner.to_int() == domain ? row : 0;
}

} // namespace

void get_hold_music(int32_t holding_leg, int32_t domain, shared_string& source, shared_string& seek,
                    int32_t& volume, int32_t& moh_row)
{
    const int32_t call = tables::legs.get(holding_leg, "ref").to_int();
    int32_t row = extension_music(tables::cobjs.get(call, "iu").to_int(), domain);
    if (row == 0)
        row = extension_music(tables::legs.get(holding_leg, "ext").to_int(), domain);
    if (row == 0) {
        domain_moh_source(domain, source, seek, volume, moh_row);
        return;
    }
    source = moh_source_string(tables::mohs.get(row, "type"), tables::mohs.get(row, "file"));
    seek = tables::mohs.get(row, "seek");
    const shared_string level = tables::mohs.get(row, "volume");
    if (!level.empty())
        volume = level.to_int();
    moh_row = row;
}

} // namespace pbx
