#include "bus/media_conn_msgs.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"

namespace pbx {

// ---- control half ----

void post_connect_calls(const shared_string& first, const shared_string& second)
{
    tlv_builder b;
    b.add(tag_reference, first);
    b.add(tag_reference, second);
    pbxsrv_post(b.message(to_server::connect_calls));
}

void post_change_rtp_dest(const shared_string& port, const shared_string& target)
{
    tlv_builder b;
    b.add(tag_reference, port);
    b.add(tag_conn_add, target);
    pbxsrv_post(b.message(to_server::change_rtp_dest));
}

void post_clear_rtp_dest(const shared_string& port)
{
    tlv_builder b;
    b.add(tag_reference, port);
    pbxsrv_post(b.message(to_server::clear_rtp_dest));
}

void post_set_listener(const shared_string& port, const shared_string& add, const shared_string& remove)
{
    tlv_builder b;
    b.add(tag_reference, port);
    if (!add.empty())
        b.add(tag_conn_add, add);
    if (!remove.empty())
        b.add(tag_conn_remove, remove);
    pbxsrv_post(b.message(to_server::set_listener));
}

void post_set_codecs(const shared_string& port, const shared_string& codecs, bool lock, int32_t limit,
                     const shared_string& inband_dtmf)
{
    tlv_builder b;
    b.add(tag_reference, port);
    if (!codecs.empty())
        b.add(tag_conn_codecs, codecs);
    b.add_flag(tag_conn_codec_lock, lock);
    b.add_int(tag_conn_codec_limit, limit);
    if (!inband_dtmf.empty())
        b.add(tag_conn_inband_dtmf, inband_dtmf);
    pbxsrv_post(b.message(to_server::set_codecs));
}

// The call logic's form of message 66: the listener joins the listened
// port in any mode and leaves it with an empty mode.
void set_listener_by_mode(const shared_string& listened, const shared_string& mode, const shared_string& listener)
{
    if (mode.empty())
        post_set_listener(listened, shared_string(), listener);
    else
        post_set_listener(listened, listener, shared_string());
}

} // namespace pbx
