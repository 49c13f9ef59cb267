// The pages set up a domain and its accounts, and phones then call with
// what the pages set: headless chromium creates domain "example.test",
// extensions 40, 41 (with voicemail) and 42 and a hunt group through the
// administrator's pages; baresip phones register with the passwords typed
// there and call each other; the administrator's call list shows the call;
// 41 changes forwarding and do not disturb on its own page and the next
// calls follow; the message left in 41's mailbox plays on its voicemail
// page; 40's browser phone calls 42. Screenshots go into
// test_output/pages_calls in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pages_fixture.h"
#include "support/exchange_calls.h"

namespace pages_calls_program_test_cpp {

using namespace pages_fixture;

class pages_calls_program : public pages_test {
protected:
    pages_calls_program() : pages_test("web_pages_calls", "pages_calls") {}

    // A baresip phone of example.test with the password set on the page,
    // sending the tone file.
    std::unique_ptr<exchange_calls::phone> phone(const std::string& number, const std::string& tone)
    {
        exchange_calls::phone_options o = exchange_calls::options(number, tone);
        o.domain = "example.test";
        o.password = "Sip-" + number + "-page-pass";
        o.seconds = 120;
        return std::make_unique<exchange_calls::phone>(dir_, data_, o);
    }
    static int calls_ended(const exchange_calls::phone& p)
    {
        int n = 0;
        const std::string out = p.output();
        for (size_t at = out.find(" terminated (duration: "); at != std::string::npos;
             at = out.find(" terminated (duration: ", at + 1))
            ++n;
        return n;
    }
    // Waits until the phone's calls_ended reached the count.
    static bool wait_calls_ended(const exchange_calls::phone& p, int count, int ms = 20000)
    {
        for (int waited = 0; waited < ms; waited += 100) {
            if (calls_ended(p) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return calls_ended(p) >= count;
    }
};

// The steps that create one account on the accounts page; name: the
// first name of an extension, the name of another kind.
std::string create_account(const std::string& kind, const std::string& number, const std::string& name,
                           bool mailbox)
{
    std::vector<std::string> list = {choose("#new_type", kind), type("#new_number", number),
                                     type(kind == "extensions" ? "#new_first" : "#new_name", name)};
    if (kind == "extensions") {
        list.push_back(type("#new_password", "Sip-" + number + "-page-pass"));
        list.push_back(type("#new_web_pass", "Web-" + number + "-page-pass"));
        if (mailbox)
            list.push_back(click("#new_mailbox"));
    }
    list.push_back(click("#create_button"));
    // The row shows before the page has saved the account's settings and
    // emptied the form: the next account is typed only after that.
    list.push_back(wait("!!document.querySelector('tr[data-account=\"" + number + "\"]')"));
    list.push_back(wait_message("Account " + number + " created."));
    std::string out;
    for (const std::string& s : list)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

TEST_F(pages_calls_program, phones_call_with_what_the_pages_set_and_a_message_plays_on_the_voicemail_page)
{
    // The domain and its accounts, made through the pages only.
    const browser_run setup = browse(steps({
        size(1280, 800), admin_login(),
        type("#domain_name", "example.test"), click("#create_button"),
        wait("!!document.querySelector('tr[data-domain=\"example.test\"]')"),
        click("tr[data-domain=\"example.test\"] a"),
        wait("location.pathname === '/adm_accounts.htm' && document.getElementById('domain').textContent === "
             "'example.test'"),
        click("#create_box summary"), create_account("extensions", "40", "Ann", false),
        create_account("extensions", "41", "Bob", true), create_account("extensions", "42", "Cem", false),
        create_account("hunts", "60", "Sales", false),
        print("[...document.querySelectorAll('#accounts tr')].map(r => r.dataset.account + ' ' + "
              "r.children[2].textContent)"),
        shot(out_ + "/accounts-example-1280.png"),
    }));
    ASSERT_TRUE(setup.complete) << setup.all;
    ASSERT_EQ(setup.values.size(), 1u) << setup.all;
    EXPECT_EQ(setup.values[0], "[\"40 Extension\", \"41 Extension\", \"42 Extension\", \"60 Hunt group\"]");
    EXPECT_TRUE(setup.problems.empty()) << setup.all;
    const std::string settings = curl("/rest/domain/example.test/user_settings/41");
    EXPECT_NE(settings.find("\"mb_enable\":\"true\""), std::string::npos) << settings;

    // The phones register with the passwords typed into the page; 40
    // calls 41, which answers and hangs up when its two seconds of tone
    // end.
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/500.wav", 500, 14));
    ASSERT_TRUE(exchange_calls::make_tone_wav(dir_ + "/1000.wav", 1000, 2));
    const auto forty = phone("40", dir_ + "/500.wav");
    const auto forty_one = phone("41", dir_ + "/1000.wav");
    const auto forty_two = phone("42", dir_ + "/1000.wav");
    ASSERT_TRUE(forty->wait_registered()) << forty->output();
    ASSERT_TRUE(forty_one->wait_registered()) << forty_one->output();
    ASSERT_TRUE(forty_two->wait_registered()) << forty_two->output();
    forty->dial("41");
    ASSERT_TRUE(wait_calls_ended(*forty_one, 1)) << forty_one->output() << pbx_->output();
    ASSERT_TRUE(wait_calls_ended(*forty, 1)) << forty->output();
    EXPECT_GE(forty_one->call_seconds(), 1) << forty_one->output();

    // The call in the administrator's list of the domain's calls.
    const browser_run calls = browse(steps({
        size(1280, 800), admin_login(),
        go("/adm_calls.htm#example.test", "document.querySelectorAll('#cdrs tr').length > 0"),
        print("[...document.querySelector('#cdrs tr').children].slice(1, 4).map(c => c.textContent)"),
        shot(out_ + "/calls-example-1280.png"), size(390, 844), shot(out_ + "/calls-example-390.png"),
    }));
    ASSERT_TRUE(calls.complete) << calls.all;
    ASSERT_EQ(calls.values.size(), 1u) << calls.all;
    EXPECT_NE(calls.values[0].find("40@example.test"), std::string::npos) << calls.values[0];
    EXPECT_NE(calls.values[0].find("41@example.test"), std::string::npos) << calls.values[0];
    EXPECT_NE(calls.values[0].find("\"0:0"), std::string::npos) << "a talk time of seconds: " << calls.values[0];
    EXPECT_TRUE(calls.problems.empty()) << calls.all;

    // 41 forwards its calls to 42 on its own page: 40's next call to 41
    // rings 42 and not 41.
    const std::string user_login =
        login("41@example.test", "Web-41-page-pass",
              "location.pathname === '/usr_index.htm' && document.getElementById('cfa').matches(':enabled')");
    const browser_run forward = browse(steps({
        size(390, 844), user_login, type("#cfa", "42"), click("#save_button"), wait_message("saved"),
    }));
    ASSERT_TRUE(forward.complete) << forward.all;
    EXPECT_TRUE(forward.problems.empty()) << forward.all;
    forty->dial("41");
    EXPECT_TRUE(wait_calls_ended(*forty_two, 1)) << forty_two->output() << pbx_->output();
    ASSERT_TRUE(wait_calls_ended(*forty, 2)) << forty->output();
    EXPECT_EQ(calls_ended(*forty_one), 1) << forty_one->output();

    // Do not disturb instead: the next call goes to 41's mailbox, where 40
    // leaves what its fourteen seconds of tone hold after the greeting.
    const browser_run quiet = browse(steps({
        size(390, 844), user_login, type("#cfa", ""), click("#dnd"), click("#save_button"), wait_message("saved"),
        print("[document.getElementById('dnd').checked, document.getElementById('cfa').value]"),
    }));
    ASSERT_TRUE(quiet.complete) << quiet.all;
    ASSERT_EQ(quiet.values.size(), 1u) << quiet.all;
    EXPECT_EQ(quiet.values[0], "[true, \"\"]");
    forty->dial("41");
    ASSERT_TRUE(wait_calls_ended(*forty, 3, 30000)) << forty->output() << pbx_->output();
    EXPECT_EQ(calls_ended(*forty_one), 1) << forty_one->output();
    EXPECT_EQ(calls_ended(*forty_two), 1) << forty_two->output();

    // The message on 41's voicemail page: listed as new, and played in the
    // page's audio element from the server's WAV.
    const browser_run mailbox = browse(steps({
        size(1280, 800), user_login, click("#nav a[href=\"/usr_messages.htm\"]"),
        wait("document.querySelectorAll('#messages tr[data-message]').length > 0"),
        print("[...document.querySelectorAll('#messages tr[data-message]')].map(r => r.textContent.includes('new'))"),
        click("#messages tr[data-message] button[data-play]"),
        wait("document.getElementById('player').readyState >= 1 && document.getElementById('player').duration > 0", 15),
        print("document.getElementById('player').duration > 2"), responses("/message/"),
        shot(out_ + "/voicemail-1280.png"),
        click("#nav a[href=\"/usr_history.htm\"]"), wait("document.querySelectorAll('#calls tr').length > 0"),
        shot(out_ + "/history-1280.png"),
    }));
    ASSERT_TRUE(mailbox.complete) << mailbox.all << pbx_->output();
    ASSERT_EQ(mailbox.values.size(), 3u) << mailbox.all;
    EXPECT_EQ(mailbox.values[0], "[true]");
    EXPECT_EQ(mailbox.values[1], "true");
    // The audio element asks for a range of the file; every answer is a
    // success.
    EXPECT_NE(mailbox.values[2].find("/rest/user/self/message/"), std::string::npos) << mailbox.values[2];
    EXPECT_EQ(mailbox.values[2].find("[4"), std::string::npos) << mailbox.values[2];
    EXPECT_EQ(mailbox.values[2].find("[5"), std::string::npos) << mailbox.values[2];
    EXPECT_TRUE(mailbox.problems.empty()) << mailbox.all;

    // 40's browser phone calls 42 (41 does not disturb), which answers and
    // hangs up after its two seconds of tone. The browser's media would use its addresses
    // beyond loopback, so its peer connection is one that offers a media
    // address on loopback and gathers none; the answer it is given must
    // be a description the browser reads.
    const std::string loopback_peer =
        "window.RTCPeerConnection = class { constructor() { this.iceGatheringState = 'complete'; "
        "this.localDescription = null; this.remoteDescription = null; } addTrack() {} addEventListener() {} "
        "close() {} async addIceCandidate() {} async createOffer() { return {type: 'offer', sdp: "
        "'v=0\\r\\no=- 1 1 IN IP4 127.0.0.1\\r\\ns=-\\r\\nc=IN IP4 127.0.0.1\\r\\nt=0 0\\r\\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 0\\r\\na=rtpmap:0 PCMU/8000\\r\\na=sendrecv\\r\\n'}; } "
        "async setLocalDescription(d) { this.localDescription = d; } "
        "async setRemoteDescription(d) { window.answers = [...(window.answers || []), d.sdp]; "
        "this.remoteDescription = d; } }; true";
    const browser_run browser_phone = browse(steps({
        size(390, 844),
        login("40@example.test", "Web-40-page-pass",
              "location.pathname === '/usr_index.htm' && document.getElementById('nav').textContent !== ''"),
        click("#nav_toggle"), click("#nav a[href=\"/usr_phone.htm\"]"),
        wait("document.getElementById('state').textContent === 'ready'"),
        print(loopback_peer),
        print("window.states = []; new MutationObserver(() => states.push(document.getElementById('state')."
              "textContent)).observe(document.getElementById('state'), {childList: true}); true"),
        type("#number", "42"), click("#call_button"), wait("states.includes('connected')", 15),
        shot(out_ + "/phone-390.png"), wait_message("has ended", 20),
        print("[states[0], states.includes('connected'), states[states.length - 1]]"),
        print("answers.map(a => /^m=audio [0-9]+ UDP\\/TLS\\/RTP\\/SAVPF [0-9 ]+$/m.test(a))"),
    }));
    EXPECT_TRUE(wait_calls_ended(*forty_two, 2)) << forty_two->output();
    ASSERT_TRUE(browser_phone.complete) << browser_phone.all << pbx_->output();
    ASSERT_EQ(browser_phone.values.size(), 4u) << browser_phone.all;
    EXPECT_EQ(browser_phone.values[2], "[\"calling\", true, \"ready\"]");
    EXPECT_EQ(browser_phone.values[3], "[true]") << browser_phone.all;
    EXPECT_TRUE(browser_phone.problems.empty()) << browser_phone.all;
}

} // namespace pages_calls_program_test_cpp
