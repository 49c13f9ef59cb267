// The XML answers of "ajax.htm": name checks, type-ahead suggestions,
// speed-dial codes, address-book entries, agent-group calls and web
// templates, as the wired web server gives them; every answer is read back
// by python's xml.etree.ElementTree.
#include "web/forms/ajax_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock_source.h"
#include "core/encoding.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "forms_fixture.h"
#include "support/run_peer.h"
#include "web/ajax_actions.h"
#include "web/forms/neighbours.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace ajax_answers_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// The start of every XML body expected here. ajax() also tests bodies against it, so a changed
// prolog would leave the reader with no answers to parse.
const std::string xml = "<?xml version=\"1.0\"?>\r\n";
const std::string list = xml + "<ResultSet>";
const std::string list_end = "</ResultSet>\r\n";

// The explanation goes in as it is, without escaping, so callers pass plain words only. A 404 that
// names an extension has one more element and is written out in the case itself.
std::string code(int c, const std::string& explanation)
{
    return xml + "<params><code>" + std::to_string(c) + "</code><explanation>" + explanation +
           "</explanation></params>\r\n";
}

// The clock in ticks, moved by hand. One second is counter_frequency ticks, so a test can step
// over a time limit without waiting.
int64_t fake_now = 0;
int64_t fake_ticks() { return fake_now; }

class ajax_answers : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        // The kept agent-group answers live outside the fixture, so they are dropped both before
        // and after a test. Otherwise one test could be answered with the rows of another.
        ajax_acd_calls_forget();
        // Names a user may type: they must not break the answers.
        tables::user_alias.set(alias_of(alice), "display", "Alice & <Co> \"A\"", true, false);
        // Alice gets all three names with characters that XML must escape, while bob below gets
        // only a first name in small letters. His suggestion therefore shows empty N and D
        // elements.
        tables::extensions.set(type_row(alice), "first_name", "Alice", false, false);
        tables::extensions.set(type_row(alice), "display_name", "Smith & Sons", true, false);
        tables::extensions.set(type_row(bob), "first_name", "bob", true, false);
        carol = add_account(domain, "extensions", "4", {{"first_name", "Carol"}});
        menu = add_account(domain, "attendants", "400", {{"display", "Main <menu>"}});
        room = add_account(domain, "conferences", "800", {{"name", "Room"}});
        flag = add_account(domain, "srvflags", "500");
        // The flag's own row is made here and its number written into the account's id column.
        // That link is how the suggestion gets from account 500 to "Night & day"; without it the D
        // element would have no text to show.
        const int32_t flag_row = tables::srvflags.create(false);
        tables::srvflags.set(flag_row, "display", "Night & day", true, false);
        tables::users.set(flag, "id", shared_string(flag_row), true, false);
        node = add_account(domain, "ivrnodes", "600");
        elsewhere = add_account(other_domain, "extensions", "42");
        // The first session is the system's administrator, as2 a domain administrator, as3 the
        // user Alice. The queue of as3 is the account number that the agent-group test expects to
        // see as the group.
        session("as0", session_builtin_admin);
        session("as2", session_domain_admin);
        session("as3", session_user, alice).set("queue", shared_string(menu));
        // A domain administrator like as2, but bound to the other domain, so the same query can be
        // asked from both sides of the border.
        session("ax2", session_domain_admin).set("domain", shared_string(other_domain));
    }
    void TearDown() override
    {
        ajax_acd_calls_forget();
        forms_fixture::TearDown();
    }

    // The alias column of an account holds the row number in user_alias, where the names shown to
    // people are kept.
    static int32_t alias_of(int32_t account) { return tables::users.get(account, "alias").to_int(); }

    // An empty owner makes an entry shared by the domain; otherwise owner is the text kept in the
    // user column. Nothing is checked for duplicates, so a test can place the same code or name
    // twice.
    static int32_t add_entry(const std::string& owner, const char* first, const char* name, const char* number,
                             const char* mobile, const char* speed, int32_t in_domain)
    {
        table& a = tables::adrbook;
        const int32_t row = a.create(false);
        a.set(row, "domain", shared_string(in_domain), false, false);
        a.set(row, "user", text(owner), false, false);
        a.set(row, "first", first, false, false);
        a.set(row, "name", name, false, false);
        a.set(row, "number", number, false, false);
        a.set(row, "mobile", mobile, false, false);
        a.set(row, "speed", speed, true, false);
        return row;
    }

    // The answer's body through ajax.htm of the session, asked by a page of
    // the exchange (its Referer), "(none)" when nothing was sent; every
    // answer is kept for the XML reader.
    std::string ajax(const std::string& session_id, const std::string& query)
    {
        http_request& c = connection();
        // The cookie alone picks the session, so the same query can be repeated with other rights
        // just by changing session_id.
        const std::string raw = exchange(c, "GET /ajax.htm?" + query + " HTTP/1.1\r\nHost: pbx.test\r\nCookie: session=" +
                                                session_id + "\r\nReferer: http://pbx.test/dom_edit.htm\r\n\r\n");
        delete_connection(c.id);
        // A missing answer must be told apart from an answer with an empty body: the first gives
        // "(none)", the second "" after the header checks have run.
        if (raw.empty())
            return "(none)";
        // The first 15 characters are exactly "HTTP/1.1 200 Ok". Even a refusal or an unknown name
        // comes with this status; the outcome stands in the body.
        EXPECT_EQ(raw.substr(0, 15), "HTTP/1.1 200 Ok") << query.substr(0, 80);
        EXPECT_NE(raw.find("Content-Type: text/xml\r\n"), std::string::npos) << query.substr(0, 80);
        // The four characters skipped are the blank line that ends the headers.
        std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
        // rfind with position 0 is a prefix test. Bodies such as a bare account number, a type
        // name or an empty text are not XML and would only give errors in the reader, so they are
        // left out.
        if (body.rfind(xml, 0) == 0)
            answers.push_back(body);
        return body;
    }

    int32_t carol = 0, menu = 0, room = 0, flag = 0, node = 0, elsewhere = 0;
    // Kept in the order of asking. The tests compare the list of root tags line by line, so the
    // order matters.
    std::vector<std::string> answers;
};

