#include "web/wrtc_call.h"

#include <string>
#include <string_view>

#include "bus/catalogue.h"
#include "bus/queues.h"
#include "bus/sip_packets.h"
#include "bus/tlv.h"
#include "bus/wrtc_dtls_msgs.h"
#include "core/random.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "crypto/tls/tls_parameters.h"
#include "db/schema.h"
#include "net/address.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"
#include "web/http_request.h"
#include "web/server_log.h"

namespace pbx {

namespace {

constexpr int setting_app_ua = 230;
constexpr const char* wrtc_version = "66.0";

// One text under construction: header lines end in CR LF.
class sip_text {
public:
    sip_text& line(std::string_view a) { return add(a).end(); }
    sip_text& add(std::string_view a)
    {
        out_.append(a);
        return *this;
    }
    sip_text& add(const char* a) { return add(std::string_view(a)); }
    sip_text& add(const shared_string& a) { return add(view_of(a)); }
    sip_text& add(int32_t n) { return add(std::to_string(n)); }
    sip_text& end()
    {
        out_.append("\r\n");
        return *this;
    }
    // "Content-Length", the empty line and the body.
    shared_string finish(std::string_view body = std::string_view())
    {
        add("Content-Length: ").add(int32_t(body.size())).end().end();
        out_.append(body);
        return shared_string(out_.data(), int(out_.size()));
    }

private:
    std::string out_;
};

struct ends {
    shared_string ip;
    int32_t port = 0;
};

ends ends_of(const http_request& conn)
{
    ends e;
    e.ip = wrtc_remote_ip(conn);
    e.port = conn.socket.record ? conn.socket.record->remote.port : 0;
    return e;
}

void via(sip_text& t, const ends& e, const shared_string& branch, const char* transport = "TLS")
{
    t.add("Via: SIP/2.0/").add(transport).add(" ").add(e.ip).add(":").add(e.port);
    t.add(";branch=z9hG4bK-").add(branch).add(";rport;WRTC").end();
}

void plain_contact(sip_text& t, const ends& e) { t.add("Contact: <sip:").add(e.ip).add(":").add(e.port).add(">").end(); }

void line_contact(sip_text& t, const ends& e, const shared_string& user, const shared_string& line)
{
    t.add("Contact: <sip:").add(user).add("@").add(e.ip).add(":").add(e.port);
    t.add(";transport=tls;line=").add(line).add(">").end();
}

void dialog_lines(sip_text& t, const shared_string& from, const shared_string& to, const shared_string& call_id)
{
    t.add("From: ").add(from).end();
    t.add("To: ").add(to).end();
    t.add("Call-ID: ").add(call_id).end();
}

// The URI inside a name-addr text, with the "line" parameter when a line
// is given.
shared_string uri_of(const shared_string& party, const shared_string& line)
{
    name_addr n = name_addr::from_text(party);
    sip_uri uri = n.uri();
    if (!line.empty())
        uri.set_parameter(shared_string("line"), line);
    return uri.to_string();
}

// Message 26 "reset": the server half resets the SRTP key of the call port
// that serves the browser.
void post_srtp_reset(const shared_string& call_id)
{
    tlv_builder b(call_id.length() + 16);
    b.add(tag_wrtc_call_id, call_id);
    b.add(tag_wrtc_dtls_kind, "reset");
    b.add(tag_wrtc_dtls_data, shared_string());
    pbxsrv_post(b.message(to_server::wrtc_dtls_output));
}

// Splits the SDP at CR LF and drops the lines without "=".
template <typename Fn>
std::string each_sdp_line(const shared_string& sdp, Fn fn)
{
    std::string out;
    std::string_view rest = view_of(sdp);
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        fn(out, line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::vector<std::string_view> blank_fields(std::string_view value)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (true) {
        const size_t blank = value.find(' ', at);
        out.push_back(value.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at));
        if (blank == std::string_view::npos)
            return out;
        at = blank + 1;
    }
}

} // namespace

shared_string wrtc_remote_ip(const http_request& conn)
{
    return conn.socket.record ? ip_to_string(conn.socket.record->remote.address, true) : shared_string("0.0.0.0");
}

shared_string wrtc_connection_name(const http_request& conn)
{
    std::string name = conn.tls ? "tls:" : "tcp:";
    name += std::to_string(conn.id);
    return shared_string(name.data(), int(name.size()));
}

void wrtc_post_text(http_request& conn, const shared_string& text)
{
    address_port remote, local;
    if (conn.socket.record) {
        remote = conn.socket.record->remote;
        local = conn.socket.record->local;
    }
    post_incoming_packet(wrtc_connection_name(conn), text, remote, local, shared_string("ws"));
}

shared_string get_wrtc_user_agent()
{
    must_own_ctrl_mutex("get_wrtc_user_agent");
    const shared_string product = ctrl_read_registry(setting_app_ua);
    if (product.empty())
        return shared_string("Zantro-WebRTC/66.0");
    std::string ua(view_of(product));
    ua += '/';
    ua += wrtc_version;
    return shared_string(ua.data(), int(ua.size()));
}

void wrtc_call::reset()
{
    call_id.clear();
    sdp.clear();
    ice_ufrag.clear();
    ice_pwd.clear();
    remote_party.clear();
    local_party.clear();
    branch.clear();
    state = shared_string("idle");
    cseq = 0;
    dtls.reset();
}

void wrtc_call::add_local_tag()
{
    name_addr n = name_addr::from_text(local_party);
    if (!n.tag().empty())
        return;
    n.set_tag(random_token(6));
    local_party = n.to_string();
}

void wrtc_call::new_dtls(int32_t domain)
{
    dtls.reset();
    dtls.domain_id = domain;
    const shared_string domain_name = tables::domains.get(domain, "name");
    dtls.domain = domain_name;
    dtls.server_name = domain_name;
    dtls.set_fingerprint();
}

void wrtc_call::send_ringing(const shared_string& user, http_request& conn)
{
    add_local_tag();
    branch = random_token(10);
    const ends e = ends_of(conn);
    sip_text t;
    t.line("SIP/2.0 180 Ringing");
    via(t, e, branch);
    dialog_lines(t, remote_party, local_party, call_id);
    t.add("CSeq: ").add(cseq).add(" INVITE").end();
    line_contact(t, e, user, conn.wrtc_line);
    wrtc_post_text(conn, t.finish());
}

void wrtc_call::send_ok(const shared_string& user, const shared_string& answer, http_request& conn)
{
    add_local_tag();
    set_tls_parameters(dtls);
    dtls.start_dtls(false);
    const ends e = ends_of(conn);
    sip_text t;
    t.line("SIP/2.0 200 Ok");
    via(t, e, branch);
    dialog_lines(t, remote_party, local_party, call_id);
    t.add("Local-Ice-Ufrag: ").add(ice_ufrag).end();
    t.add("Local-Ice-Pwd: ").add(ice_pwd).end();
    t.add("CSeq: ").add(cseq).add(" INVITE").end();
    line_contact(t, e, user, conn.wrtc_line);
    t.add("User-Agent: ").add(get_wrtc_user_agent()).end();
    t.line("Content-Type: application/sdp");
    wrtc_post_text(conn, t.finish(view_of(answer)));
}

void wrtc_call::send_busy(http_request& conn)
{
    add_local_tag();
    const ends e = ends_of(conn);
    sip_text t;
    t.line("SIP/2.0 486 Busy Here");
    via(t, e, random_token(10));
    dialog_lines(t, remote_party, local_party, call_id);
    t.add("CSeq: ").add(cseq).add(" INVITE").end();
    plain_contact(t, e);
    wrtc_post_text(conn, t.finish());
}

void wrtc_call::send_request_terminated(http_request& conn)
{
    add_local_tag();
    const ends e = ends_of(conn);
    const shared_string shared_branch = random_token(10);
    const shared_string ua = get_wrtc_user_agent();
    for (const char* kind : {"CANCEL", "INVITE"}) {
        const bool cancel = std::string_view(kind) == "CANCEL";
        sip_text t;
        t.line(cancel ? "SIP/2.0 200 Ok" : "SIP/2.0 487 Request Terminated");
        via(t, e, shared_branch);
        dialog_lines(t, remote_party, local_party, call_id);
        t.add("CSeq: ").add(cseq).add(" ").add(kind).end();
        plain_contact(t, e);
        t.add("User-Agent: ").add(ua).end();
        wrtc_post_text(conn, t.finish());
    }
}

void wrtc_call::send_cancel(http_request& conn)
{
    const ends e = ends_of(conn);
    sip_text t;
    t.add("CANCEL ").add(uri_of(remote_party, shared_string())).add(" SIP/2.0").end();
    via(t, e, random_token(10));
    dialog_lines(t, local_party, remote_party, call_id);
    t.line("CSeq: 1 CANCEL");
    plain_contact(t, e);
    t.line("Max-Forwards: 70");
    wrtc_post_text(conn, t.finish());
}

void wrtc_send_bye_ok(wrtc_call& call, http_request& conn)
{
    const ends e = ends_of(conn);
    sip_text t;
    t.line("SIP/2.0 200 Ok");
    via(t, e, random_token(10));
    dialog_lines(t, call.remote_party, call.local_party, call.call_id);
    t.add("CSeq: ").add(call.cseq).add(" BYE").end();
    plain_contact(t, e);
    t.add("User-Agent: ").add(get_wrtc_user_agent()).end();
    wrtc_post_text(conn, t.finish());
}

void wrtc_send_invite(wrtc_call& call, const shared_string& sdp, const shared_string& from,
                      const shared_string& request_uri, const shared_string& to, const shared_string& call_id,
                      http_request& conn, const shared_string& hold, const shared_string& line,
                      const shared_string& media_address, const shared_string& media_port)
{
    call.call_id = call_id;
    ++call.cseq;

    shared_string body = sdp;
    if (!hold.empty()) {
        int resets = 0;
        const std::string out =
            each_sdp_line(sdp, [&](std::string& o, std::string_view name, std::string_view value) {
                o.append(name).append("=");
                if (name == "a" && (value == "sendrecv" || value == "sendonly" || value == "recvonly")) {
                    o.append(view_of(hold));
                    ++resets;
                } else {
                    o.append(value);
                }
                o.append("\r\n");
            });
        body = shared_string(out.data(), int(out.size()));
        if (hold.equals("sendonly"))
            for (int i = 0; i < resets; ++i)
                post_srtp_reset(call.call_id);
    } else if (!media_address.empty() && !media_port.empty()) {
        const std::string out =
            each_sdp_line(sdp, [&](std::string& o, std::string_view name, std::string_view value) {
                std::vector<std::string_view> fields = blank_fields(value);
                if (name == "o" && fields.size() > 5)
                    fields[5] = view_of(media_address);
                else if (name == "c" && fields.size() > 2)
                    fields[2] = view_of(media_address);
                else if (name == "m" && fields.size() > 1)
                    fields[1] = view_of(media_port);
                o.append(name).append("=");
                for (size_t i = 0; i < fields.size(); ++i) {
                    if (i)
                        o.push_back(' ');
                    o.append(fields[i]);
                }
                o.append("\r\n");
            });
        body = shared_string(out.data(), int(out.size()));
    }

    call.new_dtls(conn.domain);

    call.ice_ufrag = random_token(16);
    call.ice_pwd = random_token(24);

    const ends e = ends_of(conn);
    sip_text t;
    t.add("INVITE ").add(request_uri);
    if (!line.empty())
        t.add(";line=").add(line);
    t.add(" SIP/2.0").end();
    via(t, e, random_token(10));
    t.line("Call-Type: WRTC");
    dialog_lines(t, from, to, call.call_id);
    t.add("Local-Ice-Ufrag: ").add(call.ice_ufrag).end();
    t.add("Local-Ice-Pwd: ").add(call.ice_pwd).end();
    t.add("CSeq: ").add(call.cseq).add(" INVITE").end();
    t.line("Max-Forwards: 70");
    plain_contact(t, e);
    t.add("User-Agent: ").add(get_wrtc_user_agent()).end();
    t.line("Accept: application/sdp");
    t.line("Content-Type: application/sdp");
    wrtc_post_text(conn, t.finish(view_of(body)));
}

void wrtc_send_ack(wrtc_call& call, http_request& conn)
{
    const ends e = ends_of(conn);
    sip_text t;
    t.add("ACK ").add(uri_of(call.remote_party, shared_string())).add(" SIP/2.0").end();
    via(t, e, random_token(10));
    dialog_lines(t, call.local_party, call.remote_party, call.call_id);
    t.add("CSeq: ").add(call.cseq).add(" ACK").end();
    plain_contact(t, e);
    wrtc_post_text(conn, t.finish());
}

void wrtc_send_bye(wrtc_call& call, const shared_string& line, http_request& conn)
{
    const ends e = ends_of(conn);
    sip_text t;
    t.add("BYE ").add(uri_of(call.remote_party, line)).add(" SIP/2.0").end();
    via(t, e, random_token(10));
    dialog_lines(t, call.local_party, call.remote_party, call.call_id);
    t.line("CSeq: 4 BYE");
    t.line("Max-Forwards: 70");
    plain_contact(t, e);
    t.add("User-Agent: ").add(get_wrtc_user_agent()).end();
    wrtc_post_text(conn, t.finish());
}

void wrtc_send_info(wrtc_call& call, const shared_string& line, const shared_string& dtmf, http_request& conn)
{
    const ends e = ends_of(conn);
    sip_text t;
    t.add("INFO ").add(uri_of(call.local_party, line)).add(" SIP/2.0").end();
    via(t, e, random_token(10), "UDP");
    dialog_lines(t, call.remote_party, call.local_party, call.call_id);
    t.line("CSeq: 6 INFO");
    t.line("Max-Forwards: 70");
    plain_contact(t, e);
    t.add("User-Agent: ").add(get_wrtc_user_agent()).end();
    t.line("Content-Type: application/dtmf-relay");
    std::string body = "Signal= ";
    body.append(view_of(dtmf)).append("\r\nDuration= 160\r\n");
    wrtc_post_text(conn, t.finish(body));
}

} // namespace pbx
