#include "presence/wire.h"

#include <gtest/gtest.h>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "callport/neighbours.h"
#include "db/load.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "presence/live_contacts.h"
#include "presence/reg_control.h"
#include "presence/reg_policy.h"
#include "presence/registration_history.h"
#include "presence/registration_msgs.h"
#include "control_fixture.h"
#include "support/seam_override.h"

namespace control_wire_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using control_wire = control_fixture;

TEST_F(control_wire, the_start_up_hands_the_control_side_its_hooks)
{
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<callport_services> saved_callport(callport_neighbours);
    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    wire_presence();
    EXPECT_EQ(bus_handlers.to_control[to_control::register_authorize], &on_register_authorize);
    EXPECT_EQ(bus_handlers.to_control[to_control::register_request], &on_register_request);
    EXPECT_EQ(bus_handlers.to_control[to_control::registration_update], &on_registration_update);
    EXPECT_EQ(db_neighbours.update_phone_account_index, &update_phone_account_index);
    EXPECT_EQ(accounts_neighbours.push_registration_credentials, &push_registration_credentials);
    EXPECT_EQ(accounts_neighbours.registration_status_mail, &registration_status_mail);
    EXPECT_EQ(accounts_neighbours.registration_history_add, &registration_history_add);
    EXPECT_EQ(accounts_neighbours.account_contacts_release, &account_contacts_release);
    EXPECT_EQ(accounts_neighbours.phones_of_account, &phones_of_account);

    // A phone row loaded at start lands in its account's phone set through
    // the wired index.
    const int32_t phone = tables::macs.create(false);
    tables::macs.set(phone, "adr", "0004F2000001", false, false);
    tables::macs.set(phone, "user", ss(id(a12_)), true, false);
    define_tables();
    clear_phone_account_index();
    check_mac_entries();
    const resultset phones = accounts_neighbours.phones_of_account(a12_);
    EXPECT_NE(phones.find(phone), phones.end());

    // The live contacts through the accounts' hook.
    const int32_t row = add_registration({{"tuser", id(a12_)}, {"contact", "<sip:12@192.0.2.1>"}});
    account_contacts contacts;
    accounts_neighbours.get_account_contacts(a12_, contacts);
    EXPECT_NE(contacts.registrations.find(row), contacts.registrations.end());
    accounts_neighbours.account_contacts_release(contacts);

    // Message 41 from the server half removes the binding of its Call-ID.
    const int32_t gone = add_registration({{"tuser", id(a12_)}, {"callid", "reg-1@10.0.0.9"}});
    tlv_builder b;
    b.add(19, "reg-1@10.0.0.9");
    ctrl_dispatch(b.message(to_control::registration_gone));
    EXPECT_FALSE(tables::registrations.exists(gone));
    EXPECT_TRUE(tables::registrations.exists(row));
}

} // namespace

} // namespace control_wire_test_cpp
