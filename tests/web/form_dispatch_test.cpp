// The form dispatcher: which of the 79 action words runs, for whom, and the
// one answer that follows.
#include <filesystem>

#include "core/string_lists.h"
#include "support/log_capture.h"
#include "web/forms/form_dispatch.h"
#include "forms_fixture.h"

namespace form_dispatch_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Every word in the order of testing, with what its action leaves behind
// when it runs (nullptr: the recorder of its own member, "form WORD").
struct word_effect {
    const char* word;
    const char* effect;
};
const word_effect words_in_order[] = {
    {"save", nullptr},
    {"savetar", nullptr},
    {"savepnp", nullptr},
    {"syncmacs", "rps_sync_system"},
    {"importcert", nullptr},
    {"savemoh", "form savemoh|moh cleared"},
    {"newmoh", "moh cleared"},
    {"editmoh", "moh row"},
    {"saveaudio", nullptr},
    {"restart", nullptr},
    {"upload", nullptr},
    {"dump", "dump"},
    {"quickdump", "quickdump"},
    {"templates", nullptr},
    {"translation", nullptr},
    {"adddialplan", nullptr},
    {"addtrunk", "trunk form"},
    {"addconf", nullptr},
    {"searchadrbook", nullptr},
    {"activesync", nullptr},
    {"loadadrbook", nullptr},
    {"clear_wavcache", nullptr},
    {"clear_callport", nullptr},
    {"write_file", ""},
    {"deletecert", nullptr},
    {"editaccount", nullptr},
    {"addacc", nullptr},
    {"editdomain", nullptr},
    {"savedial", "log Could not save dial plan because some issue in the session. Please try it later..."},
    {"savetrunk", "log Could not save trunk because it affects another domain"},
    {"addreg", nullptr},
    {"sendim", nullptr},
    {"clearlog", nullptr},
    {"clearreg", nullptr},
    {"welcome", nullptr},
    {"testemail", nullptr},
    {"checksync", nullptr},
    {"trunkreg", nullptr},
    {"adrbookdel", nullptr},
    {"domaindel", nullptr},
    {"gotodomain", nullptr},
    {"domainedit", nullptr},
    {"dialplanedit", "dialplan set"},
    {"dialplandel", nullptr},
    {"dialentrydel", nullptr},
    {"send_cdr", nullptr},
    {"sq", nullptr},
    {"msgdel", nullptr},
    {"pagedel", nullptr},
    {"delete_conf", nullptr},
    {"sched_conf", nullptr},
    {"load_conf", nullptr},
    {"delete_call", nullptr},
    {"delete_selected", nullptr},
    {"reboot_selected", nullptr},
    {"disable_selected", nullptr},
    {"enable_selected", nullptr},
    {"disable_trunks", nullptr},
    {"enable_trunks", nullptr},
    {"delete_address", nullptr},
    {"white_list", nullptr},
    {"black_list", nullptr},
    {"clear_reg", nullptr},
    {"remove_cellphone", nullptr},
    {"remove_email", nullptr},
    {"remove_mac", nullptr},
    {"delete_voicemail", nullptr},
    {"delete_recording", nullptr},
    {"delete_outbound", nullptr},
    {"reset_outbound", nullptr},
    {"edit_texts", nullptr},
    {"delete_dialplan", nullptr},
    {"delete_domain", nullptr},
    {"domain_log_level", nullptr},
    {"deletemoh", nullptr},
    {"deleteaudio", nullptr},
    {"acc_action", nullptr},
    {"addob", nullptr},
    {"setloc", nullptr},
};

std::vector<std::string> expected_effect(const word_effect& w)
{
    if (!w.effect)
        return {std::string("form ") + w.word};
    std::vector<std::string> out;
    for (const shared_string& piece : split_list(shared_string(w.effect), '|'))
        out.push_back(str(piece));
    return out;
}

// The number of status lines in an answer.
int answers_in(const std::string& bytes)
{
    int n = 0;
    for (size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1))
        ++n;
    return n;
}

// The answer carries the stored page (as the session's scope sees it).
bool serves(const std::string& answer, const std::string& page)
{
    return served_page(answer).rfind("serve " + page + " for ", 0) == 0;
}

