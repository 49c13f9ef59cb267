/*
 * Tests the domain export from single rows up to the finished archive. The tests fill tables and
 * files, export, and then look at the XML document and at the numbered members that carry file
 * contents; an element refers to its file by the member's number. References between rows are
 * expected as names instead of row numbers, and references to rows that are gone drop out. One
 * test exports accounts directly into a domain_backup, and the last one has Python read the
 * archive as an independent check.
 */
#include "accounts/domain_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/settings_reader.h"
#include "core/xml_element.h"
#include "db/settings_store.h"
#include "domain_backup_fixture.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace domain_export_test_cpp {

using namespace pbx;
using namespace backup_test;
using db_test::write_file;

namespace {

// The setting that holds the path pattern of recordings; the file test points it at a folder
// beside the data root.
constexpr int setting_record_location = 216;

class domain_export : public backup_fixture {
protected:
    // An archive without a document gives an empty text, so the checks that follow fail with a
    // readable difference instead of an exception.
    static std::string xml_of(const pbx::tar_members& members)
    {
        auto it = members.find("domain.xml");
        return it == members.end() ? std::string() : str(it->second);
    }
    // The tags of the children of the text's first element, in order.
    static std::vector<std::string> child_tags(const std::string& element)
    {
        std::vector<std::string> out;
        // The text may begin with the XML declaration, as the whole document does. Each
        // xml_take_element call cuts one child off the front of rest, and the loop ends when
        // nothing is left.
        shared_string rest = xml_element(ss(element), true).content;
        while (!rest.empty())
            out.push_back(str(xml_element(xml_take_element(rest)).name));
        return out;
    }
    // The text between "<tag>" and the matching "</tag>" of the first
    // element with that tag; "<absent>" when there is none.
    static std::string element(const std::string& xml, const std::string& tag, size_t from = 0)
    {
        // The tag is searched literally, so an opening tag with attributes is not found. The 2
        // below stands for the angle brackets: for "did" the content starts 5 characters after the
        // match. The first closing tag ends the element, so this suits tags that do not contain
        // themselves.
        const size_t start = xml.find("<" + tag + ">", from);
        if (start == std::string::npos)
            return "<absent>";
        const size_t end = xml.find("</" + tag + ">", start);
        return xml.substr(start + tag.size() + 2, end - start - tag.size() - 2);
    }
};

TEST_F(domain_export, row_elements)
{
    struct case_ {
        const char* tag;
        row_values row;
        const char* expected;
    };
    // Columns with empty values are left out, and an empty tag gives the columns without a
    // surrounding element. The order is by byte value, so "Z" comes before "adr". The five XML
    // special characters are escaped, while line breaks and UTF-8 bytes pass unchanged.
    const case_ cases[] = {
        {"admins", {}, "<admins></admins>"},
        {"admins", {{"domain", ""}, {"email", ""}}, "<admins></admins>"},
        {"", {{"name", "a"}}, "<name>a</name>"},
        {"macs",
         {{"check-sync", "x"}, {"buttons", "b"}, {"adr", "a"}, {"Z", "1"}},
         "<macs><Z>1</Z><adr>a</adr><buttons>b</buttons><check-sync>x</check-sync></macs>"},
        {"t",
         {{"v", "& < > \" ' \r\n\xc3\xa9"}},
         "<t><v>&amp; &lt; &gt; &quot; &apos; \r\n\xc3\xa9</v></t>"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(str(row_to_xml(c.tag, c.row)), c.expected) << c.expected;
}

TEST_F(domain_export, document_children_references_and_member_order)
{
    const int32_t d = add_domain("a.example");
    const shared_string ds(d);
    add_domain("b.example");
    table& plans = tables::dial_plan;
    // The domain row will refer to this plan by number, and the document must show "Main" in its
    // place, since row numbers mean nothing in another system.
    const int32_t plan = plans.create(true);
    set(plans, plan, "name", "Main");
    set(plans, plan, "domain", id(d));
    // Of these columns just name and reg_pass are expected in the document; domain, uuid, status
    // and minor stay out.
    const int32_t trunk = tables::trunks.create(true);
    for (auto [c, v] : {std::pair{"name", "Carrier"}, {"domain", "0"}, {"uuid", "u-1"}, {"status", "ok"},
                        {"minor", "m"}, {"reg_pass", "secret"}})
        set(tables::trunks, trunk, c, v);
    set(tables::trunks, trunk, "domain", id(d));
    // The entry belongs to the plan through its "id" column. It is written inside the plan's
    // element, without that column and with the trunk as "Carrier".
    const int32_t entry = tables::dial_plan_entry.create(true);
    set(tables::dial_plan_entry, entry, "id", id(plan));
    set(tables::dial_plan_entry, entry, "trunk", id(trunk));
    set(tables::dial_plan_entry, entry, "pattern", "0*");
    const int32_t moh = tables::mohs.create(true);
    set(tables::mohs, moh, "name", "Jazz");
    // The domain points at location 999 and not at this row, so the reference leads nowhere and
    // the column must be absent, although the table is not empty.
    const int32_t location = tables::locations.create(true);
    set(tables::locations, location, "name", "HQ");
    set(tables::domains, d, "default_dialplan", id(plan));
    set(tables::domains, d, "moh", id(moh));
    set(tables::domains, d, "default_location", "999");
    set(tables::domains, d, "display", "A & Co");

    // This row has nothing besides its domain, which is not exported, and still yields an empty
    // admins element.
    const int32_t admin = tables::admins.create(true);
    set(tables::admins, admin, "domain", id(d));
    const int32_t login = tables::weblogin.create(false);
    tables::weblogin.set(login, "domain", ds, false);
    tables::weblogin.set(login, "address", "192.0.2.1", false);
    // The columns above were set with false, and the row is then written once as a whole.
    tables::weblogin.write_row(login);
    for (table* t : {&tables::adrbook, &tables::webpages}) {
        const int32_t r = t->create(true);
        set(*t, r, "domain", id(d));
        set(*t, r, "name", "domain entry");
    }
    const int32_t templ = tables::btmpl.create(true);
    set(tables::btmpl, templ, "domain", id(d));
    set(tables::btmpl, templ, "name", "Desk");
    const int32_t gone_trunk = tables::trunks.create(true);
    const int32_t did = tables::user_alias.create(true);
    for (auto [c, v] : {std::pair<const char*, std::string>{"type", "did"}, {"domain", id(d)}, {"name", "+4930100"},
                        {"trunk", id(gone_trunk)}})
        set(tables::user_alias, did, c, v);
    // The trunk is removed only after the number refers to it, which leaves a reference to a row
    // that no longer exists.
    tables::trunks.remove(gone_trunk);

    const int32_t seven = add_account(d, "hunts", {"7"});
    const int32_t twelve = add_account(d, "hunts", {"12"});
    // The phone lists the accounts 12, 7 and 12 again by row number. The document gives their
    // names in order of first appearance and drops the repeat: "12 7".
    const int32_t phone = tables::macs.create(true);
    set(tables::macs, phone, "domain", id(d));
    set(tables::macs, phone, "adr", "001122334455");
    set(tables::macs, phone, "user", id(twelve) + " " + id(seven) + " " + id(twelve));
    set(tables::macs, phone, "templ", id(templ));
    // The bytes of an image do not go into the document: they become member 1, and the content
    // column holds that number.
    const int32_t image = tables::images.create(true);
    set(tables::images, image, "domain", id(d));
    set(tables::images, image, "content", "image bytes");
    // Eleven uploaded audio files: with the image, twelve members.
    for (int i = 0; i < 11; i++) {
        const int32_t audio = tables::audiofiles.create(true);
        set(tables::audiofiles, audio, "domain", id(d));
        set(tables::audiofiles, audio, "name", "audio_upload/f" + id(i) + ".wav");
        // The image takes number 1, so f0 becomes member 2 and f10 becomes member 12.
        write_file("audio_upload/f" + id(i) + ".wav", "wave " + id(i));
    }

    const pbx::tar_members members = members_of(backup_of(d));
    // More than nine members are needed to see that numbering goes on past one digit. The names
    // are sorted as text here, hence "10" right after "1".
    EXPECT_EQ(names_of(members), (std::vector<std::string>{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8",
                                                           "9", "domain.xml"}));
    EXPECT_EQ(str(members.at("1")), "image bytes");
    EXPECT_EQ(str(members.at("12")), "wave 10");
    const std::string xml = xml_of(members);
    // The declaration with its line break has 23 characters and the opening domain tag another 23,
    // which makes 46.
    EXPECT_EQ(xml.substr(0, 46), "<?xml version=\"1.0\"?>\r\n<domain version=\"66.0\">");
    EXPECT_EQ(xml.substr(xml.size() - 9), "</domain>");
    // Neighbouring equal tags are folded into one, so eleven audiofiles count once. A tag that
    // came back after a different one would appear twice, so this also checks that the rows of a
    // table stay together.
    std::vector<std::string> order;
    for (const std::string& tag : child_tags(xml))
        if (order.empty() || order.back() != tag)
            order.push_back(tag);
    EXPECT_EQ(order, (std::vector<std::string>{"domains", "alias", "admins", "weblogin", "adrbook", "webpages",
                                               "btmpl", "did", "users", "macs", "images", "audiofiles", "trunks",
                                               "dial_plan"}));
    const std::string domains = element(xml, "domains");
    EXPECT_NE(domains.find("<default_dialplan>Main</default_dialplan>"), std::string::npos) << domains;
    EXPECT_NE(domains.find("<moh>Jazz</moh>"), std::string::npos);
    EXPECT_EQ(domains.find("default_location"), std::string::npos) << "no location 999";
    EXPECT_NE(domains.find("<display>A &amp; Co</display>"), std::string::npos);
    // The alias element holds the bare name and no column elements.
    EXPECT_EQ(element(xml, "alias"), "a.example");
    EXPECT_EQ(element(xml, "admins"), "");
    EXPECT_EQ(element(xml, "weblogin"), "<address>192.0.2.1</address>");
    EXPECT_EQ(element(xml, "adrbook"), "<name>domain entry</name>");
    EXPECT_EQ(element(xml, "did"), "<name>+4930100</name><type>did</type>") << "the deleted trunk drops out";
    EXPECT_EQ(element(xml, "macs"), "<adr>001122334455</adr><templ>Desk</templ><user>12 7</user>");
    EXPECT_EQ(element(xml, "images"), "<content>1</content>");
    EXPECT_EQ(element(xml, "trunks"), "<name>Carrier</name><reg_pass>secret</reg_pass>");
    EXPECT_EQ(element(xml, "dial_plan"),
              "<name>Main</name><dial_plan_entry><pattern>0*</pattern><trunk>Carrier</trunk></dial_plan_entry>");

    // A domain without a row still gives an archive.
    EXPECT_EQ(xml_of(members_of(backup_of(999))),
              "<?xml version=\"1.0\"?>\r\n<domain version=\"66.0\"><domains></domains></domain>");
}

// Files named by rows: rule A drops the column of a missing, empty or
// forbidden file; rule B always writes a member, empty when unreadable.
// Paths outside the data root and the recording folder carry nothing out.
TEST_F(domain_export, attached_files_stay_inside_the_data_folders)
{
    // The folder stands beside the data root and its path begins with the same text, so a check
    // that merely compared the start of the path without a separator would take it for a part of
    // the root.
    const std::string outside = dir_ + "_outside";
    std::filesystem::create_directories(outside + "/rec");
    write_file(outside + "/secret.wav", "SECRET");
    write_file(outside + "/rec/call.wav", "RECORDED");
    write_file("recordings/ok.wav", "OK");
    write_file("recordings/empty.wav", "");
    // The recording folder is the fixed part of the pattern before the first placeholder: a file
    // directly in rec is accepted even though the pattern puts another level below it.
    ctrl_write_setting(setting_record_location, ss(outside + "/rec/$o/$a.wav"));

    struct case_ {
        const char* name;
        std::string wav;        // did "wav"
        std::string message;    // voicemail "filename"
        std::string did;        // expected did element
        std::string member;     // expected content of member 2 (the message)
        bool refused;           // a line for a forbidden path
    };
    // The did column follows rule A and the message follows rule B, so one unusable path shows as
    // a dropped wav element and as an empty member. Two of the refused paths start inside an
    // allowed folder and leave it through "..", so the resolved path has to decide and not its
    // beginning.
    const case_ cases[] = {
        {"data file", "recordings/ok.wav", "recordings/ok.wav", "<name>1</name><type>did</type><wav>1</wav>", "OK", false},
        {"missing", "recordings/none.wav", "recordings/none.wav", "<name>1</name><type>did</type>", "", false},
        {"empty file", "recordings/empty.wav", "recordings/empty.wav", "<name>1</name><type>did</type>", "", false},
        {"system file", "/etc/passwd", "/etc/passwd", "<name>1</name><type>did</type>", "", true},
        {"climbing", "../" + std::filesystem::path(outside).filename().string() + "/secret.wav",
         "recordings/../../secret.wav", "<name>1</name><type>did</type>", "", true},
        {"recording folder", outside + "/rec/call.wav", outside + "/rec/call.wav", "<name>1</name><type>did</type><wav>1</wav>",
         "RECORDED", false},
        {"above the recording folder", outside + "/rec/../secret.wav", outside + "/secret.wav", "<name>1</name><type>did</type>",
         "", true},
    };
    for (const case_& c : cases) {
        // A capture for each case keeps the line of one refused path from counting for the next.
        test_support::log_capture log(log_category_general, 5);
        const int32_t d = add_domain("files.example");
        const int32_t did = tables::user_alias.create(true);
        for (auto [col, v] : {std::pair<const char*, std::string>{"type", "did"}, {"domain", id(d)}, {"name", "1"},
                              {"wav", c.wav}})
            set(tables::user_alias, did, col, v);
        const int32_t account = add_account(d, "extensions", {"40"});
        const int32_t message = tables::messages.create(true);
        set(tables::messages, message, "user", id(account));
        set(tables::messages, message, "filename", c.message);

        const pbx::tar_members members = members_of(backup_of(d));
        const std::string xml = xml_of(members);
        EXPECT_EQ(element(xml, "did"), c.did) << c.name;
        // Numbers are given in document order, and did comes before users. With a wav file the
        // message is therefore member 2; when the wav column is dropped, no number is spent on it
        // and the message is member 1.
        const std::string member = c.did.find("<wav>") == std::string::npos ? "1" : "2";
        // The member must exist even for an unusable file, and at() below would throw without it.
        ASSERT_TRUE(members.count(member)) << c.name;
        EXPECT_EQ(str(members.at(member)), c.member) << c.name;
        EXPECT_NE(element(xml, "messages").find("<filename>" + member + "</filename>"), std::string::npos)
            << c.name << " " << element(xml, "messages");
        bool logged = false;
        for (const std::string& line : log.lines())
            logged = logged || line.find("is outside the data folders") != std::string::npos;
        // The line is expected for forbidden paths alone: a file that is absent or empty leaves no
        // such line.
        EXPECT_EQ(logged, c.refused) << c.name;
        // The whole archive is searched, not just the expected member, so the content cannot slip
        // out in another place.
        for (const auto& [name, content] : members)
            EXPECT_EQ(str(content).find("SECRET"), std::string::npos) << c.name;
        EXPECT_EQ(str(members.at("domain.xml")).find("root:"), std::string::npos) << c.name;
        tables::users.remove(account);
        // Clearing the aliases frees the names "1" and "40" for the next round; the did element
        // would otherwise remain from this one.
        tables::user_alias.clear();
    }
    // The folder lies outside the data root, so it is removed here.
    std::filesystem::remove_all(outside);

    // An uploaded audio file without a name is read from its default path;
    // a gone one still gets a member, empty.
    const int32_t d = add_domain("audio.example");
    const int32_t named = tables::audiofiles.create(true);
    set(tables::audiofiles, named, "domain", id(d));
    const int32_t gone = tables::audiofiles.create(true);
    set(tables::audiofiles, gone, "domain", id(d));
    set(tables::audiofiles, gone, "name", "audio_upload/gone.wav");
    // The default path contains the row number: row 1 would be read from audio_upload/audio-1.wav.
    write_file("audio_upload/audio-" + id(named) + ".wav", "DEFAULT");
    const pbx::tar_members members = members_of(backup_of(d));
    EXPECT_EQ(str(members.at("1")), "DEFAULT");
    // The empty member keeps the number in the document valid, so a reader finds a file for it.
    ASSERT_TRUE(members.count("2"));
    EXPECT_EQ(str(members.at("2")), "");
}

TEST_F(domain_export, accounts)
{
    const int32_t d = add_domain("acc.example");
    const shared_string ds(d);
    write_file("recordings/alias.wav", "ALIAS");

    // An extension with three aliases, the second one primary.
    const int32_t ext = add_account(d, "extensions", {"41", "+4930777", "front"});
    const int32_t first_alias = tables::user_alias.find("name", "41");
    const int32_t primary = tables::user_alias.find("name", "+4930777");
    // The account's "alias" column picks the primary alias by row number. That alias is written as
    // primary-name, the others as alias-name, whatever order they were made in.
    tables::users.set(ext, "alias", shared_string(primary), true, false);
    set(tables::user_alias, first_alias, "wav", "recordings/alias.wav");
    const int32_t trunk = tables::trunks.create(true);
    set(tables::trunks, trunk, "name", "T1");
    set(tables::user_alias, primary, "trunk", id(trunk));
    // The columns set from here on name files in different ways: a flag, a list of numbers and a
    // web address. In the export each must turn into member numbers.
    const int32_t x = type_row(ext);
    set(tables::extensions, x, "name_use", "true");
    write_file("recordings/name" + id(ext) + ".wav", "NAME");
    set(tables::extensions, x, "personal_greetings", "7  8 9");
    set(tables::extensions, x, "personal", "9");
    // Greeting 8 gets no file, and the list has a double blank. Only 7 and 9 are exported, as
    // members 3 and 4, and the chosen greeting 9 is written as 2, its place among those kept.
    write_file("recordings/personal" + id(ext) + "-7.wav", "G7");
    write_file("recordings/personal" + id(ext) + "-9.wav", "G9");
    set(tables::extensions, x, "picture", "http://{x-pre-http}/images/pic.bmp");
    // Only the last part of the picture's address counts: pic.bmp is looked up in the recordings
    // folder.
    write_file("recordings/pic.bmp", "PIC");
    set(tables::extensions, x, "vm_indicator", "1/0 (0/0)");
    // The entry has both a user and a domain; it is expected in the account's element with neither
    // column.
    const int32_t own = tables::adrbook.create(true);
    set(tables::adrbook, own, "user", id(ext));
    set(tables::adrbook, own, "domain", id(d));
    set(tables::adrbook, own, "name", "Own");

    // Its conversation with another account, with a message of 100 bytes.
    const int32_t other = add_account(d, "hunts", {"50"});
    const int32_t h = tables::chist.create(false);
    tables::chist.set(h, "u", shared_string(ext), false);
    tables::chist.set(h, "n", ss("@" + id(other)), false);
    // A number behind "@" is replaced by the account's name. No account has this number, so a bare
    // "@" remains.
    tables::chist.set(h, "e", "@99999", false);
    tables::chist.set(h, "l", shared_string(other), false);
    tables::chist.set(h, "r", "2", false);
    tables::chist.write_row(h);
    const int32_t m = tables::chat.create(false);
    tables::chat.set(m, "r", shared_string(h), false);
    tables::chat.set(m, "c", "a<b", false);
    // The text is written as base64, and 100 bytes are enough to need a second line.
    tables::chat.set(m, "t", ss(std::string(100, 'x')), false);
    tables::chat.write_row(m);

    // A paging group whose end audio is gone, and an account of no known type.
    const int32_t audio = tables::audiofiles.create(true);
    set(tables::audiofiles, audio, "domain", id(d));
    set(tables::audiofiles, audio, "desc", "Chime");
    const int32_t hoot = add_account(d, "hoots", {"60"});
    set(tables::hoots, type_row(hoot), "start_page_audio", id(audio));
    set(tables::hoots, type_row(hoot), "end_page_audio", "9999");
    const int32_t odd = add_account(d, "hunts", {"70"});
    // The type is changed afterwards because add_account creates an account with a type row, which
    // calls for a type that exists.
    tables::users.set(odd, "type", "gadgets", true, false);

    test_support::log_capture log(log_category_general, 0);
    // The three accounts share one backup object, so member numbers run on from one account to the
    // next, and the elements follow each other in its xml text.
    domain_backup backup;
    export_account_xml(ext, backup);
    export_account_xml(hoot, backup);
    export_account_xml(odd, backup);
    const std::string xml = str(backup.xml);

    struct case_ {
        const char* what;
        std::string expected;
    };
    // The names are taken from account_name and not spelled out, so the test does not fix how an
    // account is named in the document.
    const std::string name_of_other = str(account_name(other));
    const case_ cases[] = {
        {"first alias", "<alias-name><display>41</display><name>41</name><type>acc</type><wav>1</wav></alias-name>"},
        {"primary alias",
         "<primary-name><display>+4930777</display><name>+4930777</name><trunk>T1</trunk><type>did</type>"
         "</primary-name>"},
        {"chat participants", "<chat><remote>@" + name_of_other + "</remote><local>@</local><user>" +
                                  str(account_name(ext)) + "</user><last>" +
                                  name_of_other + "</last><new>2</new>"},
        {"chat text", "<c><i></i><c>a&lt;b</c><t>"},
        {"recorded name", "<name_use>2</name_use>"},
        {"greetings", "<personal>2</personal><personal_greetings>3 4</personal_greetings>"},
        {"picture", "<picture>5</picture>"},
        {"own address book", "<adrbook><name>Own</name></adrbook>"},
        {"page audio", "<body><start_page_audio>Chime</start_page_audio></body>"},
    };
    for (const case_& c : cases)
        EXPECT_NE(xml.find(c.expected), std::string::npos) << c.what << ": " << c.expected << "\n" << xml;
    // The indicator was set on the extension above, so its absence shows that the column is left
    // out on purpose and not for being empty.
    EXPECT_EQ(xml.find("vm_indicator"), std::string::npos);
    EXPECT_EQ(xml.find("end_page_audio"), std::string::npos);
    // The account of unknown type was exported last, so the text from the last users tag on
    // belongs to it alone.
    const std::string last = xml.substr(xml.rfind("<users>"));
    EXPECT_NE(last.find("<type>gadgets</type>"), std::string::npos) << last;
    EXPECT_EQ(last.find("<body>"), std::string::npos) << "an unknown type has no body";
    // The numbers follow the order in which the files are met: alias recording, spoken name, the
    // two greetings, picture.
    EXPECT_EQ(str(backup.files.at("1")), "ALIAS");
    EXPECT_EQ(str(backup.files.at("2")), "NAME");
    EXPECT_EQ(str(backup.files.at("3")), "G7");
    EXPECT_EQ(str(backup.files.at("4")), "G9");
    EXPECT_EQ(str(backup.files.at("5")), "PIC");

    // The chat text: 100 bytes are 136 characters, broken once after 72.
    const std::string t = element(xml, "t");
    // 100 bytes make 34 groups of four characters, 136 in all, and the line break adds two. The 64
    // characters behind the break are fewer than 72, so no second break follows.
    ASSERT_EQ(t.size(), 138u) << t;
    EXPECT_EQ(t.substr(72, 2), "\r\n");
    EXPECT_EQ(t.find("\r\n", 74), std::string::npos);
    EXPECT_EQ(str(base64_decode(ss(t))), std::string(100, 'x'));

    // An unknown type is reported but does not stop the export: the account element itself was
    // still written.
    const std::vector<std::string> expected_log = {"0 Cannot serialize type gadgets"};
    EXPECT_EQ(log.lines(), expected_log);
}

// python's tarfile lists and extracts our archive, and ElementTree reads its
// document with the children in their order.
TEST_F(domain_export, python_tarfile_and_elementtree_read_our_backup)
{
    const int32_t d = add_domain("peer.example");
    const int32_t account = add_account(d, "extensions", {"42"});
    const int32_t message = tables::messages.create(true);
    set(tables::messages, message, "user", id(account));
    set(tables::messages, message, "filename", "recordings/m.wav");
    // 1500 is not a multiple of the 512-byte tar block, so the member needs padding, and the size
    // printed by Python must still be 1500. The bytes run through all values including zero, which
    // shows that the content is not handled as text.
    std::string wave(1500, '\0');
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = char(i * 7);
    write_file("recordings/m.wav", wave);
    const int32_t trunk = tables::trunks.create(true);
    set(tables::trunks, trunk, "domain", id(d));
    set(tables::trunks, trunk, "name", "<T & 'q'>");
    const std::string archive = backup_of(d);

    // The script reads the archive from standard input. It prints name, size and SHA-256 of each
    // member in archive order, then the root with its children, and finally two texts that the
    // parser has unescaped. It uses single quotes throughout because the shell command wraps it in
    // double quotes.
    const char* script = "python3 -c \"import sys, tarfile, io, hashlib, xml.etree.ElementTree as ET\n"
                         "t = tarfile.open(fileobj=io.BytesIO(sys.stdin.buffer.read()))\n"
                         "for m in t.getmembers():\n"
                         "    data = t.extractfile(m).read()\n"
                         "    print(m.name, m.size, hashlib.sha256(data).hexdigest())\n"
                         "root = ET.fromstring(t.extractfile('domain.xml').read())\n"
                         "print(root.tag, root.get('version'), ' '.join(c.tag for c in root))\n"
                         "print(root.find('trunks/name').text)\n"
                         "print(root.find('users/body/messages/filename').text)\"";
    const peer::result r = peer::run(script, archive);
    ASSERT_TRUE(r.ok) << r.out;
    const pbx::tar_members members = members_of(archive);
    std::string expected;
    // The document is expected as the first member of the archive and the recording after it.
    for (const char* name : {"domain.xml", "1"}) {
        const std::string bytes = str(members.at(name));
        // sha256sum prints the 64 hex digits first and a file mark after them, so only the digits
        // are compared.
        const peer::result sum = peer::run("sha256sum", bytes);
        expected += std::string(name) + " " + std::to_string(bytes.size()) + " " + sum.out.substr(0, 64) + "\n";
    }
    // Messages are not among the root's children: they sit in the body of their account, where the
    // file name has become member number 1.
    expected += "domain 66.0 domains alias users trunks\n<T & 'q'>\n1\n";
    EXPECT_EQ(r.out, expected);
}

} // namespace

} // namespace domain_export_test_cpp
