// The groupware sync's readers of server answers on any input. The first
// byte picks the reader: even, a WBXML Sync answer decoded and its
// contacts imported; odd, a CardDAV multistatus answer read as XML.
//
// Never a crash; a decoded text holds no bare "&" (inline strings come out
// escaped); the address book of another account is never touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/run_mutexes.h"
#include "db/neighbours.h"
#include "fuzz_tables.h"
#include "mail/groupware/activesync.h"
#include "mail/groupware/carddav.h"
#include "mail/groupware/wbxml.h"
#include "fuzz_check.h"

namespace groupware_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

int32_t gw_other_row = 0;

void gw_set_up()
{
    fuzz_tables::define_catalogue_columns();
    ctrl_run_mutex.lock("groupware_fuzz", 1);
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& n) { return n; };
    gw_other_row = fuzz_tables::add_row(tables::adrbook, {{"domain", "1"}, {"user", "8"}, {"first", ""}, {"name", ""}});
}

// Every "&" begins one of the three entities the decoder writes.
bool gw_escaped(const shared_string& xml)
{
    const std::string_view s(xml.data(), size_t(xml.length()));
    for (size_t at = s.find('&'); at != std::string_view::npos; at = s.find('&', at + 1)) {
        const std::string_view rest = s.substr(at);
        if (rest.substr(0, 5) != "&amp;" && rest.substr(0, 4) != "&lt;" && rest.substr(0, 4) != "&gt;")
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (gw_set_up(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string body(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if ((data[0] & 1) == 0) {
        const shared_string xml = wbxml_to_xml(body);
        check(gw_escaped(xml));
        shared_string rest = xml;
        shared_string name, content;
        activesync_split_element(activesync_take_element(rest), name, content);
        const auto root = activesync_children(content);
        const auto collections = root.find("Collections");
        activesync a;
        a.domain_id = "1";
        a.account_id = "9";
        if (collections != root.end()) {
            shared_string c = collections->second;
            activesync_split_element(activesync_take_element(c), name, content);
            const auto fields = activesync_children(content);
            const auto commands = fields.find("Commands");
            if (commands != fields.end())
                a.add_contact(commands->second);
        }
        a.add_contact(xml);
    } else {
        carddav& record = carddav_get_or_create(9);
        record.domain = "1";
        record.account = "9";
        record.email = "ann@x.test";
        carddav_parse_multistatus(record, body);
        carddav_remove(9);
    }
    check(tables::adrbook.get(gw_other_row, "user").equals("8"));
    tables::adrbook.remove_where2("domain", "1", "user", "9");
    return 0;
}

} // namespace groupware_fuzz_cpp
