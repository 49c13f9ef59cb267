/*
 * Checks how a browser's sip-register command becomes a SIP REGISTER and how the registration is
 * dropped again. Each test opens a connection for extension 12, sends it JSON and then reads the
 * posted SIP texts, the frames to the browser and the tables. The line code and the Call-ID kept
 * on the connection link the two halves: registering fills them in, and remove-registration uses
 * them and clears them. A push token additionally touches the fcmregs table and, for the app's
 * User-Agent, the calls waiting in fcm_calls.
 */
#include "web/wrtc_register.h"

#include <gtest/gtest.h>

#include "accounts/account_accessors.h"
#include "presence/reg_control.h"
#include "wrtc_fixture.h"

namespace wrtc_register_test_cpp {

using namespace wrtc_test;
using pbx::shared_string;

namespace {

class wrtc_register : public wrtc_fixture {
protected:
    pbx::http_request& app(const std::string& user_agent)
    {
        pbx::http_request& c = open(a12_, domain_);
        // The blank before the line end is deliberate: the User-Agent in the REGISTER and in the
        // table row is expected without it.
        c.headers = ss("GET /ws HTTP/1.1\r\nUser-Agent: " + user_agent + " \r\n");
        return c;
    }
};

TEST_F(wrtc_register, register_text_without_push_token)
{
    pbx::http_request& c = app("Mozilla/5.0 (X11)");
    send(c, R"({"action":"sip-register"})");
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(c.wrtc_line.length(), 8);
    EXPECT_EQ(str(c.wrtc_reg_callid), "wrtc-" + std::to_string(a12_));
    const std::string name_addr = str(pbx::account_name_addr(a12_));
    // The branch and the From tag vary from run to run and are masked. The line code varies too,
    // but it is kept on the connection, so the expected Contact can use its real value.
    const std::string text = mask_after(mask_branches(got[0]), ";tag=", 6, "\r\n", "T");
    EXPECT_EQ(text, "REGISTER sip:example.com SIP/2.0\r\n"
                    "Via: SIP/2.0/TLS 192.0.2.10:40000;branch=z9hG4bK-BRANCH;rport;WRTC\r\n"
                    "From: " + name_addr + ";tag=T\r\n"
                    "To: " + name_addr + "\r\n"
                    "Call-ID: wrtc-" + std::to_string(a12_) + "\r\n"
                    "CSeq: 1 REGISTER\r\nMax-Forwards: 70\r\n"
                    "Contact: <sip:12@192.0.2.10:40000;transport=tls;line=" + str(c.wrtc_line) + ";wrtc=true>\r\n"
                    "User-Agent: Mozilla/5.0 (X11)\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n");
    // Without a push token the Call-ID is built from the account number and no push row is
    // written.
    EXPECT_EQ(pbx::tables::fcmregs.size(), 0);
}

TEST_F(wrtc_register, push_token_row_is_found_by_device_else_by_token)
{
    // The row knows the device under an older token, so only a lookup by device can find it.
    const int32_t row = pbx::tables::fcmregs.create(false);
    pbx::tables::fcmregs.set(row, "device", "dev1", false, false);
    pbx::tables::fcmregs.set(row, "token", "old-token", false, false);
    pbx::http_request& c = app("ZantroPhone/14 extra");
    send(c, R"({"action":"sip-register","fcmtoken":"new-token-123","device":"dev1"})");
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 1u);
    // With a push token, the token itself serves as Call-ID in place of "wrtc-" and the account
    // number, and it is repeated as a parameter after the Contact.
    EXPECT_NE(got[0].find("Call-ID: new-token-123\r\n"), std::string::npos);
    EXPECT_NE(got[0].find(";wrtc=true>;fcmtoken=new-token-123\r\n"), std::string::npos) << got[0];
    // Still one row: the match by device overwrote the old token and filled in user, User-Agent
    // and time.
    EXPECT_EQ(pbx::tables::fcmregs.size(), 1);
    EXPECT_EQ(str(pbx::tables::fcmregs.get(row, "token")), "new-token-123");
    EXPECT_EQ(str(pbx::tables::fcmregs.get(row, "user")), std::to_string(a12_));
    EXPECT_EQ(str(pbx::tables::fcmregs.get(row, "ua")), "ZantroPhone/14 extra");
    EXPECT_FALSE(pbx::tables::fcmregs.get(row, "ts").empty());

