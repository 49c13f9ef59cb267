#include "accounts/wire.h"

#include "accounts/account_accessors.h"
#include "accounts/account_deletion.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/domain_maintenance.h"
#include "accounts/instant_messages.h"
#include "accounts/trunk_status.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "db/neighbours.h"

namespace pbx {

void wire_accounts()
{
    db_neighbours.account_domain = account_domain;
    db_neighbours.account_address = account_address;
    db_neighbours.get_account_setting = get_account_setting;
    // The migrations do not look at whether a write was refused.
    db_neighbours.set_account_setting = [](int32_t account, const shared_string& name, const shared_string& value) {
        set_account_setting(account, name, value);
    };
    db_neighbours.delete_registration = delete_registration;
    db_neighbours.delete_user = delete_user;
    db_neighbours.delete_alias = delete_alias;
    db_neighbours.purge_wipers = purge_wipers;
    // The repair pass passes the trunk flag as a number.
    db_neighbours.normalize_domain_numbers = [](int32_t domain, int reinit_trunks) {
        normalize_domain_numbers(domain, reinit_trunks != 0);
    };
    db_neighbours.set_domain_log_levels = set_domain_log_levels;
    // Message 34: a MESSAGE from a device, for another local account.
    register_bus_handler(bus_direction::to_control, to_control::instant_message, on_instant_message);
    // Message 78: a trunk's registration state reaches its row.
    register_bus_handler(bus_direction::to_control, to_control::trunk_status, on_trunk_status);
}

} // namespace pbx
