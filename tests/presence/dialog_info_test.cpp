#include "presence/dialog_info.h"

#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "db/schema.h"
#include "dialog_fixture.h"

namespace dialog_info_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using dialog_info = dialog_fixture;

dialog_party party(const char* display, const char* identity, const char* target, const char* tag)
{
    dialog_party p;
    p.display = display;
    p.identity = identity;
    p.target = target;
    p.tag = tag;
    return p;
}

TEST_F(dialog_info, the_document_follows_the_template_byte_for_byte)
{
    dialog_list list;
    list.version = 5;
    dialog_list_entry ringing;
    ringing.id = "31";
    ringing.cid = "abc@host";
    ringing.dir = "recipient";
    ringing.state = dialog_early;
    ringing.remote = party("Bob & Co", "sip:40@example.com", "sip:*8712@example.com", "r1");
    ringing.local = party("", "sip:12@example.com", "", "l1");
    dialog_list_entry held;
    held.id = "32";
    held.state = dialog_confirmed;
    held.rendering = false;
    held.local = party("", "sip:12@example.com", "", "");
    held.remote = party("", "", "", "");
    dialog_list_entry ended;
    ended.id = "dnd";
    ended.state = dialog_terminated;
    ended.rendering = false;
    ended.local = party("Me", "sip:12@example.com", "sip:x@y", "");
    ended.remote = party("", "sip:9@z", "sip:*879@z", "");
    list.entries = {ringing, held, ended};

    shared_string doc;
    dialog_info_xml(list, doc, "sip:12@example.com");
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"5\" state=\"full\" "
        "entity=\"sip:12@example.com\">\r\n"
        "  <dialog id=\"31\" call-id=\"abc@host\" local-tag=\"l1\" remote-tag=\"r1\" direction=\"recipient\">\r\n"
        "    <state>early</state>\r\n"
        "    <local><identity>sip:12@example.com</identity></local>\r\n"
        "    <remote><identity display=\"Bob &amp; Co\">sip:40@example.com</identity>"
        "<target uri=\"sip:*8712@example.com\"/></remote>\r\n"
        "  </dialog>\r\n"
        "   <dialog id=\"32\">\r\n"
        "    <state>confirmed</state>\r\n"
        "    <local><identity>sip:12@example.com</identity><target uri=\"sip:12@example.com\">"
        "<param pname=\"+sip.rendering\" pval=\"no\"/></target></local>\r\n"
        "  </dialog>\r\n"
        "   <dialog id=\"dnd\">\r\n"
        "    <state>terminated</state>\r\n"
        "    <local><identity display=\"Me\">sip:12@example.com</identity></local>\r\n"
        "    <remote><identity>sip:9@z</identity></remote>\r\n"
        "  </dialog>\r\n"
        "</dialog-info>\r\n";
    EXPECT_EQ(str(doc), expected);

    // The cache is used until the entries change.
    list.body = "  <dialog id=\"cached\"/>\r\n";
    list.version = 6;
    dialog_info_xml(list, doc, "sip:12@example.com");
    EXPECT_NE(str(doc).find("version=\"6\""), std::string::npos);
    EXPECT_NE(str(doc).find("cached"), std::string::npos);
    dialog_list fresh;
    fresh.entries = {ringing};
    list.update(fresh);
    dialog_info_xml(list, doc, "sip:12@example.com");
    EXPECT_EQ(str(doc).find("cached"), std::string::npos);

    // No dialogs: nothing between the opening and the closing line.
    dialog_list empty;
    empty.version = 1;
    dialog_info_xml(empty, doc, "sip:a@b");
    EXPECT_EQ(str(doc), "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                        "version=\"1\" state=\"full\" entity=\"sip:a@b\">\r\n</dialog-info>\r\n");
}

TEST_F(dialog_info, the_dialog_subscribe_list_decides_who_watches)
{
    const int32_t a41 = add_account(domain_, "extensions", "41");
    const int32_t a500 = add_account(domain_, "extensions", "500");
    struct case_ {
        const char* list;
        int32_t subscriber;
        bool watch;
        bool early;
    };
    const case_ cases[] = {
        {"", a40_, true, true},
        {"50?", a12_, true, true}, // the account itself
        {"40", a40_, true, true},
        {"4?", a41, true, true},
        {"40:np", a40_, true, false},
        {"4*:np 40", a40_, true, false}, // the first match decides
        {"40 4*:np", a40_, true, true},
        {":np 5??", a500, true, true},  // empty patterns are skipped
        {"5??", a40_, false, false},
    };
    for (const case_& c : cases) {
        tables::users.set(a12_, "dialog_subscribe", c.list, false, false);
        EXPECT_EQ(may_subscribe_dialog(a12_, c.subscriber), c.watch) << c.list << " " << c.subscriber;
        EXPECT_EQ(may_subscribe_dialog_by_pattern(a12_, c.subscriber), c.early) << c.list << " " << c.subscriber;
    }
}

