// The ringing of an account, as it stands, with the provisioning wired: the
// hosts of a ring melody's URL name the system by the address that the
// phone is given for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/routing/ring.h"
#include "call/routing_fixture.h"
#include "db/settings_store.h"
#include "prov/delivery/network_values.h"
#include "prov/wire.h"
#include "prov_seams.h"
#include "sip/name_addr.h"

namespace ring_melody_address_test_cpp {

using namespace pbx;
using call_test::bus_message;
using call_test::ss;

namespace {

constexpr int start_dialog_message = 76;
constexpr int field_melody_hosts = 63;

class ring_melody_address : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        wire_prov();
        domain_ = domain("a.example.com");
        called_ = extension(domain_, "201", {{"password", "pw201"}});
        const int32_t caller = extension(domain_, "202", {{"password", "pw202"}});
        call_ = call_object(domain_, {{"melody", "ring3"}});
        caller_leg_ = leg(call_, {{"id", "12"}, {"ext", std::to_string(caller)}});
    }

    // The melody hosts of the request that rings the registration from adr.
    std::string hosts_for(const std::string& adr)
    {
        account_contacts contacts;
        contacts.registrations.insert(registration(called_, "<sip:201@10.0.0.5>", "reg-1", "udp:1", adr));
        ring_extension(contacts, call_, caller_leg_, name_addr::from_text("<sip:202@a.example.com>;tag=c1"),
                       name_addr::from_text("<sip:201@a.example.com>"), ss("<sip:202@a.example.com>"), called_,
                       false, false);
        tables::registrations.clear();
        const std::vector<bus_message> sent = of_type(drain(), start_dialog_message);
        return sent.size() == 1 ? sent[0].get(field_melody_hosts) : "(" + std::to_string(sent.size()) + " requests)";
    }

    prov_test::saved_prov_seams saved_;
    int32_t domain_ = 0;
    int32_t called_ = 0;
    int32_t call_ = 0;
    int32_t caller_leg_ = 0;
};

TEST_F(ring_melody_address, the_melody_names_the_provisioned_address)
{
    EXPECT_EQ(call_control.get_pbx_address, &get_pbx_address);
    serve_http(8080, 8443);
    // By name: the provisioning address, else the domain's name.
    ctrl_write_setting(258, shared_string("true"));
    ctrl_write_setting(353, shared_string("prov.example.net"));
    EXPECT_EQ(hosts_for("udp:10.0.0.5:5060"), "prov.example.net:8080 prov.example.net:8443");
    ctrl_write_setting(353, shared_string());
    EXPECT_EQ(hosts_for("udp:10.0.0.5:5060"), "a.example.com:8080 a.example.com:8443");
}

} // namespace

} // namespace ring_melody_address_test_cpp
