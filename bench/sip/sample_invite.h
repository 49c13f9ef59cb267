#pragma once
// The INVITE of a desk phone that the SIP benchmarks send and receive: its
// head without Content-Length, and its SDP body.

namespace bench_sip {

inline constexpr char invite_head[] =
    "INVITE sip:200@192.0.2.20:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-524287-1---abcdef0123456789;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:100@127.0.0.1:5060>\r\n"
    "To: <sip:200@pbx.example.com>\r\n"
    "From: \"Desk 100\" <sip:100@pbx.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.example.com\r\n"
    "CSeq: 1 INVITE\r\n"
    "User-Agent: Desk phone 7.1.2\r\n"
    "Content-Type: application/sdp\r\n";
inline constexpr char invite_body[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                      "m=audio 50000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n";

} // namespace bench_sip