    // Without a device: by token; an unknown token makes a new row.
    send(c, R"({"action":"sip-register","fcmtoken":"new-token-123"})");
    EXPECT_EQ(pbx::tables::fcmregs.size(), 1);
    send(c, R"({"action":"sip-register","fcmtoken":"third"})");
    EXPECT_EQ(pbx::tables::fcmregs.size(), 2);
    // No "fcm-confirm": this UA is not the app.
    EXPECT_TRUE(frames(c).empty());
}

TEST_F(wrtc_register, the_app_gets_at_most_one_call_of_its_own_account)
{
    const int32_t foreign = add_call(domain_, {a40_});
    const int32_t first = add_call(domain_, {a12_});
    const int32_t second = add_call(domain_, {a12_});
    // Parks a call under a port number the way a waiting push call is kept, identified by the cid
    // of the call's main leg.
    auto hold = [](int32_t port, int32_t call) {
        pbx::fcm_call& f = pbx::fcm_calls[port];
        f.call_id = pbx::tables::legs.get(pbx::tables::cobjs.get(call, "leg").to_int(), "cid");
    };
    // The foreign call gets the lowest port, so it is looked at first and has to be passed over.
    // Of the account's two calls, port 5 is confirmed and port 6 gets no frame.
    hold(3, foreign);
    hold(5, first);
    hold(6, second);
    pbx::http_request& c = app("ZantroPhone/13 (Android)");
    std::vector<posted> others;
    send(c, R"({"action":"sip-register","fcmtoken":"tok","device":"d"})");
    texts(&others);
    EXPECT_EQ(frames(c), std::vector<std::string>{R"({"action":"fcm-confirm","id":"5","confirm":"true"})"});
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].type, pbx::to_server::update_socket);
    // The log line proves that the foreign call was examined and rejected, not simply missed.
    EXPECT_TRUE(sip_logged("5 Checking " + str(pbx::tables::cobjs.get(foreign, "leg")) + " " +
                           str(pbx::fcm_calls[3].call_id) + "  "))
        << all_logs();
}

TEST_F(wrtc_register, dropping_removes_only_browser_contacts)
{
    // Both rows have the same account and Call-ID, so the Contact alone decides: the one with
    // wrtc=true and this connection's line code goes, the desk phone's plain address stays.
    struct case_ {
        const char* contact;
        bool removed;
    };
    const std::vector<case_> cases = {
        {"<sip:12@192.0.2.10:40000;transport=tls;line=abcdefgh;wrtc=true>", true},
        {"<sip:12@192.0.2.7:5060>", false},
    };
    for (const case_& tc : cases) {
        SCOPED_TRACE(tc.contact);
        const int32_t row = add_registration({{"domain", std::to_string(domain_)},
                                              {"fuser", std::to_string(a12_)},
                                              {"callid", "wrtc-" + std::to_string(a12_)},
                                              {"contact", tc.contact}});
        pbx::http_request& c = open(a12_, domain_);
        c.wrtc_reg_callid = ss("wrtc-" + std::to_string(a12_));
        c.wrtc_line = "abcdefgh";
        send(c, R"({"action":"remove-registration"})");
        EXPECT_EQ(!pbx::tables::registrations.exists(row), tc.removed);
        // The connection forgets its registration in both cases, even when the table row stays.
        EXPECT_TRUE(c.wrtc_reg_callid.empty());
        EXPECT_TRUE(c.wrtc_line.empty());
        // A row that was rightly kept is removed here, so no registration is left over from a
        // case.
        if (pbx::tables::registrations.exists(row))
            pbx::tables::registrations.remove(row);
        pbx::delete_connection(c.id);
    }
}

} // namespace

} // namespace wrtc_register_test_cpp
