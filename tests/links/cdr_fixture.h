#pragma once
// The account fixture (a data root with the whole schema, recorders for the
// accounts' services) with two time zones the CDR code can tell apart: the
// empty name is UTC and "East/Two" is two hours ahead, both for local times
// and for the way back. The zone of the accounts in east_accounts and of
// the domains in east_domains is "East/Two", every other zone is empty.
#include <set>
#include <string>

#include "accounts/account_fixture.h"
#include "core/clock_source.h"
#include "core/text_of.h"
#include "core/text_utils.h"
#include "db/settings_store.h"
#include "links/neighbours.h"
#include "plat/clock.h"
#include "support/seam_override.h"

namespace links_test {

// The envelope as the SOAP server writes it, standing in for it in tests.
inline pbx::shared_string cdr_test_envelope(const pbx::shared_string& body)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                      "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "xmlns:sns=\"urn:telmond:cdr\"><env:Body>";
    out += pbx::view_of(body);
    out += "</env:Body></env:Envelope>\r\n";
    return pbx::shared_string(out.data(), int(out.size()));
}


using accounts_test::ss;
using accounts_test::str;

inline std::set<int32_t> east_accounts;
inline std::set<int32_t> east_domains;

inline int zone_offset(std::string_view zone) { return zone == "East/Two" ? 7200 : 0; }

class cdr_fixture : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        east_accounts.clear();
        east_domains.clear();
        pbx::accounts_neighbours.get_localtime3 = [](uint32_t seconds, const char* zone, pbx::plat::broken_time& out) {
            return pbx::plat::utc_time((uint64_t(seconds) + zone_offset(zone)) * 1000, out);
        };
        pbx::accounts_neighbours.get_account_timezone = [](int32_t account) {
            return pbx::shared_string(east_accounts.count(account) ? "East/Two" : "");
        };
        pbx::db_neighbours.get_domain_timezone = [](int32_t domain) {
            return pbx::shared_string(east_domains.count(domain) ? "East/Two" : "");
        };
        pbx::links_neighbours.zone_time = [](std::string_view zone, int year, int month, int day, int hour,
                                             int minute, int second) {
            const uint32_t wall = links_saved_zone_time(zone, year, month, day, hour, minute, second);
            return wall == 0 ? 0u : uint32_t(wall - zone_offset(zone));
        };
    }

    // The default zone_time (the wall time as UTC), kept for the fake above.
    static inline uint32_t (*links_saved_zone_time)(std::string_view, int, int, int, int, int,
                                                    int) = pbx::links_neighbours.zone_time;

    test_support::seam_override<pbx::link_service_neighbours> saved_links_{pbx::links_neighbours};
    test_support::seam_override<pbx::wall_clock_source> saved_clock_{pbx::wall_clock};
};

} // namespace links_test
