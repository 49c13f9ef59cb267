/*
 * Runs an IVR node's list of actions and web addresses against a call and checks what is left
 * behind: fields of the call's row, account and audit rows, bus messages, log lines and queued web
 * requests. The fixture stores the list as a setting, builds a node for the call and runs it.
 * Answers from the web are either handed straight to the node's static reply handlers or fetched
 * from a Python server through the real client loop. A context string with the call and node ids
 * ties an answer to its call, so several tests change the owner first and expect silence. Message
 * checks depend on emptying the posted messages right before the step under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "apps/ivr/ivr_node.h"
#include "apps/neighbours.h"
#include "bus/incall_msgs.h"
#include "core/logging.h"
#include "core/text_escape.h"
#include "db/indexed_table.h"
#include "ivr_fixture.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "net/web_client.h"
#include "net/test_certificates.h"
#include "net/webclient_connection.h"
#include "support/run_peer.h"

namespace ivr_actions_test_cpp {

using namespace pbx;
using namespace apps_test;
using ivr_test::ivr_node_fixture;

// What the action URL seam was asked to send.
struct url_request {
    int32_t domain = 0;
    std::string settings;
    std::string variables;
    std::string context;
};
// The lambda installed in SetUp captures nothing, so its record has to live outside the fixture.
// It outlasts a test and is therefore cleared in SetUp.
std::vector<url_request> url_requests;

// Adds the web side to the node fixture: an empty web client before and after a test, and an
// action URL seam that records instead of sending.
class ivr_actions : public ivr_node_fixture {
protected:
    void SetUp() override
    {
        ivr_node_fixture::SetUp();
        net_test::reset_clients();
        url_requests.clear();
        // The reply argument is ignored, so no answer ever comes back by itself. Tests that need
        // one call on_match_reply with the recorded form of context.
        apps_neighbours.action_url_open = [](int32_t domain, const shared_string& settings,
                                             const app_variables& variables, action_url_reply,
                                             const shared_string& context) {
            // Joined in the order the node supplies, as in "from=555&to=50". Values are not
            // escaped, which is enough for comparing but could not be split apart again if a value
            // held "&".
            std::string all;
            for (const auto& [name, value] : variables)
                all += (all.empty() ? "" : "&") + str(name) + "=" + str(value);
            url_requests.push_back({domain, str(settings), all, str(context)});
        };
    }
    void TearDown() override
    {
        net_test::reset_clients();
        ivr_node_fixture::TearDown();
    }
    // Runs the node's callback list (soap_uri) with the text, as a match
    // does.
    void run(int32_t call, const std::string& list, const std::string& text_of_run)
    {
        // The setting is stored before the node is built and run, so the run sees this list and
        // not one from an earlier call.
        settings({{"soap_uri", list}});
        pbx::ivr_node node(call);
        node.run_actions(text(text_of_run), true);
    }
    // Call id, a blank, node id: call 7 at node 3 gives "7 3". The url action and the queued SOAP
    // request are both checked against this same form.
    std::string context(int32_t call) { return num(call) + " " + num(node_); }
    // Feeds an answer to the node without any network. The address, the empty third argument and
    // the empty header list are the same for every caller; status and body are what the tests
    // vary.
    void web_reply(int32_t call, int status, const std::string& body)
    {
        pbx::ivr_node::on_web_reply(text(context(call)), text("127.0.0.1:80"), shared_string(), status, text(body),
                                    header_list());
    }

    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

// The output goes in as raw XML, so a caller must escape text itself, as the "4&amp;1" case does.
std::string envelope(const std::string& output)
{
    return "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><IVROutput>" + output + "</IVROutput></soap:Body></soap:Envelope>";
}

TEST_F(ivr_actions, parameters_decode_as_form_text_and_placeholders_expand_once)
{
    // Both values contain a placeholder on purpose. If expanded text were scanned again, "{input}"
    // would grow to "1212{input}", and "{x}", which stands for itself, would never come to an end.
    const pbx::ivr_node::variables vars = {{text("input"), text("12{input}")}, {text("x"), text("{x}")}};
    struct case_ {
        const char* value;
        const char* expanded;
    };
    // Decoding comes before expansion, so "%7Binput%7D" becomes "{input}" and then "12{input}". A
    // bare "&" turns into a line break and "=" into a colon. Blanks inside the braces are ignored,
    // an unknown name gives nothing, and a brace without its partner stays as it is.
    const case_ cases[] = {
        {"%2B49", "+49"},
        {"a+b", "a b"},
        {"a&b", "a\nb"},
        {"a=b", "a:b"},
        {"{input}", "12{input}"},
        {"{ input }#", "12{input}#"},
        {"{input}{input}", "12{input}12{input}"},
        {"<{nothing}>", "<>"},
        {"{x}", "{x}"},
        {"}{input}", "}{input}"},
        {"{input", "{input"},
        {"%7Binput%7D", "12{input}"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(str(pbx::ivr_node::expand_parameter(text(c.value), vars)), c.expanded);
    }
}

// "lang" and "cmc" change the call and keep it in the node; a missing
// parameter or an unknown action is logged and the other entries run.
TEST_F(ivr_actions, entries_run_in_order_and_the_call_stays_in_the_node)
{
    test_support::log_capture log(log_category_app, 9);
    const int32_t call = node_call();
    // "Lang" in mixed case must still be recognised, and of two "value" parameters the last one
    // counts. The first entry is a goto without a destination, which must not end the run as a
    // complete goto would. The set entry has no account, so it looks for the input, 7, and finds
    // no such user.
    run(call,
        "action:goto ACTION:Lang?value=de action:refer?x=1 action:nosuch?a=b action:set?value=1 "
        "action:cmc?value=1234&value=5678",
        "7");
    EXPECT_EQ(cobj(call, "lang"), "de");
    // The cmc entry comes last, after four entries that failed, so its value shows that none of
    // them stopped the list.
    EXPECT_EQ(cobj(call, "cmc"), "5678");
    EXPECT_EQ(cobj(call, "type"), "ivrnode");
    for (const char* line : {"3 IVR Node: Destination missing for goto", "7 IVR Node: Set language to de",
                             "3 IVR Node: Destination missing for refer", "3 IVR Node: Unknown action nosuch",
                             "3 IVR Node: User 7 not found"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.all();
}

// "dialplan" and "set" without "account" act on the account the input
// names; "set" writes its audit line first.
TEST_F(ivr_actions, dialplan_and_set_change_the_account_the_input_names)
{
    test_support::log_capture log(log_category_app, 9);
    const int32_t ext = account(d_, "extensions", "40");
    const int32_t other = account(d_, "extensions", "43");
    const int32_t gold = add(tables::dial_plan, {{"name", "gold"}, {"domain", num(d_)}});
    // This plan exists but belongs to another domain, so naming it from a call in the first domain
    // must end in "not found".
    add(tables::dial_plan, {{"name", "silver"}, {"domain", num(domain("b.example.com"))}});
    const int32_t call = node_call();
    // With input 40, "%2B1{input}" decodes to "+1{input}" and expands to "+140". The second set
    // names account 43 and so leaves 40 alone, and the third has no name and changes nothing.
    run(call,
        "action:dialplan?plan=gold action:set?name=cfb&value=%2B1{input} action:dialplan?plan=silver "
        "action:set?name=cfn&value=9&account=43 action:set?value=x action:dialplan?plan=gold&account=99",
        "40");
    // The user row holds the id of the plan's row, not its name.
    EXPECT_EQ(get(tables::users, ext, "dial_plan"), num(gold));
    EXPECT_EQ(str(get_account_setting(ext, text("cfb"))), "+140");
    EXPECT_EQ(str(get_account_setting(other, text("cfn"))), "9");
    // Account 43 was named by a set entry but by no dialplan entry, so its plan stays empty.
    EXPECT_EQ(get(tables::users, other, "dial_plan"), "");
    EXPECT_TRUE(log.has("8 IVR Node: Set dial plan for destination 40 to gold")) << log.all();
    EXPECT_TRUE(log.has("3 IVR Node: Dial plan silver not found")) << log.all();
    EXPECT_TRUE(log.has("3 IVR Node: Parameter not set")) << log.all();
    EXPECT_TRUE(log.has("3 IVR Node: User 40 not found")) << log.all();

    std::vector<std::string> audit;
    for (int32_t row : tables::extlog.list(text("u"), shared_string(node_)))
        audit.push_back(str(tables::extlog.get(row, text("m"))));
    // The whole list is compared, so order and number count as well: the set entry without a name
    // must leave no audit line.
    EXPECT_EQ(audit, (std::vector<std::string>{"IVR node 50 set parameter cfb to +140",
                                               "IVR node 50 set parameter cfn to 9"}));
}

// "goto" dials, "bye" hangs up with 486, and what follows them writes
// nothing into the call.
TEST_F(ivr_actions, goto_and_bye_end_the_run)
{
    struct case_ {
        const char* list;
        const char* type;
        bool busy;
    };
    // With input 41 the goto dials 41 and the call becomes a hunt call. After bye the call keeps
    // its type and the hang-up shows as a busy message. The entries behind either one would change
    // "lang" or "cmc" or queue a web request, so a run that went on too long is noticed.
    const case_ cases[] = {
        {"action:goto?dest={input} action:lang?value=fr action:cmc?value=1", "hunt", false},
        {"action:bye action:lang?value=fr http://127.0.0.1:9/x", "ivrnode", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.list);
        const int32_t call = node_call({{"lang", "en"}});
        // Called for its side effect: it throws away what creating the call posted, so the later
        // read holds just the messages of the run.
        posted();
        run(call, c.list, "41");
        EXPECT_EQ(cobj(call, "type"), c.type);
        EXPECT_EQ(cobj(call, "lang"), "en");
        EXPECT_EQ(cobj(call, "cmc"), "");
        const std::vector<std::string> out = posted();
        EXPECT_EQ(std::find(out.begin(), out.end(), busy()) != out.end(), c.busy);
    }
    // Checked after both cases, because the web address behind bye must not even open a client
    // connection.
    EXPECT_TRUE(webclient_connections.empty()) << "no request after the call ended";
}

TEST_F(ivr_actions, refer_sends_the_normalised_number_in_the_callers_dialog)
{
    const int32_t call = node_call();
    drain();
    // The "+" is form text for a blank, so the number arrives as "(212) 555-0100". Normalising
    // drops the punctuation and puts "+1" before the ten digits. The input is empty, since the
    // destination does not use it.
    run(call, "action:refer?dest=(212)+555-0100", "");
    const std::vector<bus_message> sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 55);
    EXPECT_EQ(sent[0].get(19), "caller-1");
    EXPECT_EQ(sent[0].get(144), "\"+12125550100\" <sip:+12125550100@a.example.com>");
    // Unlike goto, a refer leaves the call with the node.
    EXPECT_EQ(cobj(call, "type"), "ivrnode");
}

// The "url" action hands the variables to the action URL; its answer is
// matched by the node's rules while the call is still the node's.
TEST_F(ivr_actions, the_url_action_and_its_answer)
{
    settings({{"acturl_settings", "{\"url\":\"http://crm/{input}\"}"},
              {"acturl_regex", " !dest=([0-9]+)!\\1!  /a b/c/ !never"}});
    // The first character of a rule is its delimiter and the third occurrence ends it. That is why
    // the blank inside "/a b/c/" does not split the rule, while "!never", which has no closing
    // delimiters, is dropped.
    EXPECT_EQ(ivr_split_answer_rules(text(" !dest=([0-9]+)!\\1!  /a b/c/ !never")),
              (std::vector<shared_string>{text("!dest=([0-9]+)!\\1!"), text("/a b/c/")}));
    const int32_t call = node_call();
    run(call, "action:url", "12#");
    // An assertion that stops the test, because the next lines index the first element.
    ASSERT_EQ(url_requests.size(), 1u);
    EXPECT_EQ(url_requests[0].domain, d_);
    // The settings are passed on with "{input}" still in place; expanding them is not the node's
    // part here.
    EXPECT_EQ(url_requests[0].settings, "{\"url\":\"http://crm/{input}\"}");
    EXPECT_EQ(url_requests[0].variables, "cnam=Ann&from=555&to=50&account=50&input=12#");
    EXPECT_EQ(url_requests[0].context, context(call));

    struct case_ {
        const char* what;
        int status;
        const char* body;
        const char* type;
        bool busy;
    };
    // Rules are tried in order and may match anywhere in the body. "xa b" fails the first rule,
    // matches "a b" in the second and dials "c"; "ok dest=41" dials the captured 41. A 500 is
    // ignored even though its body would match, whereas a 200 that matches no rule hangs up.
    const case_ cases[] = {
        {"a failed request is ignored", 500, "dest=41", "ivrnode", false},
        {"no rule matches", 200, "nothing", "ivrnode", true},
        {"a blank inside an expression", 200, "xa b", "extcall", false},
        {"the first rule's result is dialled", 200, "ok dest=41", "hunt", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t this_call = node_call();
        posted();
        pbx::ivr_node::on_match_reply(text(context(this_call)), c.status, text(c.body));
        EXPECT_EQ(cobj(this_call, "type"), c.type);
        const std::vector<std::string> out = posted();
        EXPECT_EQ(std::find(out.begin(), out.end(), busy()) != out.end(), c.busy);
    }

    // The answer finds the call with another owner: nothing happens.
    const int32_t moved = node_call({{"iu", num(hunt_)}, {"type", "hunt"}});
    // The type of a call sent here is still "ivrnode", so the handler cannot go by the type alone
    // and must also compare the node id in "iu".
    const int32_t other_node = account(d_, "ivrnodes", "51");
    const int32_t elsewhere = node_call({{"iu", num(other_node)}});
    posted();
    pbx::ivr_node::on_match_reply(text(context(moved)), 200, text("dest=41"));
    pbx::ivr_node::on_match_reply(text(context(elsewhere)), 200, text("dest=41"));
    // An id of a call that does not exist must be passed over quietly too.
    pbx::ivr_node::on_match_reply(text("999 " + num(node_)), 200, text("dest=41"));
    EXPECT_EQ(cobj(moved, "type"), "hunt");
    EXPECT_EQ(cobj(elsewhere, "iu"), num(other_node));
    EXPECT_TRUE(posted().empty());
}

TEST_F(ivr_actions, the_answer_is_read_without_prefixes_or_letter_case)
{
    struct case_ {
        // Held as a string and not a pointer, because envelope() returns a temporary that would be
        // gone before the loop reads it.
        std::string body;
        const char* destination;
        const char* wavfile;
        const char* clear;
    };
    // Element names count without prefix and letter case, entities are decoded, and the last of
    // two equal elements wins. The path Envelope, Body, IVROutput is required: leaving out the
    // Envelope or putting another element in place of IVROutput gives empty fields, and so does a
    // document that breaks off.
    const case_ cases[] = {
        {envelope("<Destination>41</Destination>"), "41", "", ""},
        {envelope("<ns:destination>4&amp;1</ns:destination><ns:WAVFILE>a.wav</ns:WAVFILE><Clear>false</Clear>"),
         "4&1", "a.wav", "false"},
        {envelope("<CallID>x</CallID><Call-ID>y</Call-ID><Destination>1</Destination><Destination>2</Destination>"),
         "2", "", ""},
        {"<env:ENVELOPE><env:body><x:ivroutput><Destination>5</Destination></x:ivroutput></env:body></env:ENVELOPE>",
         "5", "", ""},
        {"<Body><IVROutput><Destination>41</Destination></IVROutput></Body>", "", "", ""},
        {"<Envelope><Body><Other><Destination>41</Destination></Other></Body></Envelope>", "", "", ""},
        {"", "", "", ""},
        {"<Envelope><Body><IVROutput><Destination>41", "", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.body);
        const ivr_output out = read_ivr_output(text(c.body));
        EXPECT_EQ(str(out.destination), c.destination);
        EXPECT_EQ(str(out.wavfile), c.wavfile);
        EXPECT_EQ(str(out.clear), c.clear);
    }
}

// WavFile wins over Destination; Clear "false" keeps the input; a failed
// request or an answer without values hangs up with 486.
TEST_F(ivr_actions, the_answer_plays_dials_or_hangs_up)
{
    test_support::log_capture log(log_category_app, 9);
    struct case_ {
        const char* what;
        int status;
        std::string body;
        const char* type;
        // The digits expected in "i1" afterwards. Like the prompts, they are compared just for
        // calls that stay with the node.
        const char* input;
        const char* prompts; // the rest of the play list afterwards
        bool busy;
        const char* line;
    };
    // With "a.wav b.wav" the first file is taken off to be played and "b.wav" stays in "if", while
    // the input 12 is cleared. A 201 is accepted like a 200. Output without its envelope is read
    // as empty, so the log line ends after "destination " and the call is hung up.
    const case_ cases[] = {
        {"destination", 200, envelope("<Destination>41</Destination>"), "hunt", "12", "", false,
         "8 IVR Node: Received response code 200 with destination 41"},
        {"wav wins", 200, envelope("<Destination>41</Destination><WavFile>a.wav b.wav</WavFile>"), "ivrnode", "",
         "b.wav", false, "8 IVR Node: Received response code 200 with wav a.wav b.wav"},
        {"clear false keeps the input", 201, envelope("<WavFile>a.wav</WavFile><Clear>false</Clear>"), "ivrnode",
         "12", "", false, ""},
        {"server error", 500, envelope("<Destination>41</Destination>"), "ivrnode", "12", "", true,
         "3 IVR Node: Received http code 500"},
        {"no envelope", 200, "<IVROutput><Destination>41</Destination></IVROutput>", "ivrnode", "12", "", true,
         "8 IVR Node: Received response code 200 with destination "},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a line logged by an earlier case could satisfy the check of a later one.
        log.clear();
        // The call starts with 12 entered, so cleared and kept input can be told apart.
        const int32_t call = node_call({{"i1", "12"}});
        posted();
        web_reply(call, c.status, c.body);
        EXPECT_EQ(cobj(call, "type"), c.type);
        if (std::string(c.type) == "ivrnode") {
            EXPECT_EQ(cobj(call, "i1"), c.input);
            EXPECT_EQ(cobj(call, "if"), c.prompts);
        }
        const std::vector<std::string> out = posted();
        EXPECT_EQ(std::find(out.begin(), out.end(), busy()) != out.end(), c.busy);
        // An empty text means the case has no log line to check.
        if (*c.line) {
            EXPECT_TRUE(log.has(c.line)) << log.all();
        }
    }
}

// An answer that comes after the call ended, or after it left the node,
// changes nothing.
TEST_F(ivr_actions, a_late_answer_is_dropped)
{
    const int32_t other_node = account(d_, "ivrnodes", "51");
    const int32_t gone = node_call();
    tables::cobjs.remove(gone);
    const int32_t moved = node_call({{"type", "hunt"}, {"iu", num(hunt_)}});
    const int32_t elsewhere = node_call({{"iu", num(other_node)}});
    posted();
    // A 500 hangs up a call that the node still owns, so an empty list of posted messages shows
    // that the answer was really dropped.
    for (int32_t call : {gone, moved, elsewhere})
        web_reply(call, 500, "");
    // Handling the answer must not bring the removed row back.
    EXPECT_FALSE(tables::cobjs.exists(gone));
    EXPECT_EQ(cobj(moved, "type"), "hunt");
    EXPECT_EQ(cobj(elsewhere, "type"), "ivrnode");
    EXPECT_TRUE(posted().empty());
}

// A play list from the web stays inside the data directory.
TEST_F(ivr_actions, a_play_list_from_the_web_plays_only_files_of_the_data_directory)
{
    test_support::log_capture log(log_category_app, 3);
    // Refused are a leading "..", a leading slash, a backslash and a ".." that follows "$a". The
    // name "..hidden.wav" merely begins with dots and is not a step up, so it stays, as do the
    // entries that are not files, such as "space10" and "dtmf:12#".
    const std::string list =
        "../x.wav /x.wav a\\b.wav $a/x.wav space10 prompts/x.wav $a/../../x.wav dtmf:12# prompts/..hidden.wav";
    EXPECT_EQ(str(ivr_safe_play_list(d_, text(list))), "$a/x.wav space10 prompts/x.wav dtmf:12# prompts/..hidden.wav");
    for (const char* refused : {"../x.wav", "/x.wav", "a\\b.wav", "$a/../../x.wav"})
        EXPECT_TRUE(log.has(std::string("3 IVR Node: Refused to play ") + refused)) << log.all();

    const int32_t call = node_call();
    posted();
    web_reply(call, 200, envelope("<WavFile>../x.wav $a/x.wav</WavFile>"));
    // The refused first entry is skipped and does not end the list, so the second is played at
    // once, with "$a" turned into "audio_en".
    EXPECT_EQ(posted(), std::vector<std::string>{play("audio_en/x.wav")});
}

namespace {

// Stands in for the SOAP subsystem's IVRInput body.
void soap_body(shared_string& out, const shared_string& call_id, const shared_string& output,
               const shared_string& from, const shared_string& to, const shared_string& address)
{
    std::string s = "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:sns=\"urn:x-sns\"><env:Body><sns:IVRInput>";
    const std::pair<const char*, const shared_string*> children[] = {
        {"CallID", &call_id}, {"Output", &output}, {"From", &from}, {"To", &to}, {"IpAdr", &address}};
    // Values are escaped because a caller such as "Ann & <Co>" would otherwise break the XML.
    for (const auto& [name, value] : children)
        s += std::string("<") + name + ">" + str(xml_escape(*value)) + "</" + name + ">";
    out = text(s + "</sns:IVRInput></env:Body></env:Envelope>\r\n");
}

// Runs the Python peer for as long as the object lives. The answers are pasted into a command
// line, so one that contains blanks or "$" needs its own quotes. With a directory given, the
// certificate and key paths are added as two more arguments.
struct soap_server {
    explicit soap_server(const std::string& answers, const std::string& tls_dir = "")
        : peer("exec python3 " PBX_SOURCE_DIR "/tests/apps/ivr_soap_peer.py " + answers +
               (tls_dir.empty() ? "" : " " + tls_dir + "/server.pem " + tls_dir + "/server.key"))
    {
        // The peer's first line tells which port it got: "port 8123" gives 8123. Any other line
        // leaves the port at 0, which the tests check before they build an address.
        const std::string first = peer.line();
        if (first.rfind("port ", 0) == 0)
            port = std::stoi(first.substr(5));
    }
    peer::background peer;
    int port = 0;
};

// Runs the main loop until no request is left in the web client.
void run_web_client() { net_test::run_until_web_clients_idle(20000); }

// The one queued request: "<method> <address><path> <headers> <connect> <answer> <tries> <context>".
std::string queued_request()
{
    // Requests are strung together without a separator, so a second one in the queue makes the
    // comparison fail. No request gives an empty string.
    std::string out;
    for (const auto& [key, c] : webclient_connections)
        for (const web_request& r : c->queue) {
            out += str(r.method) + " " + str(r.address) + str(r.path) + " ";
            for (const header_element& h : r.headers.elements)
                out += str(h.name) + "=" + str(h.value) + ";";
            out += " " + num(r.connect_ms) + " " + num(r.answer_ms) + " " + num(r.tries) + " " + str(r.context);
        }
    return out;
}

} // namespace

// python3's http.server takes the IVRInput POST of each matched input and
// answers in turn: a Destination (dialled), a WavFile with Clear "false"
// (played, input kept) and a 500 (hung up with 486).
TEST_F(ivr_actions, python_http_server_takes_the_input_and_its_answers_act)
{
    apps_neighbours.soap_ivr_input_event = soap_body;
    test_support::log_capture log(log_category_app, 3);
    // The single quotes keep the two files together as one answer and stop the shell from
    // replacing "$a", which must reach the node unchanged.
    soap_server server("dest:41 'wav:$a/x.wav ../y.wav' 500");
    ASSERT_GT(server.port, 0);
    const std::string address = "127.0.0.1:" + num(server.port);
    // The expression wants digits followed by "#", so "1" alone does not match and the request
    // waits for the second key. The result is then "1#".
    settings({{"soap_uri", "http://" + address + "/ivr"}, {"match", "!^([0-9]+#)$!\\1!"}, {"mute", "false"}});

    struct case_ {
        const char* type;
        const char* input;
        std::vector<std::string> posted;
    };
    // These follow the order of the answers given to the server; changing one list means changing
    // the other.
    const case_ cases[] = {
        {"hunt", "", {}},
        {"ivrnode", "1#", {"play"}},
        {"ivrnode", "1#", {"busy"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.type);
        const int32_t call = node_call({{"from", "\"Ann & <Co>\" <sip:555@a.example.com>"}});
        event(call, "1");
        event(call, "#");
        // Read before the loop runs, while the request is still in the queue. The three numbers
        // are the connect time, the answer time and the tries.
        EXPECT_EQ(queued_request(), "POST " + address + "/ivr SOAPAction=IvrInput;Content-Type=text/xml; 15000 15000 3 " +
                                        context(call));
        posted();
        run_web_client();
        // The peer reports the fields as it read them, so the caller's name appears unescaped
        // again, which checks the escaping from end to end.
        EXPECT_EQ(server.peer.line(), "IvrInput|POST|IvrInput|text/xml|cid-1@pc|1#|\"Ann & <Co>\" "
                                      "<sip:555@a.example.com>|<sip:50@a.example.com>|udp:127.0.0.1:5062");
        EXPECT_EQ(cobj(call, "type"), c.type);
        if (std::string(c.type) == "ivrnode") {
            EXPECT_EQ(cobj(call, "i1"), c.input);
        }
        std::vector<std::string> expected;
        for (const std::string& p : c.posted)
            expected.push_back(p == "play" ? play("audio_en/x.wav") : busy());
        // The full list is compared, so the dialled case must post nothing and the play case
        // exactly one message, with the refused second file leaving no trace.
        EXPECT_EQ(posted(), expected);
    }
    EXPECT_TRUE(log.has("3 IVR Node: Refused to play ../y.wav")) << log.all();
    EXPECT_TRUE(log.has("3 IVR Node: Received http code 500")) << log.all();
}

// The same over HTTPS, the server's certificate checked against the test
// CA.
TEST_F(ivr_actions, python_ssl_server_takes_the_input_over_https)
{
    const std::string dir = net_test::tls_material();
    ASSERT_FALSE(dir.empty());
    // Has to stay alive until the loop has run, since the certificate is checked during the
    // connection.
    net_test::trusted_test_ca trust(dir);
    // Lets the address use a host name while the connection goes to the local server.
    net_test::dns_table["secure.test"] = {"127.0.0.1", ""};
    apps_neighbours.soap_ivr_input_event = soap_body;
    soap_server server("dest:41", dir);
    ASSERT_GT(server.port, 0);
    // One match runs both entries: the language is set at once, and the request goes out for the
    // answer that later dials 41.
    settings({{"soap_uri", "action:lang?value=de https://secure.test:" + num(server.port) + "/ivr"},
              {"match", "!^7$!7!"}});
    const int32_t call = node_call();
    event(call, "7");
    run_web_client();
    EXPECT_EQ(server.peer.line(), "IvrInput|POST|IvrInput|text/xml|cid-1@pc|7|\"Ann\" "
                                  "<sip:555@a.example.com>|<sip:50@a.example.com>|udp:127.0.0.1:5062");
    EXPECT_EQ(cobj(call, "type"), "hunt");
    // The language set before the request is still there after the answer has moved the call on.
    EXPECT_EQ(cobj(call, "lang"), "de");
}

} // namespace ivr_actions_test_cpp
