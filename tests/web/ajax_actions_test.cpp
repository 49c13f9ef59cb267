/*
 * Sends requests to /ajax.htm through a connection and checks which handler the action parameter
 * leads to and what comes back. The first fixture replaces handlers with stubs that return their
 * own name and arguments, so one expected text proves both the choice and the values handed over.
 * The second runs similar queries against the web forms' handlers and compares their XML or plain
 * text. The domain, the account and the queue come from the session named in the cookie, not from
 * the query. Both fixtures report a request that got no answer as "(none)", which differs from an
 * answer with an empty body.
 */
#include "web/ajax_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms_fixture.h"

namespace ajax_actions_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

class ajax_actions : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        web_dispatch_neighbours& d = web_dispatch;
        d.ajax_verify_extension = [](const shared_string& v, const shared_string& dom) {
            return text("verify_extension " + str(v) + " " + str(dom));
        };
        d.ajax_suggest_extensions = [](const shared_string& v, const shared_string& dom) {
            return text("suggest_extensions " + str(v) + " " + str(dom));
        };
        d.ajax_suggest_conferences = [](const shared_string& v, const shared_string& dom) {
            return text("suggest_conferences " + str(v) + " " + str(dom));
        };
        // Besides the text searched for and the domain, this handler is given the account of the
        // session.
        d.ajax_suggest_accounts = [](const shared_string& v, const shared_string& dom, const shared_string& a) {
            return text("suggest_accounts " + str(v) + " " + str(dom) + " " + str(a));
        };
        // The queue comes from the session as a number, the four filters from the query. They are
        // joined without separators, so 1, 2, 3 and 4 read "1234" and a swapped pair would change
        // the text.
        d.ajax_acd_calls = [](int32_t queue, web_session&, const shared_string& f, const shared_string& c,
                              const shared_string& r, const shared_string& w) {
            return text("acd " + std::to_string(queue) + " " + str(f) + str(c) + str(r) + str(w));
        };
        d.ajax_lang = [](const shared_string& page, bool use_default, const shared_string& lang, int32_t type) {
            return text("lang " + str(page) + " " + (use_default ? "1" : "0") + " " + str(lang) + " " +
                        std::to_string(type));
        };
        web_session& s = session("ajaxs1", session_domain_admin, alice);
        // With queue 0 acd_calls gives no answer; the dispatch test relies on this before it sets
        // a real queue.
        s.set("queue", shared_string("0"));
    }

    // The body of the answer to a script of the exchange's own pages (its
    // Origin), or "(none)" when nothing was sent.
    std::string ajax(const std::string& query, const std::string& method = "GET", const std::string& body = "")
    {
        http_request& c = connection();
        const std::string request = method + " /ajax.htm?" + query + " HTTP/1.1\r\nHost: pbx.test\r\n" +
                                    "Origin: http://pbx.test\r\n" +
                                    "Cookie: session=ajaxs1\r\nContent-Type: text/xml\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string answer = exchange(c, request);
        delete_connection(c.id);
        // Has to come before the search for the header end: on an empty answer find returns npos,
        // adding 4 wraps around to 3, and substr would throw.
        if (answer.empty())
            return "(none)";
        return answer.substr(answer.find("\r\n\r\n") + 4);
    }
};

} // namespace

TEST_F(ajax_actions, parameters_are_split_decoded_and_replaced)
{
    // The empty part and the one without a name are dropped. Both %20 and + become spaces, the
    // second a replaces the first, and c without "=" is kept with an empty value.
    const auto p = ajax_parameters(shared_string("/ajax.htm?a=1&&=x&b=x%20y+z&a=2&c"));
    std::string all;
    for (const auto& [name, value] : p)
        all += str(name) + "=" + str(value) + ";";
    EXPECT_EQ(all, "a=2;b=x y z;c=;");
    EXPECT_TRUE(ajax_parameters(shared_string("/ajax.htm")).empty());
}