// Each text parsed by ElementTree: its root tag, or the error.
std::string python_xml_roots(const std::vector<std::string>& texts)
{
    std::string input;
    // The answers contain line ends of their own, so each is sent as hex: one text is then exactly
    // one input line for the script.
    for (const std::string& t : texts)
        input += str(hex_encode(text(t), false)) + "\n";
    // Errors are caught for each line, so a malformed answer prints "error" in its own place and
    // the answers after it are still parsed.
    const peer::result r = peer::run("/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
                                     "for l in sys.stdin:\n"
                                     "    try: print(E.fromstring(bytes.fromhex(l.strip())).tag)\n"
                                     "    except Exception as e: print('error', e)\"",
                                     input);
    // A failed run gives a word that equals no expected list, so a python that cannot start fails
    // the test instead of passing unnoticed.
    return r.ok ? r.out : "unreadable";
}

} // namespace

// All queries come from as2, a domain administrator, so the names are looked up in that one
// domain.
TEST_F(ajax_answers, name_checks_and_suggestions)
{
    // Escaped by hand from the names set in SetUp: N is the alias display, F the first name, D the
    // display name. All of &, <, > and the quote must come back as entities.
    const std::string alice_item = "<L><N>Alice &amp; &lt;Co&gt; &quot;A&quot;</N><F>Alice</F><D>Smith &amp; Sons</D></L>";
    struct case_ {
        const char* query;
        std::string answer;
    };
    // The agent list is split at white space and empty pieces are skipped. For "40 41  99 98" the
    // answer names 99, the first unknown one, and 98 is not mentioned; an empty list counts as all
    // found. In the suggestions AL finds Alice and ma finds the menu, so case does not matter, and
    // 8 finds the room by its number.
    const case_ cases[] = {
        {"action=verify_agents&accounts=40%2041%20%2099%2098",
         xml + "<params><code>404</code><explanation>Not Found</explanation><extension>99</extension></params>\r\n"},
        {"action=verify_agents&accounts=40%20%2041%0A", code(200, "Ok")},
        {"action=verify_agents&accounts=", code(200, "Ok")},
        {"action=verify_agents&accounts=40%20a%26%3Cb",
         xml + "<params><code>404</code><explanation>Not Found</explanation><extension>a&amp;&lt;b</extension>"
               "</params>\r\n"},
        {"action=verify_extension&extension=%2040%09", code(200, "Already Exists")},
        {"action=verify_extension&extension=77", code(404, "Not Found")},
        // Another domain's account is free here.
        {"action=verify_extension&extension=42", code(404, "Not Found")},
        {"action=verify_service_flag&service_flag=500", code(200, "Ok")},
        {"action=verify_service_flag&service_flag=40", code(404, "Not Found")},
        {"action=search_suggest&extension=4",
         list + alice_item + "<L><N></N><F>bob</F><D></D></L><L><N></N><F>Carol</F><D></D></L>" + list_end},
        {"action=search_suggest&extension=40", list + alice_item + list_end},
        {"action=search_suggest&extension=&autoattendant=4", list + "<L><N></N></L>" + list_end},
        {"action=search_suggest&conference=8", list + "<L><N></N></L>" + list_end},
        {"action=search_suggest&serviceflag=5", list + "<L><N></N><D>Night &amp; day</D></L>" + list_end},
        {"action=search_suggest&extension=&ivr=6", list + "<L><N></N></L>" + list_end},
        {"action=search_suggest&accounts=", "(none)"},
        {"action=search_suggest&accounts=AL",
         list + "<L><N>40</N><F>Alice</F><D>Smith &amp; Sons</D><T>extensions</T></L>" + list_end},
        {"action=search_suggest&accounts=ma",
         list + "<L><N>400</N><F></F><D>Main &lt;menu&gt;</D><T>attendants</T></L>" + list_end},
        {"action=search_suggest&accounts=8", list + "<L><N>800</N><F></F><D>Room</D><T>conferences</T></L>" + list_end},
        {"action=get_user_id&user=41", std::to_string(bob)},
        {"action=get_user_type&user=400", "attendants"},
        {"action=get_user_id&user=nobody", ""},
        {"action=get_user_type&user=nobody", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(ajax("as2", k.query), k.answer) << k.query;
    // Through the web server an empty accounts text got no answer at all. The builder itself,
    // called directly, gives an empty list for it, so the silence comes from the dispatch.
    EXPECT_EQ(str(ajax_suggest_accounts(text(""), shared_string(domain), shared_string())), list + list_end);

    // The expected tag follows from the answer itself: one with <params> must have params as its
    // root, the others ResultSet. An answer that is not well formed gives an error line instead
    // and the comparison fails.
    std::string roots;
    for (size_t i = 0; i < answers.size(); ++i)
        roots += answers[i].find("<params>") != std::string::npos ? "params\n" : "ResultSet\n";
    EXPECT_EQ(python_xml_roots(answers), roots);
}

TEST_F(ajax_answers, speed_codes_and_address_book_entries)
{
    // Read from the alias and not written as a number, so the entries carry exactly the owner text
    // that Alice's own alias has.
    const std::string owner = str(tables::user_alias.get(alias_of(alice), "user"));
    // Five entries differ in owner, domain and filled numbers. Alice's query must leave out the
    // shared one, the one in the other domain and the one that belongs to Bob, although all three
    // start with "Ann".
    add_entry("", "Ann", "Shared", "030 1", "", "*1", domain);
    add_entry(owner, "Bert", "Ann & Co", "030 2", "0170 2", "12", domain);
    add_entry(owner, "ann", "Zed", "", "0170 3", "2", domain);
    add_entry(owner, "Ann", "Other", "030 4", "", "8", other_domain);
    add_entry(std::to_string(bob), "Anna", "Bob's", "030 5", "", "*9", domain);
    struct case_ {
        const char* session;
        const char* query;
        std::string answer;
    };
    // Every speed answer begins with this heading item, even when no code follows, as the query
    // for 3 shows.
    const std::string in_use = list + "<L><code>Codes in Use</code></L>";
    // Asking for 8 lists the star codes *1 and *9, the latter from Bob's entry, but not the plain
    // 8 of the other domain. In the address book, AN matches "Ann & Co" by name; that entry has
    // two numbers and so gives two items, while "ann Zed" has only a mobile number and gives one.
    const case_ cases[] = {
        {"as3", "action=search_suggest&speed=8", in_use + "<L><code>*1</code></L><L><code>*9</code></L>" + list_end},
        {"as3", "action=search_suggest&speed=1", in_use + "<L><code>12</code></L>" + list_end},
        {"as3", "action=search_suggest&speed=3", in_use + list_end},
        {"as3", "action=search_suggest&adrbook=AN",
         list + "<L><N>030 2</N><F>Bert</F><D>Ann &amp; Co</D></L><L><N>0170 2</N><F>Bert</F><D>Ann &amp; Co</D></L>"
                "<L><N>0170 3</N><F>ann</F><D>Zed</D></L>" + list_end},
        // Without an account: the domain's shared entries.
        {"as2", "action=search_suggest&adrbook=a", list + "<L><N>030 1</N><F>Ann</F><D>Shared</D></L>" + list_end},
    };
    for (const case_& k : cases)
        EXPECT_EQ(ajax(k.session, k.query), k.answer) << k.query;
    EXPECT_EQ(python_xml_roots(answers), "ResultSet\nResultSet\nResultSet\nResultSet\nResultSet\n");
}

TEST_F(ajax_answers, account_display_by_kind)
{
    // Hunt groups are not in the common fixture, so this test brings its own to cover a third kind
    // with a display text.
    const int32_t hunt = add_account(domain, "hunts", "300", {{"display", "Sales"}});
    struct case_ {
        int32_t row;
        const char* type;
        const char* display;
    };
    // The type decides the table and column that are read: conferences keep the text in name,
    // attendants and hunts in display. An extension gives an empty text although Alice has a
    // display name, and so does an unknown type. "Main <menu>" comes back unescaped; escaping is
    // left to the code that builds the XML.
    const case_ cases[] = {
        {type_row(menu), "attendants", "Main <menu>"},
        {type_row(room), "conferences", "Room"},
        {type_row(hunt), "hunts", "Sales"},
        {type_row(alice), "extensions", ""},
        {type_row(menu), "callingcards", ""},
        {type_row(menu), "nothing", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(account_type_display(k.row, text(k.type))), k.display) << k.type;
}

TEST_F(ajax_answers, agent_group_calls_are_built_once_every_five_seconds)
{
    // Has to stand before the assignment to tick_counter, since it takes hold of the value found
    // at this moment.
    test_support::seam_override<tick_counter_source> saved_ticks{tick_counter};
    // Starts at 1000 seconds and not at zero, so the first request is well away from the zero an
    // unset time would have.
    fake_now = int64_t(1000) * counter_frequency;
    tick_counter = fake_ticks;
    // Stands in for the real row builder. It logs its arguments, which makes every build
    // countable, and returns raw markup with a lone &, so the answer shows that the rows are
    // escaped as text.
    web_forms.acd_calls_table_rows = [](shared_string& out, int32_t d, int32_t group, const shared_string& c,
                                        const shared_string& r, const shared_string& w) {
        call("rows " + std::to_string(d) + " " + std::to_string(group) + " " + str(c) + str(r) + str(w));
        out = text("<tr><td>" + str(c) + "&</td></tr>");
    };
    const std::string first = list + "<Calls>&lt;tr&gt;&lt;td&gt;C&amp;&lt;/td&gt;&lt;/tr&gt;</Calls>" + list_end;
    web_session& s = session_map.at(text("as3"));
    // Cleared first, so that the armed timer seen after the request can only have been set by that
    // request: polling for calls keeps the session alive.
    s.expiry_timer.clear();
    EXPECT_EQ(ajax("as3", "action=acd_calls&c=C&r=R&w=W"), first);
    EXPECT_TRUE(s.expiry_timer.armed());
    // At 1004 seconds the answer from 1000 seconds is still within its five seconds.
    fake_now += 4 * counter_frequency;
    // The texts stand in the answer: other texts get an answer of their
    // own, the same texts the kept one.
    EXPECT_EQ(ajax("as3", "action=acd_calls&c=other&r=x&w=y"),
              list + "<Calls>&lt;tr&gt;&lt;td&gt;other&amp;&lt;/td&gt;&lt;/tr&gt;</Calls>" + list_end);
    // Still the first answer, although another one was built in between: the kept answers stand
    // side by side, one for each set of texts.
    EXPECT_EQ(ajax("as3", "action=acd_calls&c=C&r=R&w=W"), first);
    // Now 1005 seconds, exactly five after the first build.
    fake_now += counter_frequency;
    const std::string again = ajax("as3", "action=acd_calls&c=D&r=R&w=W");
    EXPECT_EQ(again, list + "<Calls>&lt;tr&gt;&lt;td&gt;D&amp;&lt;/td&gt;&lt;/tr&gt;</Calls>" + list_end);
    const std::string rows_of = "rows " + std::to_string(domain) + " " + std::to_string(menu) + " ";
    // Four requests but three builds: the repeated C, R, W request has no line here, which is the
    // proof that its answer was kept.
    const std::vector<std::string> built = {rows_of + "CRW", rows_of + "otherxy", rows_of + "DRW"};
    std::vector<std::string> rows;
    // Other stubs may write to web_calls too, so only the lines of the row builder are compared.
    for (const std::string& line : web_calls)
        if (line.rfind("rows ", 0) == 0)
            rows.push_back(line);
    EXPECT_EQ(rows, built);
    // No rows without the agent groups.
    web_forms.acd_calls_table_rows = nullptr;
    // With the kept answers gone, the empty Calls element can only come from the missing builder.
    ajax_acd_calls_forget();
    EXPECT_EQ(ajax("as3", "action=acd_calls"), list + "<Calls></Calls>" + list_end);
    EXPECT_EQ(python_xml_roots(answers), "ResultSet\nResultSet\nResultSet\nResultSet\nResultSet\n");
}

TEST_F(ajax_answers, templates_within_reach_of_the_caller)
{
    // Holds markup characters, so the last step of the test also shows that a built-in text is
    // escaped.
    builtin_pages[text("tmpl.htm")] = text("built <in> & more");
    // Four stored copies of one page: domain 0 is the system's, then one for the domain, one for
    // Alice and one for the other domain. Each has its own text, so an answer shows which copy was
    // found.
    store_page("tmpl.htm", "system copy", 0);
    store_page("tmpl.htm", "domain copy", domain);
    store_page("tmpl.htm", "alice's copy", domain, alice);
    store_page("tmpl.htm", "other copy", other_domain);
    const std::string d = std::to_string(domain), od = std::to_string(other_domain);
    const std::string a = std::to_string(alice), e = std::to_string(elsewhere);
    // The root here is resultSet with a small r, unlike the ResultSet of the suggestions. The text
    // is put in unescaped, so the cases pass it already escaped, as in alice&apos;s.
    const auto content = [](const std::string& c) {
        return xml + "<resultSet><content>" + c + "</content></resultSet>\r\n";
    };
    struct case_ {
        const char* session;
        std::string query;
        std::string answer;
    };
    // A refusal gives an empty body, while a page that does not exist gives an empty resultSet, so
    // the two can be told apart. Alice as a plain user is refused even the page of her own domain.
    // Asking for the default without remove deletes nothing and still gives the domain's copy.
    const case_ cases[] = {
        {"as2", "action=load_template&page=tmpl.htm", content("domain copy")},
        {"as2", "action=load_template&page=tmpl.htm&user=" + a, content("alice&apos;s copy")},
        {"as0", "action=load_template&page=tmpl.htm&domain=0", content("system copy")},
        {"as0", "action=load_template&page=tmpl.htm&domain=" + od, content("other copy")},
        {"as0", "action=load_template&page=nothing.htm", xml + "<resultSet></resultSet>\r\n"},
        {"as3", "action=load_template&page=tmpl.htm", ""},
        {"as2", "action=load_template&page=tmpl.htm&domain=0", ""},
        // Another domain, or an account of another domain, is out of reach
        // of a domain administrator, also for the removal.
        {"as2", "action=load_template&page=tmpl.htm&domain=" + od, ""},
        {"as2", "action=load_template&page=tmpl.htm&domain=" + od + "&default=true&remove=true", ""},
        {"as2", "action=load_template&page=tmpl.htm&user=" + e + "&default=true&remove=true", ""},
        {"ax2", "action=load_template&page=tmpl.htm&domain=" + d, ""},
        {"as2", "action=load_template&page=tmpl.htm&default=true", content("domain copy")},
    };
    for (const case_& k : cases)
        EXPECT_EQ(ajax(k.session, k.query), k.answer) << k.session << " " << k.query;
    // Called directly with a system administrator's rights, after the refused removals above. The
    // other domain's copy is still there, so a refusal changes nothing.
    EXPECT_EQ(str(ajax_load_template(text(od), text("0"), text("tmpl.htm"), false, session_system_admin, false)),
              content("other copy"));

    // The default text with the removal: the domain's copy goes.
    EXPECT_EQ(ajax("as2", "action=load_template&page=tmpl.htm&default=true&remove=true"), content("system copy"));
    // Asked again without default and remove: the domain's copy is really gone from the store, not
    // just passed over for one answer.
    EXPECT_EQ(ajax("as2", "action=load_template&page=tmpl.htm"), content("system copy"));
    // The removal reached only the domain of the caller.
    EXPECT_EQ(ajax("ax2", "action=load_template&page=tmpl.htm"), content("other copy"));
    EXPECT_EQ(ajax("as0", "action=load_template&page=tmpl.htm&domain=0&default=true&remove=true"),
              content("built &lt;in&gt; &amp; more"));
    // The built-in pages are shared by the whole program, so the entry is taken out again for the
    // tests that follow.
    builtin_pages.erase(text("tmpl.htm"));
}

TEST_F(ajax_answers, odd_queries_break_nothing)
{
    std::string many = "action=verify_extension";
    // Even numbers get "%4", an escape cut short, and odd ones "%zz", which is no hex at all.
    // Neither may swallow the & that starts the next parameter.
    for (int i = 0; i < 10000; ++i)
        many += "&p" + std::to_string(i) + "=%" + (i % 2 ? "zz" : "4");
    many += "&extension=40";
    // The 10000 numbered parameters plus action and extension. A broken escape that lost or split
    // a parameter would change this count.
    EXPECT_EQ(ajax_parameters(text("/ajax.htm?" + many)).size(), 10002u);
    // Longer than the web server takes in a request head: straight to the
    // dispatch.
    http_request& c = connection();
    c.headers = text("GET /ajax.htm?" + many + " HTTP/1.1\r\nHost: pbx.test\r\n\r\n");
    // The head is put in by hand and has no cookie, so the session must be set here before the
    // dispatch looks at its rights.
    c.set_session(text("as2"));
    ajax_action(c, shared_string());
    const std::string raw = peer.read();
    // The extension comes last, after all the broken parameters, so finding account 40 shows that
    // the whole query was read.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), code(200, "Already Exists"));
    // Escapes cut off at the end of the query, bytes that are not UTF-8, and zero bytes. Only the
    // XML start of the answer is checked, since the content for such input is not fixed here.
    for (const char* query : {"action=verify_extension&extension=%", "action=verify_extension&extension=%4",
                              "action=verify_extension&extension=%%%%", "action=search_suggest&accounts=%ff%fe",
                              "action=verify_agents&accounts=%00%00"}) {
        const std::string answer = ajax("as2", query);
        EXPECT_EQ(answer.rfind(xml, 0), 0u) << query;
    }
}

} // namespace ajax_answers_test_cpp
