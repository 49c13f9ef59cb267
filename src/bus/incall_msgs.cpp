#include "bus/incall_msgs.h"

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/tlv.h"

namespace pbx {

namespace incall_f = incall_fields;

// ---- control half ----

void post_refer_response(const shared_string& port, uint32_t cseq, int32_t code, const shared_string& reason)
{
    if (cseq == 0)
        return;
    tlv_builder b(64 + port.length() + reason.length());
    b.add(tag_reference, port);
    b.add_int(incall_f::tag_cseq, cseq);
    b.add_int(incall_f::tag_status, code);
    b.add(incall_f::tag_reason, reason);
    pbxsrv_post(b.message(to_server::refer_response));
}

void post_send_refer(const shared_string& port, const shared_string& refer_to)
{
    tlv_builder b(32 + port.length() + refer_to.length());
    b.add(tag_reference, port);
    b.add(incall_f::tag_refer_to, refer_to);
    pbxsrv_post(b.message(to_server::send_refer));
}

void post_reinvite(const shared_string& port, const shared_string& caller_id)
{
    tlv_builder b(32 + port.length() + caller_id.length());
    b.add(tag_reference, port);
    if (!caller_id.empty())
        b.add(incall_f::tag_caller_id, caller_id);
    pbxsrv_post(b.message(to_server::send_reinvite));
}

void post_dialog_cid(const shared_string& port, const shared_string& caller_id)
{
    tlv_builder b(32 + port.length() + caller_id.length());
    b.add(tag_reference, port);
    b.add(incall_f::tag_caller_id, caller_id);
    pbxsrv_post(b.message(to_server::dialog_cid_set));
}

// ---- server half ----

void post_dtmf(int32_t port, const shared_string& key)
{
    tlv_builder b(32);
    b.add_int(tag_reference, port);
    b.add(incall_f::tag_dtmf_key, key);
    out_post(b.message(to_control::dtmf));
}

} // namespace pbx