class form_dispatch : public forms_fixture {
protected:
    // The recorded actions, then what the actions carried out here left in
    // the session "s0" and in the working directory.
    std::vector<std::string> effects()
    {
        std::vector<std::string> out = web_calls;
        web_session& s = session_map[shared_string("s0")];
        if (str(s.get("moh_name")) == "")
            out.push_back("moh cleared");
        if (str(s.get("moh_name")) == "hold music")
            out.push_back("moh row");
        if (std::filesystem::exists("dump/info.txt"))
            out.push_back("dump");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("dump", error))
            if (entry.path().filename().string().rfind("quickinfo_", 0) == 0)
                out.push_back("quickdump");
        if (str(s.get("dom_name")) == "true")
            out.push_back("trunk form");
        if (!s.get("dialplan").empty())
            out.push_back("dialplan set");
        append_logged(out);
        return out;
    }

    // The WEBSERVER lines of level 2 logged since the last call, as
    // "log TEXT", and a renamed trunk as "trunk renamed".
    void append_logged(std::vector<std::string>& out)
    {
        for (const test_support::logged_line& l : log_.stored())
            if (l.level == 2)
                out.push_back("log " + l.text);
        log_.clear();
        if (str(tables::trunks.get(trunk, "name")) == "renamed") {
            out.push_back("trunk renamed");
            tables::trunks.set(trunk, "name", shared_string("carrier"), true, false);
        }
    }

    test_support::log_capture log_{log_category_webserver, 2};

    void reset_s0()
    {
        web_session& s = session("s0", session_builtin_admin);
        s.vars.clear();
        s.set("domain", shared_string(domain));
        s.set("moh_name", shared_string("old"));
        std::filesystem::remove_all("dump");
        web_calls.clear();
    }

    // A connection bound to the session (none for an empty id) with the form.
    http_request& bound(const char* session_id, const std::string& fields)
    {
        http_request& c = connection();
        c.version = shared_string("HTTP/1.1");
        c.set_session(shared_string(session_id));
        split_form(text(fields), c.vars);
        return c;
    }
};

} // namespace

// Each word runs alone, and beside the next word of the table only the
// first of the two runs: the table's order, word for word. Every post is
// answered once, with the page.
TEST_F(form_dispatch, only_the_first_of_two_words_runs)
{
    const int32_t moh = tables::mohs.create(false);
    tables::mohs.set(moh, "name", shared_string("hold music"), true, false);
    const std::string value = std::to_string(moh);
    // "dialplanedit" takes only a plan that exists.
    for (int32_t plan = 0; plan < moh;)
        plan = tables::dial_plan.create(false);
    const size_t n = std::size(words_in_order);
    for (size_t i = 0; i < n; ++i) {
        const word_effect& w = words_in_order[i];
        std::string fields = std::string(w.word) + "=" + value;
        if (i + 1 < n)
            fields += "&" + std::string(words_in_order[i + 1].word) + "=" + value;
        reset_s0();
        const std::string answer = post_form("s0", "a", fields);
        EXPECT_EQ(effects(), expected_effect(w)) << fields;
        EXPECT_EQ(answers_in(answer), 1) << fields;
        EXPECT_TRUE(serves(answer, "a")) << fields;
    }
    std::filesystem::remove_all("dump");
}

TEST_F(form_dispatch, words_and_their_conditions)
{
    const std::string rename_trunk = "savetrunk=1&text=tname:renamed&trunk=" + std::to_string(trunk);
    struct case_ {
        const char* what;
        const char* session;
        std::map<int, std::string> settings;
        std::string form;
        std::vector<std::string> calls;
    };
    const case_ cases[] = {
        {"an image button restores", "s0", {}, "savetar.x=3&savetar=", {"form savetar"}},
        {"the field tests ignore .x", "s0", {}, "clearlog.x=3", {}},
        {"an empty word is absent", "s0", {}, "save=&templates=1", {"form templates"}},
        {"sq hides msgdel", "s3", {}, "sq=1&msgdel=2", {"form sq"}},
        {"settings are for system administrators only", "s1", {}, "save=1&savetar=1", {"form save"}},
        {"a domain administrator cannot save settings", "s2", {}, "save=1&templates=1", {"form templates"}},
        {"account setting false: refused, later word runs", "s2", {{207, "false"}},
         "delete_selected=1&white_list=1", {"form white_list"}},
        {"a user never deletes accounts", "s3", {}, "delete_selected=1&white_list=1", {"form white_list"}},
        {"a domain administrator deletes accounts", "s2", {}, "delete_selected=1&white_list=1",
         {"form delete_selected"}},
        {"False is not false", "s2", {{207, "False"}}, "delete_selected=1", {"form delete_selected"}},
        {"a system administrator is never refused", "s1", {{207, "false"}}, "delete_selected=1",
         {"form delete_selected"}},
        {"a user adds no trunk", "s3", {}, "addtrunk=1&addconf=1", {"form addconf"}},
        {"a user edits no dial plan", "s3", {}, "savedial=1&addreg=1", {"form addreg"}},
        {"dial plans closed to domain administrators", "s2", {{206, "false"}}, "dialplandel=4&send_cdr=1",
         {"form send_cdr"}},
        // Rows without a condition end the testing even when refused inside.
        {"a user does not edit the domain", "s3", {}, "editdomain=1&addreg=1", {}},
        {"a domain administrator edits the domain", "s2", {}, "editdomain=1", {"form editdomain"}},
        // Whose call a user may end is the action's own check (a leg of
        // the user's account).
        {"a user's hang-up goes to its action", "s3", {}, "delete_call=5&delete_selected=1", {"form delete_call"}},
        {"a user clears no registration", "s3", {}, "clear_reg=1", {}},
        {"a user saves no trunk", "s3", {}, rename_trunk + "&addreg=1", {}},
        {"trunks closed to domain administrators", "s2", {{205, "false"}}, rename_trunk, {}},
        {"a domain administrator saves trunks", "s2", {}, rename_trunk, {"trunk renamed"}},
        {"not the trunk of another domain", "s2", {}, "savetrunk=1&text=tname:renamed&trunk=" + std::to_string(other_trunk),
         {"log Could not save trunk because it affects another domain"}},
        // Rows on the session's own account: the setting alone.
        {"a user deletes own recordings", "s3", {}, "delete_recording=1", {"form delete_recording"}},
        {"recordings closed by the setting", "s3", {{207, "false"}}, "delete_recording=1&domain_log_level=1",
         {"form domain_log_level"}},
    };
    for (const case_& k : cases) {
        settings = k.settings;
        web_calls.clear();
        const std::string answer = post_form(k.session, "a", k.form);
        std::vector<std::string> calls = web_calls;
        append_logged(calls);
        EXPECT_EQ(calls, k.calls) << k.what;
        EXPECT_EQ(answers_in(answer), 1) << k.what;
        EXPECT_TRUE(serves(answer, "a")) << k.what;
    }
}

