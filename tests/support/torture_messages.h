/*
 * Builds, on each call, a fresh list of SIP wire texts paired with the verdict a receiver is
 * expected to reach. The shared bodies are made first and measured in their CR LF form, so that
 * the header blocks can state a length; then each entry is put together with bare LF, and one pass
 * at the end turns the whole list into wire form. Measuring and converting must go through the
 * same function, or the stated lengths stop matching the bodies. No state is kept between calls
 * and nothing is sent from here, so the caller does the sending and compares the verdict.
 */
#pragma once
// The SIP torture messages of RFC 4475 (section 3), each under its name
// there, with what the RFC expects of a receiver: the status a request is
// refused with when it is refused as malformed (400, 416, 420, 505), 0 when
// it is to be taken as sound (the application may still refuse it, as any
// other request), and for responses whether they are dropped. Line breaks
// are written "\n" and become CR LF (messages that need other breaks or
// bytes say so); "[host]" and "[port]" become the target's address.
#include <string>
#include <vector>

namespace torture {

// An aggregate filled by position: the table gives name, text and verdict in that order without
// naming the fields, so a field moved or inserted here shifts the meaning of every entry. Requests
// and responses share this type with no flag to tell them apart; a response is known by its text
// starting with "SIP/2.0 ", as in unreason, noreason, scalarlg, bigcode and bcast. No status can
// be sent in answer to a response, so there a nonzero verdict stands for dropping it: bigcode has
// 400, noreason has 0.
struct message {
    // Points to a string literal, so it stays valid after the list it came from is gone, unlike
    // the text beside it. In most entries the Call-ID starts with the same word, which helps to
    // match a traced message to its entry, but that is a separate literal to be changed by hand;
    // mpart01 has a Call-ID of another form and insuf has none.
    const char* name;
    // Owned, because many entries are joined at run time from header literals, a computed length
    // and a shared body. A purely literal entry is built from a C string, so a zero byte written
    // in it would end the text there; intmeth has \x01 at the place its own text labels NUL. A hex
    // escape takes in all hex digits that follow it, so the character after one must not be 0-9 or
    // a-f, in either case, unless the literal is split there.
    std::string text;
    // The status of the malformed-message refusal; 0: sound.
    int refused;
};

// LF as CR LF.
inline std::string crlf(const std::string& text)
{
    // The result is a new string and the input stays as it was, which lets the same body be
    // measured here first and later be joined, still with bare LF, into several messages. Empty
    // input gives an empty result, and text without a line break comes back unchanged.
    std::string out;
    // Only saves reallocations: room for one extra byte per 16 characters. The shared SDP body has
    // 142 characters and 8 line breaks, so 142 + 142 / 16 = 150 is just what it needs. Text with
    // shorter lines outgrows the guess and the string then enlarges itself, with the same result.
    out.reserve(text.size() + text.size() / 16);
    // Goes byte by byte, not by character: the UTF-8 sequences in intmeth and unreason consist of
    // bytes above 0x7F, which never equal LF, so they pass through whole.
    for (char c : text) {
        // The byte before is not looked at, so the conversion must run just once on a text:
        // "a\r\n" would become "a\r\r\n". Two breaks in a row, as at the end of a header block,
        // become CR LF CR LF, the empty line that separates headers from body.
        if (c == '\n')
            out += '\r';
        // Outside the condition, so the LF itself is still written after its CR and every other
        // byte is copied as it is. Moved into an else branch, it would leave lone CRs as line
        // ends.
        out += c;
    }
    // The length of this string is the number of bytes on the wire, which is why its size can be
    // used as a Content-Length.
    return out;
}

// Every call builds and converts the whole table again and hands it over by value, so a caller may
// change its copy without affecting another test. Keep the returned vector alive while using
// references to its entries or texts; a loop directly over the call does so by itself, while a
// reference taken from one element of the temporary does not. The entries come in the order
// written below.
inline std::vector<message> messages()
{
    // Kept with bare LF because it is converted as part of the message it is joined to. It ends in
    // a line break, so its last line is complete, and the entries put "\n\n" before it to close
    // the header block. Its length may change freely where sdp_length is used, but wsinv carries
    // its own SDP text, with other addresses and a hand-written length of 150, and does not follow
    // a change made here.
    const std::string sdp = "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
                            "m=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n";
    // Measured after conversion, since the receiver counts the CRs too: 142 characters plus 8 CRs
    // give "150", while the size of the unconverted text would leave the last 8 bytes outside the
    // stated body. It is a string so that it can be joined with + between header literals. The
    // entries clerr (9999) and ncl (-999) append the same body but state a wrong length by hand;
    // using this value there would remove the very error they are refused for.
    const std::string sdp_length = std::to_string(crlf(sdp).size());
    // The parentheses matter: with braces the two values would be taken as a list of characters,
    // and 2048 does not fit in one. The filler appears ten times in longreq, in a display name,
    // parameter names and values, tags, a user part, the Call-ID, a header name and its value, a
    // branch and a contact, so that message is more than 20480 bytes long. It has no line break,
    // so each piece stays at 2048 bytes or more and within its own header line.
    std::string long_value(2048, 'x');
    // The delimiter lines are "--" plus the boundary that mpart01 names in its Content-Type, and
    // the last one has "--" after it as well; a boundary changed in one place must be changed in
    // both. Its length is worked out inside that entry from the converted text, so the parts can
    // be edited without counting bytes. Every LF here becomes CR LF, those inside the parts
    // included, although the parts are labelled binary.
    const std::string multipart = "--7a9cbec02ceef655\nContent-Type: text/plain\nContent-Transfer-Encoding: binary\n\n"
                                  "Hello\n--7a9cbec02ceef655\nContent-Type: application/pkcs7-signature; "
                                  "name=smime.p7s\nContent-Transfer-Encoding: binary\n\nMIIBUgYJKoZIhvcNAQcCoIIBQzCCAT8=\n"
                                  "--7a9cbec02ceef655--\n";
    // The section headings do not decide the verdict, the last value of each entry does: escruri,
    // baddate, regbadct, badaspec and baddn stand among the invalid ones with 0. Spacing and
    // numbers in the texts are the test itself, so do not tidy them. One space after the code and
    // no reason is sound in noreason, while two spaces after the version in trws give 400. The
    // status 4294967301 in bigcode is 2^32 + 5, which a 32-bit value would wrap to 5, and the CSeq
    // 36893488147419103232 in scalar02 is 2^65, which wraps to 0 in 64 bits.
    std::vector<message> all = {
        // ---- valid messages ----
        {"wsinv",
         "INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\n"
         "TO :\n sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\n"
         "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\n  ;\n  tag = 98asjd8\n"
         "MaX-fOrWaRdS: 0068\n"
         "Call-ID: wsinv.ndaksdj@192.0.2.1\n"
         "Content-Length   : 150\n"
         "cseq: 0009\n  INVITE\n"
         "Via  : SIP  /   2.0\n /UDP\n    192.0.2.2;branch=390skdjuw\n"
         "s :\n"
         "NewFangledHeader:   newfangled value\n continued newfangled value\n"
         "UnknownHeaderWithUnusualValue: ;;,,;;,;\n"
         "Content-Type: application/sdp\n"
         "Route:\n <sip:services.example.com;lr;unknownwith=value;unknown-no-value>\n"
         "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\n  branch  =   z9hG4bK9ikj8  ,\n"
         " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\n z9hG4bK30239\n"
         "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\n      newvalue ;\n"
         "  secondparam ; q = 0.33\n\n"
         "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.3\ns=-\nc=IN IP4 192.0.2.4\nt=0 0\n"
         "m=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n",
         0},
        {"intmeth",
         "!interesting-Method0123456789_*+`.%indeed'~ sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)@example.com SIP/2.0\n"
         "Via: SIP/2.0/TCP host1.example.com;branch=z9hG4bK-.!%66*_+`'~\n"
         "To: \"BEL:\\\x07 NUL:\\\x01 DEL:\\\x7f\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>\n"
         "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;fromParam''~+*_!.-%=\"\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD1\x8E\xD1\x89\xD0\xB8\xD0\xB9\";tag=_token~1'+`*%!-.\n"
         "Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{\n"
         "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\n"
         "Max-Forwards: 255\n"
         "extensionHeader-!.%*+_`'~:\xEF\xBB\xBF\xE5\xA4\xA7\xE5\x81\x9C\xE9\x9B\xBB\n"
         "Content-Length: 0\n\n",
         0},
        {"esc01",
         "INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0\n"
         "To: sip:%75se%72@example.com\n"
         "From: <sip:I%20have%20spaces@example.net>;tag=938\n"
         "Max-Forwards: 87\n"
         "i: esc01.239409asdfakjkn23onasd0-3234\n"
         "CSeq: 234234 INVITE\n"
         "Via: SIP/2.0/UDP host5.example.net;branch=z9hG4bKkdjuw\n"
         "C: application/sdp\n"
         "Contact:\n  <sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31>\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         0},
        {"escnull",
         "REGISTER sip:example.com SIP/2.0\n"
         "To: sip:null-%00-null@example.com\n"
         "From: sip:null-%00-null@example.com;tag=839923423\n"
         "Max-Forwards: 70\n"
         "Call-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd\n"
         "CSeq: 14398234 REGISTER\n"
         "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bKkdjuw\n"
         "Contact: <sip:%00@host5.example.com>\n"
         "Contact: <sip:%00%00@host5.example.com>\n"
         "L:0\n\n",
         0},
        {"esc02",
         "RE%47IST%45R sip:registrar.example.com SIP/2.0\n"
         "To: \"%Z%45\" <sip:resource@example.com>\n"
         "From: \"%Z%45\" <sip:resource@example.com>;tag=f232jadfj23\n"
         "Call-ID: esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf\n"
         "Via: SIP/2.0/TCP host.example.com;branch=z9hG4bK209%fzsnel234\n"
         "CSeq: 29344 RE%47IST%45R\n"
         "Max-Forwards: 70\n"
         "Contact: <sip:alias1@host1.example.com>\n"
         "C%6Fntact: <sip:alias2@host2.example.com>\n"
         "Contact: <sip:alias3@host3.example.com>\n"
         "l: 0\n\n",
         0},
        {"lwsdisp",
         "OPTIONS sip:user@example.com SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: caller<sip:caller@example.com>;tag=323\n"
         "Max-Forwards: 70\n"
         "Call-ID: lwsdisp.1234abcd@funky.example.com\n"
         "CSeq: 60 OPTIONS\n"
         "Via: SIP/2.0/UDP funky.example.com;branch=z9hG4bKkdjuw\n"
         "l: 0\n\n",
         0},
        {"longreq",
         "INVITE sip:user@example.com SIP/2.0\n"
         "To: \"I have a user name of " + long_value + " proportion\" <sip:user@example.com:6000;unknownparam1=very" +
             long_value + "longvalue;longparam" + long_value + "name=shortvalue>;tag=" + long_value + "\n"
         "From: sip:" + long_value + "@example.com;tag=12982982\n"
         "Call-ID: longreq.one" + long_value + "@example.com\n"
         "CSeq: 3882340 INVITE\n"
         "Unknown-" + long_value + "-Header: unknown-" + long_value + "-value\n"
         "Via: SIP/2.0/TCP sip33.example.com\n"
         "v: SIP/2.0/TCP sip32.example.com\n"
         "V: SIP/2.0/TCP sip31.example.com;branch=z9hG4bK" + long_value + "\n"
         "Max-Forwards: 70\n"
         "Contact: <sip:amazinglylongcallername" + long_value + "@host5.example.net>\n"
         "Content-Type: application/sdp\n"
         "l: " + sdp_length + "\n\n" + sdp,
         0},
        {"dblreq",
         "REGISTER sip:example.com SIP/2.0\n"
         "To: sip:j.user@example.com\n"
         "From: sip:j.user@example.com;tag=43251j3j324\n"
         "Max-Forwards: 8\n"
         "I: dblreq.0ha0isndaksdj99sdfafnl3lk233412\n"
         "Contact: sip:j.user@host.example.com\n"
         "CSeq: 8 REGISTER\n"
         "Via: SIP/2.0/UDP 192.0.2.125;branch=z9hG4bKkdjuw23492\n"
         "Content-Length: 0\n\n"
         "INVITE sip:joe@example.com SIP/2.0\n"
         "t: sip:joe@example.com\n"
         "From: sip:caller@example.net;tag=141334\n"
         "Max-Forwards: 8\n"
         "Call-ID: dblreq.0ha0isnda977644900765@192.0.2.15\n"
         "CSeq: 8 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.15;branch=z9hG4bKkdjuw380234\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         0},
        {"semiuri",
         "OPTIONS sip:user;par=u%40example.net@example.com SIP/2.0\n"
         "To: sip:j_user@example.com\n"
         "From: sip:caller@example.org;tag=33242\n"
         "Max-Forwards: 3\n"
         "Call-ID: semiuri.0ha0isndaksdj\n"
         "CSeq: 8 OPTIONS\n"
         "Accept: application/sdp, application/pkcs7-mime,\n        multipart/mixed, multipart/signed,\n"
         "        message/sip, message/sipfrag\n"
         "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKkdjuw\n"
         "l: 0\n\n",
         0},
        {"transports",
         "OPTIONS sip:user@example.com SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: <sip:caller@example.com>;tag=323\n"
         "Max-Forwards: 70\n"
         "Call-ID:  transports.kijh4akdnaqjkwendsasfdj\n"
         "Accept: application/sdp\n"
         "CSeq: 60 OPTIONS\n"
         "Via: SIP/2.0/UDP t1.example.com;branch=z9hG4bKkdjuw\n"
         "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf\n"
         "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj\n"
         "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en\n"
         "Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee\n"
         "l: 0\n\n",
         0},
        {"mpart01",
         "MESSAGE sip:kumiko@example.org SIP/2.0\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-d87543-4dade06d0bdb11ee-1--d87543-;rport\n"
         "Max-Forwards: 70\n"
         "Route: <sip:127.0.0.1:5080>\n"
         "Identity: r5mwreLuyDRYBi/0TiPwEsY3rEVsk/G2WxhgTV1PF7hHuLIK0YWVKZhKv9Mj8UeXqkMVbnVq37CD+813gvYjcBUaZngQmXc9WNZSDNGCzA+fWl9MEUHWIZo1CeJebdY/XlgKeTa0Olvq0rt70Q5jiSfbqMJmQFteeivUhkMWYUA=\n"
         "Contact: <sip:fluffy@127.0.0.1:5070>\n"
         "To: <sip:kumiko@example.org>\n"
         "From: <sip:fluffy@example.com>;tag=2fb0dcc9\n"
         "Call-ID: 3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..\n"
         "CSeq: 1 MESSAGE\n"
         "Content-Transfer-Encoding: binary\n"
         "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\n"
         "Date: Sat, 15 Oct 2005 04:44:56 GMT\n"
         "User-Agent: SIPimp.org/0.2.5 (curses)\n"
         "Content-Length: " + std::to_string(crlf(multipart).size()) + "\n\n" + multipart,
         0},
        {"unreason",
         "SIP/2.0 200 = 2**3 * 5**2 \xD0\xBD\xD0\xBE \xD1\x81\xD1\x82\xD0\xBE \xD0\xB4\xD0\xB5\xD0\xB2\xD1\x8F\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE \xD0\xB4\xD0\xB5\xD0\xB2\xD1\x8F\xD1\x82\xD1\x8C - \xD0\xBF\xD1\x80\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\xD0\xB5\n"
         "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923\n"
         "Call-ID: unreason.1234ksdfak3j2erwedfsASdf\n"
         "CSeq: 35 INVITE\n"
         "From: sip:user@example.com;tag=11141343\n"
         "To: sip:user@example.edu;tag=2229\n"
         "Content-Length: " + sdp_length + "\n"
         "Content-Type: application/sdp\n"
         "Contact: <sip:user@host198.example.com>\n\n" + sdp,
         0},
        {"noreason",
         "SIP/2.0 100 \n"
         "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe\n"
         "Call-ID: noreason.asndj203insdf99223ndf\n"
         "CSeq: 35 INVITE\n"
         "From: <sip:user@example.com>;tag=39ansfi3\n"
         "To: <sip:user@example.edu>;tag=902jndnke3\n"
         "Content-Length: 0\n"
         "Contact: <sip:user@host105.example.com>\n\n",
         0},

        // ---- invalid messages ----
        {"badinv01",
         "INVITE sip:user@example.com SIP/2.0\n"
         "To: sip:j.user@example.com\n"
         "From: sip:caller@example.net;;tag=134161461246\n"
         "Max-Forwards: 7\n"
         "Call-ID: badinv01.0ha0isndaksdjasdf3234nas\n"
         "CSeq: 8 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.15;;,;,,\n"
         "Contact: \"Joe\" <sip:joe@example.org>;;;;\n"
         "Content-Length: " + sdp_length + "\n"
         "Content-Type: application/sdp\n\n" + sdp,
         400},
        {"clerr",
         "INVITE sip:user@example.com SIP/2.0\n"
         "Max-Forwards: 80\n"
         "To: sip:j.user@example.com\n"
         "From: sip:caller@example.net;tag=93942939o2\n"
         "Contact: <sip:caller@hungry.example.net>\n"
         "Call-ID: clerr.0ha0isndaksdjweiafasdk3\n"
         "CSeq: 8 INVITE\n"
         "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bK-39234-23523\n"
         "Content-Type: application/sdp\n"
         "Content-Length: 9999\n\n" + sdp,
         400},
        {"ncl",
         "INVITE sip:user@example.com SIP/2.0\n"
         "Max-Forwards: 254\n"
         "To: sip:j.user@example.com\n"
         "From: sip:caller@example.net;tag=32394234\n"
         "Call-ID: ncl.0ha0isndaksdj2193423r542w35\n"
         "CSeq: 0 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.53;branch=z9hG4bKkdjuw\n"
         "Contact: <sip:caller@example53.example.net>\n"
         "Content-Type: application/sdp\n"
         "Content-Length: -999\n\n" + sdp,
         400},
        {"scalar02",
         "REGISTER sip:example.com SIP/2.0\n"
         "Via: SIP/2.0/TCP host129.example.com;branch=z9hG4bK342sdfoi3\n"
         "To: <sip:user@example.com>\n"
         "From: <sip:user@example.com>;tag=239232jh3\n"
         "CSeq: 36893488147419103232 REGISTER\n"
         "Call-ID: scalar02.23o0pd9vanlq3wnrlnewofjas9ui32\n"
         "Max-Forwards: 300\n"
         "Expires: 1000000000000000000000000000000000000000000000000000000000000000000000000000000000000\n"
         "Contact: <sip:user@host129.example.com>\n  ;expires=280297596632815\n"
         "Content-Length: 0\n\n",
         400},
        {"scalarlg",
         "SIP/2.0 503 Service Unavailable\n"
         "Via: SIP/2.0/TCP host129.example.com;branch=z9hG4bKzzxdiwo34sw;received=192.0.2.129\n"
         "To: <sip:user@example.com>\n"
         "From: <sip:other@example.net>;tag=2easdjfejw\n"
         "CSeq: 9292394834772304023312 OPTIONS\n"
         "Call-ID: scalarlg.noase0of0234hn2qofoaf0232aewf2394r\n"
         "Retry-After: 949302838503028349304023988\n"
         "Warning: 1812 overture \"In Progress\"\n"
         "Content-Length: 0\n\n",
         400},
        {"quotbal",
         "INVITE sip:user@example.com SIP/2.0\n"
         "To: \"Mr. J. User <sip:j.user@example.com>\n"
         "From: sip:caller@example.net;tag=93334\n"
         "Max-Forwards: 10\n"
         "Call-ID: quotbal.aksdj\n"
         "Contact: <sip:caller@host59.example.net>\n"
         "CSeq: 8 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.59:5050;branch=z9hG4bKkdjuw39234\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         400},
        {"ltgtruri",
         "INVITE <sip:user@example.com> SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.net;tag=39291\n"
         "Max-Forwards: 23\n"
         "Call-ID: ltgtruri.1@192.0.2.5\n"
         "CSeq: 1 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.5\n"
         "Contact: <sip:caller@host5.example.net>\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         400},
        {"lwsruri",
         "INVITE sip:user@example.com; lr SIP/2.0\n"
         "To: sip:user@example.com;tag=3xfe-9921883-z9f\n"
         "From: sip:caller@example.net;tag=231413434\n"
         "Max-Forwards: 5\n"
         "Call-ID: lwsruri.asdfasdoeoi2323-asdfwrn23-asd834rk423\n"
         "CSeq: 2130706432 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKkdjuw2395\n"
         "Contact: <sip:caller@host1.example.net>\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         400},
        {"lwsstart",
         "INVITE  sip:user@example.com  SIP/2.0\n"
         "Max-Forwards: 8\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.net;tag=8814\n"
         "Call-ID: lwsstart.dfknq234oi243099adsdfnawe3@example.com\n"
         "CSeq: 1893884 INVITE\n"
         "Via: SIP/2.0/UDP host1.example.com;branch=z9hG4bKkdjuw3923\n"
         "Contact: <sip:caller@host1.example.net>\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         400},
        {"trws",
         "OPTIONS sip:remote-target@example.com SIP/2.0  \n"
         "Via: SIP/2.0/TCP host1.example.com;branch=z9hG4bK299342093\n"
         "To: <sip:remote-target@example.com>\n"
         "From: <sip:local-resource@example.com>;tag=329429089\n"
         "Call-ID: trws.oicu34958239neffasdhr2345r\n"
         "Accept: application/sdp\n"
         "CSeq: 238923 OPTIONS\n"
         "Max-Forwards: 70\n"
         "Content-Length: 0\n\n",
         400},
        {"escruri",
         "INVITE sip:user@example.com?Route=%3Csip:example.com%3E SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.net;tag=341518\n"
         "Max-Forwards: 7\n"
         "Contact: <sip:caller@host39923.example.net>\n"
         "Call-ID: escruri.23940-asdfhj-aje3br-234q098w-fawerh2q-h4n5\n"
         "CSeq: 39291 INVITE\n"
         "Via: SIP/2.0/UDP host-of-the-hour.example.com;branch=z9hG4bKkdjuw\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         0},
        {"baddate",
         "INVITE sip:user@example.com SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.net;tag=2234923\n"
         "Max-Forwards: 70\n"
         "Call-ID: baddate.239423mnsadf3j23lj42--sedfnm234\n"
         "CSeq: 1392934 INVITE\n"
         "Via: SIP/2.0/UDP host.example.com;branch=z9hG4bKkdjuw\n"
         "Date: Fri, 01 Jan 2010 16:00:00 EST\n"
         "Contact: <sip:caller@host5.example.net>\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         0},
        {"regbadct",
         "REGISTER sip:example.com SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:user@example.com;tag=998332\n"
         "Max-Forwards: 70\n"
         "Call-ID: regbadct.k345asrl3fdbv@10.0.0.1\n"
         "CSeq: 1 REGISTER\n"
         "Via: SIP/2.0/UDP 135.180.130.133:5060;branch=z9hG4bKkdjuw\n"
         "Contact: sip:user@example.com?Route=%3Csip:sip.example.com%3E\n"
         "l: 0\n\n",
         0},
        {"badaspec",
         "OPTIONS sip:user@example.org SIP/2.0\n"
         "Via: SIP/2.0/UDP host4.example.com:5060;branch=z9hG4bKkdju43234\n"
         "Max-Forwards: 70\n"
         "From: \"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=433423\n"
         "To: \"Watson, Thomas\" < sip:t.watson@example.org >\n"
         "Call-ID: badaspec.sdf0234n2nds0a099u23h3hnnw009cdkne3\n"
         "Accept: application/sdp\n"
         "CSeq: 3923239 OPTIONS\n"
         "l: 0\n\n",
         0},
        {"baddn",
         "OPTIONS sip:t.watson@example.org SIP/2.0\n"
         "Via:     SIP/2.0/UDP c.example.com:5060;branch=z9hG4bKkdjuw\n"
         "Max-Forwards:      70\n"
         "From:    Bell, Alexander <sip:a.g.bell@example.com>;tag=43\n"
         "To:      Watson, Thomas <sip:t.watson@example.org>\n"
         "Call-ID: baddn.31415@c.example.com\n"
         "Accept: application/sdp\n"
         "CSeq:    3923239 OPTIONS\n"
         "l: 0\n\n",
         0},
        {"badvers",
         "OPTIONS sip:t.watson@example.org SIP/7.0\n"
         "Via:     SIP/7.0/UDP c.example.com;branch=z9hG4bKkdjuw\n"
         "Max-Forwards:     70\n"
         "From:    A. Bell <sip:a.g.bell@example.com>;tag=qweoiqpe\n"
         "To:      T. Watson <sip:t.watson@example.org>\n"
         "Call-ID: badvers.31417@c.example.com\n"
         "CSeq:    1 OPTIONS\n"
         "l: 0\n\n",
         505},
        {"mismatch01",
         "OPTIONS sip:user@example.com SIP/2.0\n"
         "To: sip:j.user@example.com\n"
         "From: sip:caller@example.net;tag=34525\n"
         "Max-Forwards: 6\n"
         "Call-ID: mismatch01.dj0234sxdfl3\n"
         "CSeq: 8 INVITE\n"
         "Via: SIP/2.0/UDP host.example.com;branch=z9hG4bKkdjuw\n"
         "l: 0\n\n",
         400},
        {"mismatch02",
         "NEWMETHOD sip:user@example.com SIP/2.0\n"
         "To: sip:j.user@example.com\n"
         "From: sip:caller@example.net;tag=34525\n"
         "Max-Forwards: 6\n"
         "Call-ID: mismatch02.dj0234sxdfl3\n"
         "CSeq: 8 INVITE\n"
         "Contact: <sip:caller@host.example.net>\n"
         "Via: SIP/2.0/UDP host.example.net;branch=z9hG4bKkdjuw\n"
         "Content-Type: application/sdp\n"
         "l: " + sdp_length + "\n\n" + sdp,
         400},
        {"bigcode",
         "SIP/2.0 4294967301 better not break the receiver\n"
         "Via: SIP/2.0/UDP 192.0.2.105;branch=z9hG4bK2398ndaoe\n"
         "Call-ID: bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i\n"
         "CSeq: 353494 INVITE\n"
         "From: <sip:user@example.com>;tag=39ansfi3\n"
         "To: <sip:user@example.edu>;tag=902jndnke3\n"
         "Content-Length: 0\n"
         "Contact: <sip:user@host105.example.com>\n\n",
         400},

        // ---- transaction layer ----
        {"badbranch",
         "OPTIONS sip:user@example.com SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.org;tag=33242\n"
         "Max-Forwards: 3\n"
         "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK\n"
         "Accept: application/sdp\n"
         "Call-ID: badbranch.sadonfo23i420jv0as0derf3j3n\n"
         "CSeq: 8 OPTIONS\n"
         "l: 0\n\n",
         0},

        // ---- application layer ----
        {"insuf",
         "INVITE sip:user@example.com SIP/2.0\n"
         "CSeq: 193942 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.95;branch=z9hG4bKkdj.insuf\n"
         "Content-Type: application/sdp\n"
         "l: " + sdp_length + "\n\n" + sdp,
         0},
        {"unkscm",
         "OPTIONS nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.net;tag=384\n"
         "Max-Forwards: 3\n"
         "Call-ID: unkscm.nasdfasser0q239nwsdfasdkl34\n"
         "CSeq: 3923423 OPTIONS\n"
         "Via: SIP/2.0/TCP host9.example.com;branch=z9hG4bKkdjuw39234\n"
         "Content-Length: 0\n\n",
         416},
        {"novelsc",
         "OPTIONS soap.beep://192.0.2.103:3002 SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.net;tag=384\n"
         "Max-Forwards: 3\n"
         "Call-ID: novelsc.asdfasser0q239nwsdfasdkl34\n"
         "CSeq: 3923423 OPTIONS\n"
         "Via: SIP/2.0/TCP host9.example.com;branch=z9hG4bKkdjuw39234\n"
         "Content-Length: 0\n\n",
         416},
        {"unksm2",
         "REGISTER sip:example.com SIP/2.0\n"
         "To: isbn:2983792873\n"
         "From: <http://www.example.com>;tag=3234233\n"
         "Call-ID: unksm2.daksdj@hyphenated-host.example.com\n"
         "CSeq: 234902 REGISTER\n"
         "Max-Forwards: 70\n"
         "Via: SIP/2.0/UDP 192.0.2.21:5060;branch=z9hG4bKkdjuw\n"
         "Contact: <name:John_Smith>\n"
         "l: 0\n\n",
         0},
        {"bext01",
         "OPTIONS sip:user@example.com SIP/2.0\n"
         "To: sip:j_user@example.com\n"
         "From: sip:caller@example.net;tag=242etr\n"
         "Max-Forwards: 6\n"
         "Call-ID: bext01.0ha0isndaksdj\n"
         "Require: nothingSupportsThis, nothingSupportsThisEither\n"
         "Proxy-Require: noProxiesSupportThis, norDoAnyProxiesSupportThis\n"
         "CSeq: 8 OPTIONS\n"
         "Via: SIP/2.0/TLS fold-and-staple.example.com;branch=z9hG4bKkdjuw\n"
         "Content-Length: 0\n\n",
         420},
        {"invut",
         "INVITE sip:user@example.com SIP/2.0\n"
         "Contact: <sip:caller@host5.example.net>\n"
         "To: sip:j.user@example.com\n"
         "From: sip:caller@example.net;tag=8392034\n"
         "Max-Forwards: 70\n"
         "Call-ID: invut.0ha0isndaksdjadsfij34n23d\n"
         "CSeq: 235448 INVITE\n"
         "Via: SIP/2.0/UDP somehost.example.com;branch=z9hG4bKkdjuw\n"
         "Content-Type: application/unknownformat\n"
         "Content-Length: 40\n\n"
         "<audio>\n <pcmu port=\"443\"/>\n</audio>\n",
         0},
        {"regaut01",
         "REGISTER sip:example.com SIP/2.0\n"
         "To: sip:j.user@example.com\n"
         "From: sip:j.user@example.com;tag=87321hj23128\n"
         "Max-Forwards: 8\n"
         "Call-ID: regaut01.0ha0isndaksdj\n"
         "CSeq: 9338 REGISTER\n"
         "Via: SIP/2.0/TCP 192.0.2.253;branch=z9hG4bKkdjuw\n"
         "Authorization: NoOneKnowsThisScheme opaque-data=here\n"
         "Content-Length:0\n\n",
         0},
        {"multi01",
         "INVITE sip:user@company.com SIP/2.0\n"
         "Contact: <sip:caller@host25.example.net>\n"
         "Via: SIP/2.0/UDP 192.0.2.25;branch=z9hG4bKkdjuw\n"
         "Max-Forwards: 70\n"
         "CSeq: 5 INVITE\n"
         "Call-ID: multi01.98asdh@192.0.2.1\n"
         "CSeq: 59 INVITE\n"
         "Call-ID: multi01.98asdh@192.0.2.2\n"
         "From: sip:caller@example.com;tag=3413415\n"
         "To: sip:user@example.com\n"
         "To: sip:other@example.net\n"
         "From: sip:caller@example.net;tag=2923420123\n"
         "Content-Type: application/sdp\n"
         "l: " + sdp_length + "\n"
         "Contact: <sip:caller@host36.example.net>\n"
         "Max-Forwards: 5\n\n" + sdp,
         400},
        {"mcl01",
         "OPTIONS sip:user@example.com SIP/2.0\n"
         "Via: SIP/2.0/UDP host5.example.net;branch=z9hG4bK293423\n"
         "To: sip:user@example.com\n"
         "From: sip:other@example.net;tag=3923942\n"
         "Call-ID: mcl01.fhn2323orihawfdoa3o4r52o3irsdf\n"
         "CSeq: 15932 OPTIONS\n"
         "Content-Length: 13\n"
         "Max-Forwards: 60\n"
         "Content-Length: 5\n"
         "Content-Type: text/plain\n\n"
         "There's no way to know how many octets are supposed to be here.\n",
         400},
        {"bcast",
         "SIP/2.0 200 OK\n"
         "Via: SIP/2.0/UDP 192.0.2.198;branch=z9hG4bK1324923\n"
         "Via: SIP/2.0/UDP 255.255.255.255;branch=z9hG4bK1saber23\n"
         "Call-ID: bcast.0384840201234ksdfak3j2erwedfsASdf\n"
         "CSeq: 35 INVITE\n"
         "From: sip:user@example.com;tag=11141343\n"
         "To: sip:user@example.edu;tag=2229\n"
         "Content-Length: " + sdp_length + "\n"
         "Content-Type: application/sdp\n"
         "Contact: <sip:user@host28.example.com>\n\n" + sdp,
         0},
        {"zeromf",
         "OPTIONS sip:user@example.com SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:caller@example.net;tag=3ghsd41\n"
         "Call-ID: zeromf.jfasdlfnm2o2l43r5u0asdfas\n"
         "CSeq: 39234321 OPTIONS\n"
         "Via: SIP/2.0/UDP host1.example.com;branch=z9hG4bKkdjuw2349i\n"
         "Max-Forwards: 0\n"
         "Content-Length: 0\n\n",
         0},
        {"cparam01",
         "REGISTER sip:example.com SIP/2.0\n"
         "Via: SIP/2.0/UDP saturn.example.com:5060;branch=z9hG4bKkdjuw\n"
         "Max-Forwards: 70\n"
         "From: sip:watson@example.com;tag=DkfVgjkrtMwaerKKpe\n"
         "To: sip:watson@example.com\n"
         "Call-ID: cparam01.70710@saturn.example.com\n"
         "CSeq: 2 REGISTER\n"
         "Contact: sip:+19725552222@gw1.example.net;unknownparam\n"
         "l: 0\n\n",
         0},
        {"cparam02",
         "REGISTER sip:example.com SIP/2.0\n"
         "Via: SIP/2.0/UDP saturn.example.com:5060;branch=z9hG4bKkdjuw\n"
         "Max-Forwards: 70\n"
         "From: sip:watson@example.com;tag=838293\n"
         "To: sip:watson@example.com\n"
         "Call-ID: cparam02.70710@saturn.example.com\n"
         "CSeq: 3 REGISTER\n"
         "Contact: <sip:+19725552222@gw1.example.net;unknownparam>\n"
         "l: 0\n\n",
         0},
        {"regescrt",
         "REGISTER sip:example.com SIP/2.0\n"
         "To: sip:user@example.com\n"
         "From: sip:user@example.com;tag=8\n"
         "Max-Forwards: 70\n"
         "Call-ID: regescrt.k345asrl3fdbv@192.0.2.1\n"
         "CSeq: 14398234 REGISTER\n"
         "Via: SIP/2.0/UDP host5.example.com;branch=z9hG4bKkdjuw\n"
         "M: <sip:user@example.com?Route=%3Csip:sip.example.com%3E>\n"
         "L:0\n\n",
         0},
        {"sdp01",
         "INVITE sip:user@example.com SIP/2.0\n"
         "To: sip:j_user@example.com\n"
         "Contact: <sip:caller@host15.example.net>\n"
         "From: sip:caller@example.net;tag=234\n"
         "Max-Forwards: 5\n"
         "Call-ID: sdp01.ndaksdj9342dasdd\n"
         "Accept: text/nobodyKnowsThis\n"
         "CSeq: 8 INVITE\n"
         "Via: SIP/2.0/UDP 192.0.2.15;branch=z9hG4bKkdjuw\n"
         "Content-Length: " + sdp_length + "\n"
         "Content-Type: application/sdp\n\n" + sdp,
         0},

        // ---- backward compatibility ----
        {"inv2543",
         "INVITE sip:UserB@example.com SIP/2.0\n"
         "Via: SIP/2.0/UDP iftgw.example.com\n"
         "From: <sip:+13035551111@ift.client.example.net;user=phone>\n"
         "Record-Route: <sip:UserB@example.com;maddr=ss1.example.com>\n"
         "To: sip:+16505552222@ss1.example.net;user=phone\n"
         "Call-ID: inv2543.1717@ift.client.example.com\n"
         "CSeq: 56 INVITE\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " + sdp_length + "\n\n" + sdp,
         0},
    };
    // Taken by reference, as a copy would be converted and thrown away, leaving bare LF in the
    // list. This is the only conversion the joined messages get; the earlier calls on the bodies
    // just measured them. Headers and body are converted together, so the body comes out with the
    // bytes that were counted: in esc01 the header says 150 and 150 bytes follow the empty line.
    // The hand-written lengths rely on it too: the body of invut is 37 characters with 3 line
    // breaks, which gives its 40. In dblreq both requests stay in one text, the second starting
    // right after the empty line of the first.
    for (message& m : all)
        m.text = crlf(m.text);
    // The local vector is moved out or built in place, so the large texts are not copied again
    // here, and the caller gets the converted entries in table order.
    return all;
}

} // namespace torture