TEST_F(dialog_info, a_subscriber_without_pickup_right_sees_ringing_as_busy)
{
    const int32_t call = add_call({{"type", "attendant"}, {"is", "ringing"}, {"from", "<sip:7@example.com>;tag=f"},
                                   {"to", "<sip:12@example.com>"}});
    add_leg(call, {{"ext", id(a12_)}, {"state", "alerting"}, {"inbound", "false"}});
    const int32_t sub = add_subscription(a40_, id(a12_));
    struct case_ {
        const char* list;
        bool early;
    };
    const case_ cases[] = {{"", true}, {"40", true}, {"40:np", false}, {"7?", false}};
    for (const case_& c : cases) {
        tables::users.set(a12_, "dialog_subscribe", c.list, false, false);
        notifies.clear();
        clear_dialog_states();
        calculate_dialog_state(a12_);
        ASSERT_EQ(notifies.size(), 1u) << c.list;
        const std::string& body = notifies[0].body;
        EXPECT_EQ(body.find("<state>early</state>") != std::string::npos, c.early) << c.list;
        EXPECT_EQ(body.find("<target") != std::string::npos, c.early) << c.list;
        EXPECT_EQ(notifies[0].registration, sub);
        // The stored list keeps the ringing dialog for everybody else.
        EXPECT_EQ(state_of(a12_).entries.at(0).state, dialog_early) << c.list;
    }
}

TEST_F(dialog_info, a_drux_phone_gets_only_the_first_ringing_call)
{
    auto early = [](const char* id) {
        dialog_list_entry e;
        e.id = id;
        e.state = dialog_early;
        return e;
    };
    auto busy = [](const char* id) {
        dialog_list_entry e;
        e.id = id;
        e.state = dialog_confirmed;
        return e;
    };
    struct case_ {
        const char* agent;
        std::vector<dialog_list_entry> entries;
        std::string ids;
    };
    const case_ cases[] = {
        {"drux-t46/1.0", {busy("1"), early("2"), early("3")}, "2"},
        {"drux-t46/1.0", {busy("1"), busy("2")}, "1 2"},
        {"drux-t46/1.0", {early("1")}, "1"},
        {"Drux-t46/1.0", {busy("1"), early("2")}, "1 2"},
        {"phone/1.0", {busy("1"), early("2")}, "1 2"},
        {"dru", {busy("1"), early("2")}, "1 2"},
    };
    for (const case_& c : cases) {
        const int32_t sub = add_subscription(a40_, id(a12_), c.agent);
        dialog_list list;
        list.entries = c.entries;
        reduce_dialogs_for_phone(sub, list);
        std::string ids;
        for (const dialog_list_entry& e : list.entries)
            ids += (ids.empty() ? "" : " ") + str(e.id);
        EXPECT_EQ(ids, c.ids) << c.agent;
    }
}

TEST_F(dialog_info, dialog_subscriptions_of_a_user_text)
{
    const int32_t direct = add_subscription(a40_, "*8512");
    const int32_t expired = add_subscription(a40_, "*8512");
    tables::registrations.set(expired, "date", "0100000000000000", false, false);
    add_subscription(a40_, "*8540");
    const int32_t indexed = add_registration({{"event", "dialog"}, {"tuser", "other"}});
    const int32_t idx = tables::regidx.create(false);
    tables::regidx.set(idx, "user", "*8512", false, false);
    tables::regidx.set(idx, "reg", shared_string(indexed), false, false);
    tables::regidx.set(idx, "event", "dialog", false, false);
    account_contacts out;
    out.teams.insert(3);
    dialog_subscriptions_of(out, domain_, "*8512");
    std::vector<int32_t> rows;
    for (resultset::iterator it = out.registrations.begin(); *it >= 0; it.next())
        rows.push_back(*it);
    EXPECT_EQ(rows, (std::vector<int32_t>{direct, indexed}));
    EXPECT_TRUE(out.teams.empty());
    EXPECT_FALSE(tables::registrations.exists(expired));
}

} // namespace

} // namespace dialog_info_test_cpp