TEST_F(form_dispatch, a_request_without_session_runs_nothing)
{
    for (const char* id : {"", "unknown"}) {
        http_request& c = bound(id, "save=1&templates=1&write_file=1&setloc=1");
        post_file(c, shared_string("a"));
        EXPECT_TRUE(web_calls.empty()) << id;
        EXPECT_TRUE(serves(peer.read(), "a")) << id;
    }
}

TEST_F(form_dispatch, a_download_answers_instead_of_the_page)
{
    for (bool answers : {true, false}) {
        downloads_answer = answers;
        for (const char* word : {"sched_conf", "load_conf"}) {
            const std::string answer = post_form("s3", "a", std::string(word) + "=1");
            EXPECT_EQ(answers_in(answer), 1) << word;
            if (answers)
                EXPECT_NE(answer.find("\r\n\r\n" + std::string(word)), std::string::npos) << answer;
            else
                EXPECT_TRUE(serves(answer, "a")) << word;
        }
    }
}

TEST_F(form_dispatch, an_empty_page_serves_the_login_target)
{
    session_map[shared_string("s3")].set("reg_link", shared_string("reg_status.htm"));
    http_request& c = bound("s3", "welcome=1");
    post_file(c, shared_string());
    const std::string answer = peer.read();
    EXPECT_EQ(answers_in(answer), 1);
    EXPECT_TRUE(serves(answer, "reg_status.htm"));
    EXPECT_EQ(web_calls, std::vector<std::string>{"form welcome"});
}

// The three edit rights by session type and setting.
TEST_F(form_dispatch, edit_rights_by_session_type)
{
    struct case_ {
        const char* session;
        const char* setting;
        bool allowed;
    };
    const case_ cases[] = {
        {"s0", "false", true}, {"s1", "false", true}, {"s0", "true", true},  {"s1", "", true},
        {"s2", "true", true},  {"s2", "", true},      {"s2", "False", true}, {"s2", "false", false},
        {"s3", "true", false}, {"s3", "false", false}, {"s4", "true", false}, {"", "true", false},
    };
    struct right {
        int setting;
        bool (*test)(http_request&);
    };
    const right rights[] = {{205, may_edit_trunks}, {206, may_edit_dial_plans}, {207, may_edit_accounts}};
    for (const right& r : rights) {
        for (const case_& k : cases) {
            settings = {{r.setting, k.setting}};
            http_request& c = bound(k.session, "");
            EXPECT_EQ(r.test(c), k.allowed) << r.setting << " " << k.session << " '" << k.setting << "'";
            delete_connection(c.id);
        }
        // Another right's setting does not count.
        settings = {{r.setting == 205 ? 206 : 205, "false"}};
        EXPECT_TRUE(r.test(bound("s2", ""))) << r.setting;
    }
    // A domain administrator without a domain administers none.
    session_map[shared_string("s2")].vars.erase(shared_string("domain"));
    settings.clear();
    EXPECT_FALSE(may_edit_accounts(bound("s2", "")));
}

// Until provisioning is there, the phone list sync only says so.
TEST_F(form_dispatch, phone_sync_without_provisioning_is_logged)
{
    web_forms.rps_sync_system = saved_forms_.saved().rps_sync_system;
    const std::string answer = post_form("s1", "a", "syncmacs=1");
    EXPECT_TRUE(serves(answer, "a"));
    EXPECT_EQ(env->log->count("5 syncmacs: provisioning not available"), 1) << env->log->all();
}

TEST_F(form_dispatch, reading_a_field_inserts_nothing)
{
    form_map form;
    form[shared_string("a")] = shared_string("1");
    form[shared_string("img.x")] = shared_string("4");
    EXPECT_TRUE(form_has_action(form, "img"));
    EXPECT_FALSE(form_has_field(form, "img"));
    EXPECT_FALSE(form_has_action(form, "b"));
    EXPECT_TRUE(form_value(form, "c").empty());
    EXPECT_EQ(form.size(), 2u);
}

} // namespace form_dispatch_test_cpp
