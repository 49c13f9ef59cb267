#include "sip/name_addr.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "captured_messages.h"
#include "core/text_utils.h"

namespace name_addr_test_cpp {

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(view_of(s)); }
shared_string ss(const std::string& s) { return shared_string(s.data(), int(s.size())); }

bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string pairs(const sip_parameter_list& list)
{
    std::string out;
    for (const sip_parameter& p : list)
        out += (out.empty() ? "" : ";") + str(p.name) + "=" + str(p.value);
    return out;
}

TEST(name_addr, splits_into_parts)
{
    struct case_ {
        std::string text;
        std::string display;
        bool quoted, bracketed;
        const char *uri, *tag, *parameters;
    };
    const case_ cases[] = {
        {"\"Bob\" <sip:bob@h>;tag=1;expires=60", "Bob", true, true, "sip:bob@h", "1", "expires=60"},
        {"\"B\\\"ob\\\\\" <sip:b@h>", "B\"ob\\", true, true, "sip:b@h", "", ""},
        {"Bob Smith <sip:bob@h>", "Bob Smith", false, true, "sip:bob@h", "", ""},
        {"  <sip:a@h>  ", "", false, true, "sip:a@h", "", ""},
        {"< sip:a@h >;Tag=x", "", false, true, "sip:a@h", "x", ""},
        // addr-spec form: parameters belong to the header value.
        {"sip:bob@h;tag=1", "", false, false, "sip:bob@h", "1", ""},
        {"sip:bob@h ; lr ;x=2", "", false, false, "sip:bob@h", "", "lr=;x=2"},
        {"<sip:bob@h;lr>;x=1", "", false, true, "sip:bob@h;lr", "", "x=1"},
        {"<sip:a@h>;lr;x=1", "", false, true, "sip:a@h", "", "lr=;x=1"},
        {"<sip:a@h>;ob", "", false, true, "sip:a@h", "", "ob="},
        {"<sip:a@h>;x=1;x=2;TAG=t", "", false, true, "sip:a@h", "t", "x=1;x=2"},
        // Quoted values: separators inside, escapes resolved; an open one
        // is kept raw to the end.
        {"<sip:a@h>;p=\"a;b\\\"c\";q=1", "", false, true, "sip:a@h", "", "p=a;b\"c;q=1"},
        {"<sip:a@h>;+sip.instance=\"<urn:uuid:1>\";reg-id=1", "", false, true, "sip:a@h", "",
         "+sip.instance=<urn:uuid:1>;reg-id=1"},
        {"<sip:a@h>;p=\"open;q=1", "", false, true, "sip:a@h", "", "p=\"open;q=1"},
        // An unquoted value runs over token characters only.
        {"<sip:a@h>;received=192.0.2.1 junk;rport", "", false, true, "sip:a@h", "", "received=192.0.2.1;rport="},
        {"<sip:a@h>;p= ;q", "", false, true, "sip:a@h", "", "p=;q="},
        // Malformed: no closing bracket, no closing quote, nothing at all.
        {"<sip:a@h;tag=1", "", false, true, "sip:a@h;tag=1", "", ""},
        {"\"Bob <sip:a@h>", "Bob <sip:a@h>", true, true, "\"Bob <sip:a@h>", "", ""},
        {"\"Bo\\", std::string("Bo\0", 3), true, true, "\"Bo\\", "", ""},
        {"", "", true, false, "", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        const name_addr v = name_addr::from_text(ss(c.text));
        EXPECT_EQ(str(v.display_name()), c.display);
        EXPECT_EQ(v.display_quoted(), c.quoted);
        EXPECT_EQ(v.bracketed(), c.bracketed);
        EXPECT_EQ(str(v.uri().to_string()), c.uri);
        EXPECT_EQ(str(v.tag()), c.tag);
        EXPECT_EQ(pairs(v.parameters()), c.parameters);
        EXPECT_FALSE(v.needs_rebuild());
        // Unchanged, the value leaves as it came.
        EXPECT_EQ(str(v.text()), c.text);
    }
}

TEST(name_addr, parses_lazily_at_two_levels)
{
    name_addr v = name_addr::from_text("\"A\" <sip:a@h;lr>;tag=1");
    EXPECT_TRUE(v.needs_parse());
    EXPECT_EQ(str(v.text()), "\"A\" <sip:a@h;lr>;tag=1"); // text does not parse
    EXPECT_TRUE(v.needs_parse());
    EXPECT_EQ(str(v.tag()), "1");
    EXPECT_FALSE(v.needs_parse());
    EXPECT_TRUE(v.uri().needs_parse()); // the URI waits until it is used
    EXPECT_EQ(str(v.uri().user()), "a");
    EXPECT_FALSE(v.uri().needs_parse());
}

TEST(name_addr, writes_changed_values)
{
    struct case_ {
        const char* text;
        void (*change)(name_addr&);
        const char* written;   // text
        const char* name_addr; // to_string
    };
    const case_ cases[] = {
        {"sip:a@h", [](name_addr& v) { v.set_tag("7"); }, "sip:a@h;tag=7", "<sip:a@h>;tag=7"},
        {"sip:a@h;x=1", [](name_addr& v) { v.set_tag("7"); }, "sip:a@h;tag=7;x=1", "<sip:a@h>;tag=7;x=1"},
        {"<sip:a@h>", [](name_addr& v) { v.set_tag("7"); }, "<sip:a@h>;tag=7", "<sip:a@h>;tag=7"},
        // A URI with parameters needs the brackets to keep them its own.
        {"sip:a@h", [](name_addr& v) { v.set_uri(sip_uri::from_text("sip:b@h;lr")); }, "<sip:b@h;lr>",
         "<sip:b@h;lr>"},
        {"Bob Smith <sip:bob@h>;tag=1", [](name_addr& v) { v.set_tag("2"); }, "Bob Smith <sip:bob@h>;tag=2",
         "Bob Smith <sip:bob@h>;tag=2"},
        {"<sip:a@h>", [](name_addr& v) { v.set_display_name("Al \"The\" Pal"); }, "\"Al \\\"The\\\" Pal\" <sip:a@h>",
         "\"Al \\\"The\\\" Pal\" <sip:a@h>"},
        {"<sip:a@h>;p=\"x y\";q=\"a@b\"", [](name_addr& v) { v.set_tag("1"); }, "<sip:a@h>;tag=1;p=\"x y\";q=\"a@b\"",
         "<sip:a@h>;tag=1;p=\"x y\";q=\"a@b\""},
        {"sip:a@h;p=\"x y\"", [](name_addr& v) { v.set_tag("1"); }, "sip:a@h;tag=1;p=x y",
         "<sip:a@h>;tag=1;p=\"x y\""},
        {"<sip:a@h>;lr", [](name_addr& v) { v.set_tag("1"); }, "<sip:a@h>;tag=1;lr=", "<sip:a@h>;tag=1;lr="},
        {"<sip:x@h>", [](name_addr& v) {
             v.uri().set_user("y");
             v.mark_changed();
         },
         "<sip:y@h>", "<sip:y@h>"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.text);
        name_addr v = name_addr::from_text(c.text);
        c.change(v);
        EXPECT_TRUE(v.needs_rebuild());
        EXPECT_EQ(str(v.to_string()), c.name_addr);
        EXPECT_EQ(str(v.text()), c.written);
        EXPECT_FALSE(v.needs_rebuild());
        // The writer's form: to_string appended to what the line holds.
        name_addr w = name_addr::from_text(c.text);
        c.change(w);
        std::string line = "To: ";
        w.append_to(line);
        EXPECT_EQ(line, std::string("To: ") + c.name_addr);
    }
    // An unchanged value is split first, and written from its parts.
    for (const char* text : {"sip:a@h;tag=1", "Bob Smith <sip:bob@h>;tag=2;x=\"a b\"", "<sip:a@h>;lr", ""}) {
        std::string line = "x";
        name_addr::from_text(text).append_to(line);
        EXPECT_EQ(line, "x" + str(name_addr::from_text(text).to_string())) << text;
    }

    // Made from a URI: written on first use.
    name_addr made = name_addr::from_uri(sip_uri::from_text("sip:a@h"));
    EXPECT_TRUE(made.needs_rebuild());
    made.set_tag("7");
    EXPECT_EQ(str(made.text()), "sip:a@h;tag=7");
    EXPECT_EQ(str(made.to_string()), "<sip:a@h>;tag=7");
    made.set_display_name("Bob");
    EXPECT_EQ(str(made.text()), "\"Bob\" <sip:a@h>;tag=7");
    // set_expires and set_parameter change the parts, not the flag.
    name_addr contact = name_addr::from_uri(sip_uri::from_text("sip:c@h"));
    contact.set_expires("60");
    contact.set_expires("30");
    EXPECT_EQ(str(contact.text()), "sip:c@h;expires=30");
    EXPECT_EQ(str(name_addr().text()), "");
}

TEST(name_addr, parameters_and_the_tag)
{
    name_addr v = name_addr::from_text("<sip:a@h>;x=0");
    v.set_parameter("Tag", "9");
    EXPECT_EQ(str(v.tag()), "9");
    EXPECT_EQ(pairs(v.parameters()), "x=0");
    EXPECT_EQ(str(v.get_parameter("tag")), "");
    v.set_parameter("x", "1");
    v.set_parameter("X", "2");
    EXPECT_EQ(pairs(v.parameters()), "x=0;x=1;X=2");
    EXPECT_EQ(str(v.get_parameter("X")), "0");
    EXPECT_FALSE(v.needs_rebuild());
}

TEST(name_addr, line_breaks_never_reach_the_written_value)
{
    // A display name from an extension's name field or a peer, with a line
    // break that would start a header of its own.
    const shared_string evil("Bob\r\nX-Evil: 1\n\r\0x", 18);
    for (bool quoted : {true, false}) {
        name_addr v = name_addr::from_text(quoted ? "\"a\" <sip:a@h>" : "a <sip:a@h>");
        v.set_display_name(evil);
        const std::string written = str(v.text());
        EXPECT_EQ(written.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << written;
        EXPECT_EQ(written, quoted ? "\"Bob  X-Evil: 1   x\" <sip:a@h>" : "Bob  X-Evil: 1   x <sip:a@h>");
    }
    // Quoted parameter values likewise.
    name_addr p = name_addr::from_text("<sip:a@h>");
    p.set_parameter("x", shared_string("1\r\nVia: 2", 9));
    p.mark_changed();
    EXPECT_EQ(str(p.text()), "<sip:a@h>;x=\"1  Via: 2\"");
}

TEST(name_addr, quoting)
{
    struct case_ {
        std::string in;
        std::string quoted;
    };
    const case_ quote[] = {
        {"plain", "\"plain\""},
        {"a\"b\tc\\d", "\"a\\\"b\\\tc\\\\d\""},
        {std::string("\x01\x7f\xc3\xa9", 4), "\"\\\x01\\\x7f\\\xc3\\\xa9\""},
        {std::string("a\r\nb\0c", 6), "\"a  b c\""},
        {"", "\"\""},
    };
    for (const case_& c : quote)
        EXPECT_EQ(str(quote_string(ss(c.in))), c.quoted) << c.in;

    const case_ unquote[] = {
        {"\"abc\"", "abc"},
        {"\"a\\\"b\" rest", "a\"b"},
        {"\"a\\b\"", "a\\b"},
        {"\"open", "open"},
        {"xyz\"", "yz"},
        {"\"", ""},
        {"", ""},
    };
    for (const case_& c : unquote)
        EXPECT_EQ(str(unquote_string(ss(c.in))), c.quoted) << c.in;

    struct display_case {
        const char* name;
        bool quoted;
        const char* written;
    };
    const display_case displays[] = {
        {"Bob", true, "\"Bob\""},
        {"Bob", false, "Bob"},
        {"Bo\"b", false, "\"Bo\\\"b\""},
        {"Bo\\b", false, "\"Bo\\\\b\""},
        {"", true, "\"\""},
    };
    for (const display_case& d : displays)
        EXPECT_EQ(str(name_addr::quote_display_name(d.name, d.quoted)), d.written) << d.name;
}

TEST(name_addr, list_helpers)
{
    struct parameter_case {
        const char* text;
        const char* name;
        char separator;
        const char* value;
    };
    const parameter_case parameters[] = {
        {"a=1; b=\"x;y\"", "B", ';', "x;y"},
        {"a=1; b=\"x;y\"", "c", ';', ""},
        {"a=1; b=\"x;y\"", "a", ';', "1"},
        {"Digest realm=\"pbx\", nonce=\"ab,c=d\", algorithm=MD5", "nonce", ',', "ab,c=d"},
        {"Digest realm=\"pbx\", nonce=\"ab,c=d\", algorithm=MD5", "algorithm", ',', "MD5"},
        {"Digest realm=\"pbx\", nonce=\"ab,c=d\", algorithm=MD5", "Digest realm", ',', "pbx"},
        {"x=\"a\\\"b;c\";y=2", "y", ';', "2"},
        {"x=\"a\\\"b;c\";y=2", "x", ';', "a\"b;c"},
        // The first "=" of an item ends its name.
        {"session=abc==; theme=dark", "session", ';', "abc=="},
        // An item without "=" matches nothing.
        {"lr;x=1", "lr", ';', ""},
        {"x = \t spaced \t;", "X", ';', "spaced"},
        {"x=\"unterminated;y=1", "y", ';', ""},
        {"", "x", ';', ""},
        // Quotes and escapes at the edges: the value as it was always read.
        {"x=\"unterminated;y=1", "x", ';', "unterminated;y=1"},
        {"a=\"b\\", "a", ';', "b\\"},
        {"a=\"b\\\"", "a", ';', "b\""},
        {"a=\"", "a", ';', ""},
        {"a=\"\"", "a", ';', ""},
        {"a=\"q\"rest ;b=2", "a", ';', "q"},
        {"a=\"q\"rest ;b=2", "b", ';', "2"},
        {"a=x\"y;z\";b=3", "b", ';', "3"},
        {"a=x\"y;z\";b=3", "a", ';', "x\"y;z\""},
        {"\"n=1\";n=2", "n", ';', "2"},
        {"a = \" sp ace \" ; b", "a", ';', " sp ace "},
        {"k=\"v\\\\\";m=1", "m", ';', "1"},
        // An odd run of backslashes escapes the quote, an even one does not.
        {"x=\"a\\\\\\\";b\";y=4", "y", ';', "4"},
        {"x=\"a\\\\\\\";b\";y=4", "x", ';', "a\\\\\";b"},
        {"x=\"\\\\\\\\\";y=5", "y", ';', "5"},
        {"Digest username=\"u10000\",realm=\"localhost\",uri=\"sip:127.0.0.1:5060\",nonce=\"9568e21b\","
         "response=\"c368fcac\",algorithm=MD5",
         "response", ',', "c368fcac"},
    };
    for (const parameter_case& c : parameters)
        EXPECT_EQ(str(get_list_parameter(c.text, c.name, c.separator)), c.value) << c.text << " / " << c.name;
    // Several names in one walk give what each gives alone, also around an
    // item that a name matches twice and one that no name matches.
    for (const parameter_case& c : parameters) {
        const std::string_view names[] = {c.name, "a", "nonce", "y", "x", "missing"};
        shared_string values[6] = {"stale", "stale", "stale", "stale", "stale", "stale"};
        get_list_parameters(c.text, names, values, 6, c.separator);
        for (int k = 0; k < 6; ++k) {
            if (k == 0 || !same_letters(names[k], c.name)) {
                EXPECT_EQ(str(values[k]), str(get_list_parameter(c.text, names[k], c.separator)))
                    << c.text << " / " << names[k];
            }
        }
    }
    {
        const std::string_view names[] = {"response", "uri"};
        shared_string values[2];
        get_list_parameters("uri=\"sip:a\", response=\"1\", uri=\"sip:b\", response=2", names, values, 2, ',');
        EXPECT_EQ(str(values[0]), "1");
        EXPECT_EQ(str(values[1]), "sip:a");
    }

    struct item_case {
        const char* text;
        int index;
        const char* item;
    };
    const item_case items[] = {
        {"a, \"b,c\" , d", 0, "a"},  {"a, \"b,c\" , d", 1, "\"b,c\""}, {"a, \"b,c\" , d", 2, "d"},
        {"a, \"b,c\" , d", 3, ""},   {"a,,b", 1, ""},                   {"a,,b", 2, "b"},
        {"\"x\\\",y\",z", 1, "z"},   {"", 0, ""},                       {"\"a\\", 0, "\"a\\"},
    };
    for (const item_case& c : items)
        EXPECT_EQ(str(get_list_item(c.text, c.index, ',')), c.item) << c.text << " #" << c.index;
}

// assign_text leaves a value, whatever it held, as from_text makes it.
TEST(name_addr, assign_text_is_from_text_in_place)
{
    const char* texts[] = {"\"A\" <sip:a@h;u=1>;tag=t;x=1", "<sip:c@h;u=2>;tag=z", "sip:bare@h;x=2", "", "  <tel:+123> "};
    // A text the caller keeps, and one handed over (the parser's cuts).
    for (const bool handed_over : {false, true}) {
        for (const char* text : texts) {
            const shared_string kept(text);
            const auto assign = [&](auto& target) {
                if (handed_over)
                    target.assign_text(shared_string(text));
                else
                    target.assign_text(kept);
            };
            name_addr value = name_addr::from_text("\"Old\" <sip:old@o;w=1?h=2>;tag=o;p=1");
            (void)value.uri().get_parameter("w");
            (void)value.tag();
            assign(value);
            const name_addr fresh = name_addr::from_text(text);
            EXPECT_EQ(str(value.text()), str(fresh.text())) << text << handed_over;
            EXPECT_EQ(str(value.display_name()), str(fresh.display_name())) << text << handed_over;
            EXPECT_EQ(str(value.uri().to_string()), str(fresh.uri().to_string())) << text << handed_over;
            EXPECT_EQ(str(value.uri().get_parameter("w")), "") << text << handed_over;
            EXPECT_EQ(str(value.tag()), str(fresh.tag())) << text << handed_over;
            EXPECT_EQ(pairs(value.parameters()), pairs(fresh.parameters())) << text << handed_over;
            EXPECT_EQ(value.bracketed(), fresh.bracketed()) << text << handed_over;
            EXPECT_EQ(str(value.to_string()), str(fresh.to_string())) << text << handed_over;

            sip_uri uri = sip_uri::from_text("sips:old:pw@o:5;w=1?h=2");
            (void)uri.get_header("h");
            assign(uri);
            const sip_uri fresh_uri = sip_uri::from_text(text);
            EXPECT_EQ(str(uri.to_string()), str(fresh_uri.to_string())) << text << handed_over;
            EXPECT_EQ(str(uri.scheme()), str(fresh_uri.scheme())) << text << handed_over;
            EXPECT_EQ(str(uri.user()), str(fresh_uri.user())) << text << handed_over;
            EXPECT_EQ(str(uri.host()), str(fresh_uri.host())) << text << handed_over;
            EXPECT_EQ(str(uri.port()), str(fresh_uri.port())) << text << handed_over;
            EXPECT_EQ(pairs(uri.parameters()), pairs(fresh_uri.parameters())) << text << handed_over;
            EXPECT_TRUE(uri.headers().empty() == fresh_uri.headers().empty()) << text << handed_over;
        }
    }
    // A part of the value itself as the new text, and a copy of it handed
    // over.
    name_addr own = name_addr::from_text("<sip:a@h>;tag=\"sip:t@h\"");
    own.assign_text(own.tag());
    EXPECT_EQ(str(own.uri().to_string()), "sip:t@h");
    own = name_addr::from_text("<sip:a@h>;tag=\"sip:t@h\"");
    shared_string tag = own.tag();
    own.assign_text(std::move(tag));
    EXPECT_EQ(str(own.uri().to_string()), "sip:t@h");
    EXPECT_EQ(str(own.tag()), "");
}

// A value made from a URI taken over writes what one made from a copy of
// it writes, with the parameters added to it.
TEST(name_addr, from_a_uri_taken_over_or_copied)
{
    for (const char* text : {"sip:201@192.0.2.44:5060;transport=udp", "sips:a@h", "tel:+4930123", ""}) {
        const sip_uri uri = sip_uri::from_text(text);
        (void)uri.host();
        name_addr copied = name_addr::from_uri(uri);
        sip_uri kept = uri;
        name_addr taken = name_addr::from_uri(std::move(kept));
        copied.set_expires("3601");
        taken.set_expires("3601");
        EXPECT_EQ(str(taken.text()), str(copied.text())) << text;
        EXPECT_EQ(str(taken.uri().host()), str(uri.host())) << text;
    }
}

TEST(name_addr, copies_moves_and_takes)
{
    name_addr a = name_addr::from_text("\"A\" <sip:a@h;u=1>;tag=t;x=1");
    (void)a.uri().user();
    name_addr copy = a;
    EXPECT_EQ(str(copy.display_name()), "A");
    EXPECT_EQ(str(copy.get_parameter("x")), "1");
    name_addr moved(std::move(copy));
    EXPECT_EQ(str(moved.get_parameter("x")), "1");
    EXPECT_EQ(str(moved.uri().get_parameter("u")), "1");
    EXPECT_TRUE(copy.parameters().empty()); // NOLINT: the list went to moved
    EXPECT_TRUE(copy.uri().user().empty()); // NOLINT: and the parts
    EXPECT_TRUE(copy.text().empty());       // NOLINT
    // A value not split yet moves as text and splits where it arrives.
    name_addr unsplit = name_addr::from_text("<sip:c@h;u=2>;tag=z");
    name_addr arrived(std::move(unsplit));
    EXPECT_EQ(str(arrived.uri().user()), "c");
    EXPECT_EQ(str(arrived.tag()), "z");
    EXPECT_TRUE(unsplit.tag().empty()); // NOLINT
    name_addr taker = name_addr::from_text("<sip:b@h>;y=2");
    (void)taker.tag();
    taker.take(a);
    EXPECT_EQ(str(taker.tag()), "t");
    EXPECT_EQ(pairs(taker.parameters()), "x=1");
    EXPECT_EQ(pairs(a.parameters()), "y=2");
    EXPECT_EQ(str(taker.text()), "\"A\" <sip:a@h;u=1>;tag=t;x=1");
}

} // namespace

namespace {

// From, To, Contact, Route and Record-Route values and Request-URIs of the
// messages that sipp, baresip and linphone sent on loopback.
TEST(name_addr, sipp_baresip_linphone_values_pass_through_byte_for_byte)
{
    const std::vector<sip_test::captured_message> messages = sip_test::captured_messages();
    ASSERT_GE(messages.size(), 10u);
    int values = 0;
    const char* const headers[][2] = {
        {"From", "f"}, {"To", "t"}, {"Contact", "m"}, {"Route", ""}, {"Record-Route", ""},
    };
    for (const sip_test::captured_message& m : messages) {
        SCOPED_TRACE(m.file);
        std::vector<std::string> items;
        for (const auto& h : headers)
            for (const std::string& value : m.values(h[0], h[1]))
                for (int i = 0;; ++i) {
                    const shared_string item = get_list_item(ss(value), i, ',');
                    if (item.empty())
                        break;
                    items.push_back(str(item));
                }
        for (const std::string& item : items) {
            SCOPED_TRACE(item);
            ++values;
            name_addr v = name_addr::from_text(ss(item));
            // Every part read, the URI's too: nothing is written again.
            (void)v.display_name(), (void)v.tag(), (void)v.parameters(), (void)v.get_parameter("expires");
            const sip_uri& u = v.uri();
            (void)u.scheme(), (void)u.user(), (void)u.host(), (void)u.port(), (void)u.get_parameter("transport");
            EXPECT_EQ(str(v.text()), item);
            EXPECT_EQ(str(u.to_string()), str(sip_uri::from_text(u.to_string()).to_string()));
            // Written again from the parts, the value reads back the same.
            name_addr rewritten = v;
            rewritten.mark_changed();
            const name_addr again = name_addr::from_text(rewritten.text());
            EXPECT_EQ(str(again.display_name()), str(v.display_name()));
            EXPECT_EQ(str(again.tag()), str(v.tag()));
            EXPECT_EQ(pairs(again.parameters()), pairs(v.parameters()));
            EXPECT_TRUE(again.uri().equals(u)) << str(rewritten.text());
            EXPECT_EQ(pairs(again.uri().parameters()), pairs(u.parameters()));
        }
        const std::string request_uri = m.request_uri();
        if (!request_uri.empty()) {
            ++values;
            sip_uri u = sip_uri::from_text(ss(request_uri));
            (void)u.user(), (void)u.host(), (void)u.port();
            EXPECT_EQ(str(u.to_string()), request_uri);
            sip_uri rewritten = u;
            rewritten.set_port(u.port());
            EXPECT_TRUE(sip_uri::from_text(rewritten.to_string()).equals(u)) << str(rewritten.to_string());
        }
    }
    EXPECT_GE(values, 40);
}

} // namespace

namespace {

// 64 KiB values and constructs left open at the end: the parsers stay
// inside the text (the sanitizer build checks every read).
TEST(name_addr, long_lines_and_open_constructs_stay_in_bounds)
{
    const std::string big(65536, 'a');
    const std::string texts[] = {
        "\"" + big,                       // quote never closed
        "<sip:" + big,                    // "<" without ">"
        "<sip:a@h>;p=\"" + big + "\\",    // open quoted value ending in a backslash
        "sip:" + big + "%",               // "%" at the end
        "sip:" + big + "%4",
        std::string("\"a\\\0b\" <sip:a\0@h>;x=\0", 20),
        big + "@" + big + ":" + big + ";" + big + "?" + big,
    };
    for (const std::string& t : texts) {
        const shared_string text = ss(t);
        name_addr v = name_addr::from_text(text);
        (void)v.display_name(), (void)v.tag(), (void)v.uri().user(), (void)v.uri().host();
        EXPECT_TRUE(v.text().equals(text));
        v.mark_changed();
        (void)v.text();
        const sip_uri u = sip_uri::from_text(text);
        (void)u.password(), (void)u.port(), (void)u.get_header("x");
        (void)get_list_parameter(text, "p", ';');
        (void)get_list_item(text, 1, ',');
        (void)unquote_string(text);
    }
    EXPECT_EQ(sip_uri::from_text(ss("sip:" + big + "%")).user().length(), 0);
    EXPECT_EQ(sip_uri::from_text(ss("sip:" + big + "%@h")).user().length(), 65537);
}

} // namespace

} // namespace name_addr_test_cpp
