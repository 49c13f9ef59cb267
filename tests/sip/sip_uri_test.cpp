/*
 * Tests sip_uri by cutting text into parts, writing changed parts back, comparing two addresses,
 * and copying, moving and taking them. The larger tests run tables of rows in a loop. Two flags
 * run through the checks: text starts out as needing a parse, reading the parts ends that, and a
 * setter marks the text for rebuilding until to_string writes it. The order of calls inside a test
 * matters for that reason, since an early read or write decides which state the later checks see.
 */
#include "sip/sip_uri.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_utils.h"

namespace sip_uri_test_cpp {

using namespace pbx;

namespace {

// Copies by length and not up to a terminator, so a decoded zero byte stays visible to the
// comparisons below.
std::string str(const shared_string& s) { return std::string(view_of(s)); }
shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// "name=value;name=value" of a list.
std::string pairs(const sip_parameter_list& list)
{
    // The separator depends on whether anything has been written yet, so the first pair gets none.
    // A parameter without a value still gets its equals sign: ";lr" is listed as "lr=".
    std::string out;
    for (const sip_parameter& p : list)
        out += (out.empty() ? "" : ";") + str(p.name) + "=" + str(p.value);
    return out;
}

TEST(sip_uri, splits_into_parts)
{
    struct case_ {
        std::string text;
        const char *scheme, *user, *password, *host, *port, *parameters, *headers, *number;
    };
    // The text is cut at its delimiters first and decoded afterwards. In "sip:a%4@h" the "@" ends
    // the user, then "%4" lacks its second digit, which counts as 0, and becomes 0x40, again "@".
    // In ";a=1;;=x;b" the empty and the nameless entries vanish, leaving a and b. A value starts
    // behind the first equals sign, so "d=e=f" gives d the value "e=f".
    const case_ cases[] = {
        {"sip:alice@host1:5070;transport=tcp?subject=hi", "sip", "alice", "", "host1", "5070", "transport=tcp",
         "subject=hi", "alice"},
        {" sip:bob@host \r\n", "sip", "bob", "", "host", "", "", "", "bob"},
        {"sip:[2001:db8::1]:5060;lr", "sip", "", "", "[2001:db8::1]", "5060", "lr=", "", ""},
        {"[2001:db8::1]", "", "", "", "[2001:db8::1]", "", "", "", ""},
        // A letter run that ends at a digit, or a number behind the colon:
        // a host and a port.
        {"host1:5060", "", "", "", "host1", "5060", "", "", ""},
        {"localhost:5060", "", "", "", "localhost", "5060", "", "", ""},
        {"localhost:5060;transport=tcp", "", "", "", "localhost", "5060", "transport=tcp", "", ""},
        {"sip:host1", "sip", "", "", "host1", "", "", "", ""},
        {"foo:bar", "foo", "", "", "bar", "", "", "", ""},
        // tel URIs: the number is the host, also for a short local number.
        {"tel:+123456;phone-context=+49", "tel", "", "", "+123456", "", "phone-context=+49", "", "+123456"},
        {"tel:555", "tel", "", "", "555", "", "", "", "555"},
        {"tel:911;phone-context=example.com", "tel", "", "", "911", "", "phone-context=example.com", "", "911"},
        {"TEL:911", "TEL", "", "", "911", "", "", "", ""},
        {"sips:5060", "sips", "", "", "5060", "", "", "", ""},
        // Userinfo, escapes and passwords.
        {"sip:al%69ce@h", "sip", "alice", "", "h", "", "", "", "alice"},
        {"sip:u:pw@h", "sip", "u", "pw", "h", "", "", "", "u"},
        {"sip:u:@h", "sip", "u", "", "h", "", "", "", "u"},
        {"sip:%3a:p%3A@h", "sip", ":", "p:", "h", "", "", "", ":"},
        {"sip:a%4@h", "sip", "a@", "", "h", "", "", "", "a@"},
        {"sip:Al@H%41st:5060", "sip", "Al", "", "HAst", "5060", "", "", "Al"},
        {"sips:+4930123;user=phone@gw", "sips", "+4930123;user=phone", "", "gw", "", "", "", "+4930123;user=phone"},
        // Parameters and headers.
        {"sip:h?a&b=c", "sip", "", "", "h", "", "", "a=;b=c", ""},
        {"sip:h;a=1;;=x;b?c=%41&&d=e=f", "sip", "", "", "h", "", "a=1;b=", "c=A;d=e=f", ""},
        {"sip:a@h;p%3d=v%20w", "sip", "a", "", "h", "", "p==v w", "", "a"},
        // A port that stops at a non-digit; what follows is ignored.
        {"sip:a@h:12x;p", "sip", "a", "", "h", "12", "", "", "a"},
        {"sip:a@h:", "sip", "a", "", "h", "", "", "", "a"},
        {"", "", "", "", "", "", "", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        const sip_uri u = sip_uri::from_text(ss(c.text));
        // Read in place before the parts are cut, and after.
        EXPECT_EQ(std::string(u.scheme_view()), c.scheme);
        EXPECT_EQ(std::string(u.user_view()), c.user);
        EXPECT_EQ(std::string(u.host_view()), c.host);
        // Asking for a part as a string cuts the text, although u is const. The view checks that
        // follow must then agree with those made before the cut.
        EXPECT_EQ(str(u.scheme()), c.scheme);
        EXPECT_EQ(std::string(u.scheme_view()), c.scheme);
        EXPECT_EQ(std::string(u.user_view()), c.user);
        EXPECT_EQ(std::string(u.host_view()), c.host);
        EXPECT_EQ(str(u.user()), c.user);
        EXPECT_EQ(str(u.password()), c.password);
        EXPECT_EQ(str(u.host()), c.host);
        EXPECT_EQ(str(u.port()), c.port);
        EXPECT_EQ(pairs(u.parameters()), c.parameters);
        EXPECT_EQ(pairs(u.headers()), c.headers);
        // The number is the user if there is one, otherwise the host of a tel URI. The scheme is
        // matched with its case here: "tel:911" yields 911, while "TEL:911" yields nothing.
        EXPECT_EQ(str(u.number()), c.number);
    }
}

TEST(sip_uri, parts_keep_the_bytes_they_decode_to)
{
    // "%00" is a NUL inside the user; "%" at the end and non-hex digits
    // count as 0.
    const sip_uri u = sip_uri::from_text("sip:a%00b@h;p=%zz;q=%");
    // The length is given because a plain literal would end at the zero byte and compare as "a".
    EXPECT_EQ(str(u.user()), std::string("a\0b", 3));
    // Both "z" digits count as 0, so the value is one zero byte, which is not the same as an empty
    // value.
    EXPECT_EQ(str(u.get_parameter("p")), std::string(1, '\0'));
    EXPECT_EQ(str(u.get_parameter("q")), std::string(1, '\0'));
}

TEST(sip_uri, untouched_text_passes_through_byte_for_byte)
{
    const char* texts[] = {
        "SIP:Alice@HOST;Transport=TCP;lr;x=%41?Subject=Hi%20there&Priority",
        "sip:%61lice:secret@[::1]:5060;maddr=239.1.1.1",
        "sips:x@h;;;?",
        "tel:+1-212-555-0100;ext=12",
        "<sip:not-a-uri>",
        "sip:{x-pre-adr}@h",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        sip_uri u = sip_uri::from_text(text);
        // Nothing has been read yet, so the first to_string below has to work from the raw text.
        EXPECT_TRUE(u.needs_parse());
        EXPECT_EQ(str(u.to_string()), text);
        // Reading every part changes nothing either.
        (void)u.scheme(), (void)u.user(), (void)u.password(), (void)u.host(), (void)u.port();
        (void)u.get_parameter("transport"), (void)u.get_header("subject");
        // Parsing fills the parts but leaves the kept text valid. A rebuild would show up here: it
        // writes decoded parts, so "%61lice" would come out as "alice".
        EXPECT_FALSE(u.needs_parse());
        EXPECT_FALSE(u.needs_rebuild());
        // The copy is made after the parse, so it has to carry the original text along with the
        // parts.
        const sip_uri copy = u;
        EXPECT_EQ(str(copy.to_string()), text);
    }
    // Trimming is the one change, also before the first parse.
    const sip_uri padded = sip_uri::from_text(" sip:bob@host \r\n");
    EXPECT_EQ(str(padded.to_string()), "sip:bob@host");
    EXPECT_EQ(str(padded.user()), "bob");
    EXPECT_EQ(str(padded.to_string()), "sip:bob@host");
}

TEST(sip_uri, writes_changed_parts_escaped)
{
    // The change is a plain function pointer, so the lambdas in the table cannot capture anything.
    // Rows with reads_back false hold a part that the written text cannot express, so parsing that
    // text gives a different URI.
    struct case_ {
        const char* text;
        void (*change)(sip_uri&);
        std::string written;
        bool reads_back = true;
    };
    // One changed part rewrites the whole text, which is why setting a port also turns "al%69ce"
    // into "alice". The escaping differs by part: "@" and ":" are escaped in a password, while a
    // parameter value keeps ":" and brackets. A placeholder such as {x-pre-adr} passes unescaped,
    // but the braces of "{y}" become %7B and %7D. Setting "Transport" finds the existing
    // "transport" and keeps its spelling.
    const case_ cases[] = {
        {"sip:x@h", [](sip_uri& u) { u.set_user("a b"); }, "sip:a%20b@h"},
        {"sip:al%69ce@h", [](sip_uri& u) { u.set_port("5060"); }, "sip:alice@h:5060"},
        {"sip:x@h", [](sip_uri& u) { u.set_user("{x-pre-adr}x y"); }, "sip:{x-pre-adr}x%20y@h"},
        // An opening brace without its closing one, or not of a placeholder.
        {"sip:x@h", [](sip_uri& u) { u.set_user("{x-pre-adr"); }, "sip:{x-pre-adr@h"},
        {"sip:x@h", [](sip_uri& u) { u.set_user("{y}"); }, "sip:%7By%7D@h"},
        {"sip:x@h", [](sip_uri& u) { u.set_user(shared_string("\x80\xff\x01\x7f\x0a", 5)); }, "sip:%80%FF%01%7F%0A@h"},
        {"sip:x@h", [](sip_uri& u) { u.set_user(shared_string("a\0b", 3)); }, "sip:a%00b@h"},
        // The user class keeps ";", "?", "/" and "&" as they are.
        {"sip:x@h", [](sip_uri& u) { u.set_user("+49;isub=1?/&=$,"); }, "sip:+49;isub=1?/&=$,@h"},
        {"sip:x@h", [](sip_uri& u) { u.set_password("p@ss:w"); }, "sip:x:p%40ss%3Aw@h"},
        // Parts that cannot be written are lost on the way.
        {"sip:h", [](sip_uri& u) { u.set_password("lost"); }, "sip:h", false},
        {"sip:a@h", [](sip_uri& u) { u.set_parameter("maddr", "[::1]:5"); }, "sip:a@h;maddr=[::1]:5"},
        {"sip:a@h", [](sip_uri& u) { u.set_parameter("a;b", "c d=e"); }, "sip:a@h;a%3Bb=c%20d%3De"},
        {"sip:a@h?x", [](sip_uri& u) { u.set_header("to", "b&c=?:"); }, "sip:a@h?x&to=b%26c%3D?:"},
        {"sip:a@h;transport=tcp", [](sip_uri& u) { u.set_parameter("Transport", "udp"); },
         "sip:a@h;transport=udp"},
        {"sip:a@h;lr", [](sip_uri& u) { u.set_parameter("", "dropped"); }, "sip:a@h;lr"},
        // Without a host nothing behind the user part is written.
        {"sip:alice@h:5060;lr?x=y", [](sip_uri& u) { u.set_host(""); }, "sip:alice@", false},
        {"tel:+4930123;phone-context=+49", [](sip_uri& u) { u.set_host("+4930999"); },
         "tel:+4930999;phone-context=+49"},
        {"localhost:5060", [](sip_uri& u) { u.set_port("5070"); }, "localhost:5070"},
        {"tel:+1", [](sip_uri& u) { u.set_scheme("sips"); }, "sips:+1"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        sip_uri u = sip_uri::from_text(c.text);
        c.change(u);
        // This holds for the row with the empty parameter name too: the call adds nothing, yet the
        // text is still marked for rebuilding.
        EXPECT_TRUE(u.needs_rebuild());
        // A changed scheme is read from the part, not from the old text.
        EXPECT_EQ(std::string(u.scheme_view()), str(u.scheme()));
        EXPECT_EQ(std::string(u.user_view()), str(u.user()));
        EXPECT_EQ(std::string(u.host_view()), str(u.host()));
        // Writing has to come after the view checks above. It replaces the outdated text and
        // clears the mark, so the views would no longer be tested against a changed part.
        EXPECT_EQ(str(u.to_string()), c.written);
        EXPECT_FALSE(u.needs_rebuild());
        // What was written reads back to the same parts.
        EXPECT_EQ(sip_uri::from_text(u.to_string()).equals(u), c.reads_back) << c.written;
    }
}

TEST(sip_uri, made_from_parts_and_cleared)
{
    // There is no text to parse in this case, so the URI starts out waiting to be written, and the
    // space in the user is escaped on the first to_string.
    sip_uri u = sip_uri::from_parts("sip", "john doe", "example.com");
    EXPECT_FALSE(u.needs_parse());
    EXPECT_TRUE(u.needs_rebuild());
    EXPECT_EQ(str(u.to_string()), "sip:john%20doe@example.com");
    EXPECT_EQ(str(sip_uri().to_string()), "");
    // Clearing drops the parts and the text together and does not count as a change that still has
    // to be written.
    u.clear();
    EXPECT_FALSE(u.needs_rebuild());
    EXPECT_EQ(str(u.to_string()), "");
    EXPECT_TRUE(u.parameters().empty());
}

TEST(sip_uri, equals_compares_as_a_resource)
{
    struct case_ {
        const char* a;
        const char* b;
        bool equal;
    };
    // Parts are compared decoded. Hosts and parameter names ignore case, while scheme, user,
    // password and parameter values do not. A parameter found on one side is ignored, as with
    // transport, unless it is user, ttl, method or maddr. Headers must match on both sides but may
    // differ in order. A missing port does not equal 5060.
    const case_ cases[] = {
        {"sip:a@HOST", "sip:a@host", true},
        {"SIP:a@h", "sip:a@h", false},
        {"sip:a@h;transport=tcp", "sip:a@h", true},
        {"sip:a@h;user=phone", "sip:a@h", false},
        {"sip:a@h", "sip:a@h;ttl=1", false},
        {"sip:a@h;method=INVITE", "sip:a@h", false},
        {"sip:a@h;maddr=x", "sip:a@h", false},
        {"sip:a@h:5060", "sip:a@h", false},
        {"sip:%61lice@h", "sip:alice@h", true},
        {"sip:Alice@h", "sip:alice@h", false},
        {"sip:a:pw@h", "sip:a:PW@h", false},
        {"sip:a@h;transport=tcp", "sip:a@h;TRANSPORT=tcp", true},
        {"sip:a@h;transport=tcp", "sip:a@h;transport=TCP", false},
        {"sip:a@h?x=1", "sip:a@h", false},
        {"sip:a@h?x=1&y=2", "sip:a@h?y=2&x=1", true},
        {"sip:a@h?x=1", "sip:a@h?y=1", false},
        {"tel:+1234", "tel:+1234;phone-context=x", true},
        {"tel:+1234", "sip:+1234@h", false},
    };
    for (const case_& c : cases) {
        const sip_uri a = sip_uri::from_text(c.a);
        const sip_uri b = sip_uri::from_text(c.b);
        EXPECT_EQ(a.equals(b), c.equal) << c.a << " vs " << c.b;
        // Compared both ways round because a parameter may stand on either side: "ttl=1" is on the
        // right in its row, "user=phone" on the left.
        EXPECT_EQ(b.equals(a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(sip_uri, copies_moves_and_takes)
{
    sip_uri a = sip_uri::from_text("sip:a@h;x=1?y=2");
    (void)a.user();
    // The user was read first, so the lists are already filled and the copy needs its own. Both
    // objects are then read to show that neither lost anything.
    sip_uri copy = a;
    EXPECT_EQ(str(copy.get_parameter("x")), "1");
    EXPECT_EQ(str(a.get_parameter("x")), "1");

    sip_uri moved(std::move(copy));
    EXPECT_EQ(str(moved.get_header("y")), "2");
    EXPECT_TRUE(copy.parameters().empty()); // NOLINT: the lists went to moved
    EXPECT_TRUE(copy.headers().empty());   // NOLINT
    EXPECT_TRUE(copy.user().empty());      // NOLINT: the parts went too
    EXPECT_TRUE(copy.to_string().empty()); // NOLINT

    // The taker begins with parsed parts and a parameter of its own, so take has to put new values
    // over existing ones.
    sip_uri taker = sip_uri::from_text("sip:b@g;z=9");
    (void)taker.user();
    taker.take(a);
    EXPECT_EQ(str(taker.user()), "a");
    EXPECT_EQ(str(taker.get_parameter("x")), "1");
    // take empties its source as a move does, even though a is passed without std::move.
    EXPECT_TRUE(a.parameters().empty());
    EXPECT_TRUE(a.headers().empty());
}

} // namespace

} // namespace sip_uri_test_cpp
