#include "bus/trunk_msgs.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"

namespace pbx {

namespace {

// Message 47.
constexpr int tag_key = 85;

} // namespace

void post_trunk_status(const shared_string& key, const shared_string& status, const shared_string& detail,
                       const shared_string& metrics, const std::set<shared_string>& addresses)
{
    tlv_builder b(key.length() + status.length() + detail.length() + metrics.length() + 64);
    b.add(trunk_status_fields::key, key);
    if (!status.empty())
        b.add(trunk_status_fields::status, status);
    if (!detail.empty())
        b.add(trunk_status_fields::detail, detail);
    if (!metrics.empty())
        b.add(trunk_status_fields::metrics, metrics);
    for (const shared_string& address : addresses)
        b.add(trunk_status_fields::address, address);
    out_post(b.message(to_control::trunk_status));
}

// ---- control half ----

void post_reregister_trunk(const shared_string& key)
{
    tlv_builder b(key.length() + 8);
    b.add(tag_key, key);
    pbxsrv_post(b.message(to_server::reregister_trunk));
}

} // namespace pbx