TEST_F(ajax_actions, actions_dispatch_to_their_handlers)
{
    const std::string dom = std::to_string(domain);
    const int32_t row = tables::user_alias.create(false);
    tables::user_alias.set(row, "domain", shared_string(domain), false, false);
    // The alias 40 leads to alice, which is what get_user_id and get_user_type look up below.
    tables::user_alias.set(row, "name", "40", false, false);
    tables::user_alias.set(row, "user", shared_string(alice), false, false);
    struct case_ {
        const char* query;
        // In search_suggest the extension is preferred even when the conference stands first in
        // the query; an empty extension counts as not given, and the conference is used. A csta
        // command that is not known gets no answer, just like an unknown action.
        std::string answer;
    } cases[] = {
        {"action=verify_extension&extension=41", "verify_extension 41 " + dom},
        {"action=search_suggest&conference=7&extension=4", "suggest_extensions 4 " + dom},
        {"action=search_suggest&extension=&conference=7", "suggest_conferences 7 " + dom},
        {"action=search_suggest&accounts=a", "suggest_accounts a " + dom + " " + std::to_string(alice)},
        {"action=search_suggest&other=1", "(none)"},
        {"action=get_user_id&user=40", std::to_string(alice)},
        {"action=get_user_type&user=40", "extensions"},
        {"action=load_translation&page=x&default=true&lang=de", "lang x 1 de 2"},
        {"action=acd_calls&f=1", "(none)"},
        {"action=drop_tables", "(none)"},
        {"", "(none)"},
        {"action=csta&cmd=Hack", "(none)"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(ajax(k.query), k.answer) << k.query;

    // The same action that gave nothing with queue 0 now reaches its handler.
    session_map.at(shared_string("ajaxs1")).set("queue", shared_string("12"));
    EXPECT_EQ(ajax("action=acd_calls&f=1&c=2&r=3&w=4"), "acd 12 1234");
    EXPECT_EQ(ajax("action=csta&cmd=MakeCall", "POST", "<MakeCall/>"), "<soap/>");
    // The cmd of the query is passed along as the only command the body may contain, next to the
    // session's domain and the unchanged XML.
    EXPECT_EQ(web_calls.back(), "soap type=2 domain=" + dom + " only=MakeCall [<MakeCall/>]");
}

// The same dispatch with the web forms' handlers wired in where the test
// above records them.
class ajax_actions_wired : public forms_fixture {
protected:
    // Here the session is a parameter, because the cases differ in whether a queue is set.
    // Requests go out as POST even without a body, with a length of 0.
    std::string ajax(const std::string& session_id, const std::string& query, const std::string& body = "")
    {
        http_request& c = connection();
        const std::string answer =
            exchange(c, "POST /ajax.htm?" + query + " HTTP/1.1\r\nHost: pbx.test\r\nCookie: session=" + session_id +
                            "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
        delete_connection(c.id);
        return answer.empty() ? "(none)" : answer.substr(answer.find("\r\n\r\n") + 4);
    }
};

TEST_F(ajax_actions_wired, actions_reach_the_wired_handlers)
{
    // Queue 12 is set for s3 only, so acd_calls returns a list for s3, empty as it is, and nothing
    // for s2.
    session("s3", session_user, alice).set("queue", shared_string("12"));
    const std::string xml = "<?xml version=\"1.0\"?>\r\n";
    const std::string empty_list = xml + "<ResultSet></ResultSet>\r\n";
    const std::string blank_item = "<L><N></N><F></F><D></D></L>";
    struct case_ {
        const char* session;
        const char* query;
        std::string answer;
    };
    // An unknown user such as 49 still gets an answer, with an empty body, while an unknown action
    // or search field gets none at all. Extension 41 is already taken in the domain, and the
    // search for 4 finds two items whose fields are blank.
    const case_ cases[] = {
        {"s2", "action=verify_extension&extension=41",
         xml + "<params><code>200</code><explanation>Already Exists</explanation></params>\r\n"},
        {"s2", "action=search_suggest&conference=7&extension=4", xml + "<ResultSet>" + blank_item + blank_item +
                                                                     "</ResultSet>\r\n"},
        {"s2", "action=search_suggest&extension=&conference=7", empty_list},
        {"s2", "action=search_suggest&accounts=a", empty_list},
        {"s2", "action=search_suggest&other=1", "(none)"},
        {"s2", "action=get_user_id&user=40", std::to_string(alice)},
        {"s2", "action=get_user_id&user=49", ""},
        {"s2", "action=get_user_type&user=40", "extensions"},
        {"s2", "action=load_translation&page=x&default=true&lang=de", ""},
        {"s2", "action=acd_calls&f=1", "(none)"},
        {"s3", "action=acd_calls&f=1&c=2&r=3&w=4", xml + "<ResultSet><Calls></Calls></ResultSet>\r\n"},
        {"s2", "action=drop_tables", "(none)"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(ajax(k.session, k.query), k.answer) << k.query;
}

} // namespace ajax_actions_test_cpp
