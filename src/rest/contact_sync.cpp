/*
 * Keeps the contact-sync records in one map by account id; an existing record is returned
 * unchanged, and erasing one runs the destructor that clears its timers.
 */
#include "rest/contact_sync.h"

namespace pbx {

std::map<int32_t, carddav> carddav_records;

carddav::carddav() : principal_url(carddav_principal_url) {}

carddav::~carddav()
{
    initial_timer.clear();
    sync_timer.clear();
    refresh_timer.clear();
}

carddav& carddav_get_or_create(int32_t account)
{
    // Builds the record inside the map, because carddav cannot be copied; the reference stays
    // valid until that account is removed.
    return carddav_records.try_emplace(account).first->second;
}

carddav* carddav_find(int32_t account)
{
    const auto it = carddav_records.find(account);
    return it == carddav_records.end() ? nullptr : &it->second;
}

void carddav_remove(int32_t account)
{
    carddav_records.erase(account);
}

} // namespace pbx
