/*
 * Turns trunk and domain data into encoded bus messages made of tagged fields. The trunk setup
 * works purely on the record its caller filled, while the domain message reads the tables itself
 * at the time of the call; removal needs just the row id. The functions only return the finished
 * message, and sending it is left to the caller.
 */
#include "accounts/server_messages.h"

#include "bus/catalogue.h"
#include "bus/tlv.h"
#include "db/schema.h"

namespace pbx {

namespace {

// Leaves the element out altogether, whereas the plain add calls in setup_trunk_message are made
// for empty values as well.
void add_unless_empty(tlv_builder& b, int tag, const shared_string& value)
{
    if (!value.empty())
        b.add(tag, value);
}

} // namespace

shared_string setup_trunk_message(const trunk_setup& v)
{
    tlv_builder b(512);
    b.add_int(43, v.domain);
    b.add_int(85, v.id);
    b.add(147, v.name);
    b.add(41, v.reg_display);
    b.add(149, v.type);
    b.add(1, v.reg_account);
    b.add(114, v.reg_registrar);
    b.add(153, v.reg_user);
    b.add(95, v.reg_pass);
    b.add(91, v.outbound_proxy);
    b.add(50, v.expires);
    b.add(56, v.fraction);
    b.add(76, v.minimum);
    b.add(70, v.reg_keep);
    b.add(118, v.request_timeout);
    b.add(120, v.rfcrtp);
    b.add(7, v.analog);
    b.add(31, v.dial_extension);
    b.add(143, v.prack);
    b.add(166, v.ice);
    b.add(46, v.dtmf);
    b.add(157, v.use_uuid);
    b.add(163, v.reregister_dns);
    b.add(156, v.use_history);
    b.add(158, v.uuid);
    b.add(68, v.interoffice);
    add_unless_empty(b, 38, v.dir);
    add_unless_empty(b, 40, v.dis);
    add_unless_empty(b, 105, v.require);
    add_unless_empty(b, 3, v.aadr);
    b.add(44, v.domain_names);
    b.add(37, v.numbers);
    b.add(10, v.area_code);
    b.add(35, v.country_code);
    b.add(167, v.glob);
    add_unless_empty(b, 24, v.cid_update);
    b.add(124, v.rtp_begin);
    b.add(125, v.rtp_end);
    b.add(123, v.rtcpxr);
    b.add(14, v.behind_nat);
    b.add_int(129, v.sip_port);
    b.add(130, v.contact_hdr);
    b.add(168, v.use_sdes);
    return b.message(to_server::setup_trunk);
}

shared_string delete_trunk_message(int32_t trunk)
{
    // The inner call encodes field 85, and its bytes become the value of the outer element.
    return tlv_encode(to_server::delete_trunk, tlv_encode(85, shared_string(trunk)));
}

shared_string replicate_domains_message()
{
    static const shared_string domain_column("domain");
    static const shared_string name_column("name");
    table& domains = tables::domains;
    table& aliases = tables::domain_alias;
    tlv_builder b(256);
    // Row ids are above 0, so an id of 0 or less ends this walk and the one over the aliases.
    for (int32_t d = domains.first(); d > 0; d = domains.next(d)) {
        tlv_builder group(64);
        // A fresh builder for each domain keeps its names apart; a domain without aliases still
        // gets a group, holding its id alone.
        group.add_int(64, d);
        const resultset names = aliases.list(domain_column, shared_string(d));
        for (resultset::iterator it = names.begin(); *it > 0; it.next())
            group.add(6, aliases.get(*it, name_column));
        b.add(43, group.body());
    }
    return b.message(to_server::replicate_domains);
}

} // namespace pbx
