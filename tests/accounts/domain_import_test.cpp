/*
 * Backs a domain up, restores it, and feeds the restore hand-made documents and archives, checking
 * the result code, the tables, the files and the recorded calls. In the fixture, build_source and
 * expect_restored mirror each other: a value changed in one has to change in the other. A restored
 * row gets a new id, so the checks look rows up by name or owner in the target domain and compare
 * references with the ids found there. File names are mostly relative, so what is written and read
 * depends on the current directory.
 */
#include "accounts/domain_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "core/encoding.h"
#include "domain_backup_fixture.h"
#include "core/string_lists.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace domain_import_test_cpp {

using namespace pbx;
using namespace backup_test;
using db_test::read_file;
using db_test::write_file;

namespace {

const std::string greeting_one = "first greeting";
// 706 bytes: in a tar this fills one 512-byte block and puts 194 bytes in a second, so a copy that
// handled one block would lose the end of the text.
const std::string greeting_two = std::string(700, '\x7f') + "second";
// The explicit length 12 keeps the four NULs; without it the text would end after "RIFF". The
// whole is 3012 bytes, no multiple of 512, so its last tar block carries padding that must not
// reach the restored file.
const std::string voicemail = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(3000, '\x01');
// The length 11 counts the NUL, the 0xff, the seven characters of " hello " and CR LF; without it
// the leading NUL would leave an empty string. XML text can't hold a NUL, and XML parsers turn CR
// LF into LF, so these bytes survive only if the backup encodes them.
const std::string chat_bytes = std::string("\0\xff hello \r\n", 11) + std::string(90, 'z');

class domain_import : public backup_fixture {
protected:
    // Every table emptied and the data files gone: a system that never saw
    // the source domain.
    void fresh_system()
    {
        // A catalogue entry has either a plain table, which is cleared whole, or an indexed one,
        // which is emptied by handing remove_rows its own list of row ids. Ids read before this
        // call must not be used after it.
        for (const table_definition& t : table_catalogue) {
            if (t.plain)
                t.plain->clear();
            else
                t.indexed->remove_rows(t.indexed->row_ids);
        }
        // remove_all treats a missing directory as nothing to do, so this also works when no
        // recording or upload was written.
        std::filesystem::remove_all("recordings");
        std::filesystem::remove_all("audio_upload");
    }

    // Domain A with something of every kind the backup carries.
    int32_t build_source()
    {
        const int32_t a = add_domain("source.example");
        const std::string as = id(a);
        // World has the global flag and no domain. The restore is expected to link to a trunk like
        // this that is already in the system, whereas Carrier belongs to the domain and comes back
        // as a new row.
        const int32_t world = tables::trunks.create(true);
        set(tables::trunks, world, "name", "World");
        set(tables::trunks, world, "global", "true");
        const int32_t carrier = tables::trunks.create(true);
        set(tables::trunks, carrier, "name", "Carrier");
        set(tables::trunks, carrier, "domain", as);
        set(tables::trunks, carrier, "reg_pass", "trunk secret");
        const int32_t plan = tables::dial_plan.create(true);
        set(tables::dial_plan, plan, "name", "Main");
        set(tables::dial_plan, plan, "domain", as);
        // One entry uses the domain's own trunk and one the global trunk, to cover both ways of
        // resolving a reference. expect_restored compares the entries as a list, so the order
        // carrier, world matters.
        for (int32_t trunk : {carrier, world}) {
            const int32_t e = tables::dial_plan_entry.create(true);
            set(tables::dial_plan_entry, e, "id", id(plan));
            set(tables::dial_plan_entry, e, "trunk", id(trunk));
            set(tables::dial_plan_entry, e, "pattern", "p" + id(trunk));
        }
        const int32_t location = tables::locations.create(true);
        set(tables::locations, location, "name", "HQ");
        set(tables::locations, location, "domain", as);
        set(tables::domains, a, "default_dialplan", id(plan));
        set(tables::domains, a, "max_extensions", "25");
        const int32_t admin = tables::admins.create(true);
        set(tables::admins, admin, "domain", as);
        set(tables::admins, admin, "name", "boss");
        set(tables::admins, admin, "password", "admin secret");
        // These rows have a domain but no user, which makes them shared. The address book gets a
        // second row further down that belongs to the extension, and the restore has to keep the
        // two apart.
        for (table* t : {&tables::adrbook, &tables::webpages}) {
            const int32_t r = t->create(true);
            set(*t, r, "domain", as);
            set(*t, r, "name", "shared");
        }
        const int32_t templ = tables::btmpl.create(true);
        set(tables::btmpl, templ, "domain", as);
        set(tables::btmpl, templ, "name", "Desk");
        // A number with a trunk but no account behind it: its user column has to be empty after
        // the restore too.
        const int32_t did = tables::user_alias.create(true);
        for (auto [c, v] : {std::pair<const char*, std::string>{"type", "did"}, {"domain", as},
                            {"name", "+4930100"}, {"trunk", id(carrier)}})
            set(tables::user_alias, did, c, v);

        // Two names lead to the same account, and both must do so again after the restore. The
        // plan and the location are stored here as ids, which mean nothing in another domain.
        const int32_t ext = add_account(a, "extensions", {"41", "+4930777"});
        set(tables::users, ext, "dial_plan", id(plan));
        set(tables::users, ext, "location", id(location));
        set(tables::users, ext, "department", "Sales");
        // Greeting 2 is listed but gets no file, which leaves a gap. The restore closes it: files
        // 1 and 3 become 1 and 2, the list "1 2 3" becomes "1 2", and the selection has to move
        // from 3 to 2 to stay on greeting_two.
        const int32_t x = type_row(ext);
        set(tables::extensions, x, "password", "sip secret");
        set(tables::extensions, x, "personal_greetings", "1 2 3");
        set(tables::extensions, x, "personal", "3");
        write_file("recordings/personal" + id(ext) + "-1.wav", greeting_one);
        write_file("recordings/personal" + id(ext) + "-3.wav", greeting_two);
        // The wav column belongs to the row of the name "41", not to the account, so the restored
        // file is named after the new alias id.
        const int32_t alias = tables::user_alias.find("name", "41");
        set(tables::user_alias, alias, "wav", "recordings/a41.wav");
        write_file("recordings/a41.wav", "alias audio");
        // The file name old7 has no link to the row's id. The restored message must point to a
        // name built from its own new id, so a restore beside the source doesn't share or
        // overwrite this file.
        const int32_t message = tables::messages.create(true);
        for (auto [c, v] : {std::pair<const char*, std::string>{"user", id(ext)}, {"type", "vmail"},
                            {"filename", "recordings/old7.wav"}, {"new", "true"}})
            set(tables::messages, message, c, v);
        write_file("recordings/old7.wav", voicemail);
        const int32_t own = tables::adrbook.create(true);
        set(tables::adrbook, own, "user", id(ext));
        set(tables::adrbook, own, "domain", as);
        set(tables::adrbook, own, "name", "mine");

        // Here the path sits in a column of the type's own row, reached through type_row, and the
        // restored name is made from the account id.
        const int32_t acd = add_account(a, "acds", {"50"});
        set(tables::acds, type_row(acd), "wavfile0", "recordings/welcome.wav");
        write_file("recordings/welcome.wav", "welcome");
        const int32_t line = add_account(a, "colines", {"60"});
        set(tables::colines, type_row(line), "trunk", id(carrier));
        const int32_t hoot = add_account(a, "hoots", {"70"});
        // The hoot refers to the audio row by id and the audio row refers to the file by path, so
        // a restore has to get both steps right.
        const int32_t audio = tables::audiofiles.create(true);
        set(tables::audiofiles, audio, "domain", as);
        set(tables::audiofiles, audio, "desc", "Chime");
        set(tables::audiofiles, audio, "name", "audio_upload/chime.wav");
        write_file("audio_upload/chime.wav", "ding");
        set(tables::hoots, type_row(hoot), "start_page_audio", id(audio));

        // The user column is a list of account ids separated by spaces, here of two different
        // account types. Both ids have to be replaced by those of the new accounts.
        const int32_t phone = tables::macs.create(true);
        set(tables::macs, phone, "adr", "0004f2000001");
        set(tables::macs, phone, "domain", as);
        set(tables::macs, phone, "user", id(ext) + " " + id(acd));
        set(tables::macs, phone, "templ", id(templ));
        const int32_t image = tables::images.create(true);
        set(tables::images, image, "domain", as);
        set(tables::images, image, "user", id(ext));
        set(tables::images, image, "content", "png bytes");

        // The history row carries account ids in two forms, bare in "u" and after an "@" in "n",
        // and both must be rewritten. The number in "e" is no account and has to come back
        // unchanged. The chat row then links to the history row through "r", so the history row
        // has to exist first.
        const int32_t h = tables::chist.create(false);
        tables::chist.set(h, "u", shared_string(ext), false);
        tables::chist.set(h, "n", ss("@" + id(acd)), false);
        tables::chist.set(h, "e", "+15550100", false);
        tables::chist.write_row(h);
        const int32_t m = tables::chat.create(false);
        tables::chat.set(m, "r", shared_string(h), false);
        tables::chat.set(m, "t", ss(chat_bytes), false);
        tables::chat.write_row(m);
        return a;
    }

    // What domain B holds after the restore of A's backup.
    void expect_restored(int32_t b, bool phones)
    {
        // With phones set, the phone must have been restored; without it, the phone must be absent
        // from this domain. A failed ASSERT leaves this function but not the test that called it,
        // so later steps of the test still run.
        const shared_string bs(b);
        const int32_t ext = find_account(b, "41");
        ASSERT_GT(ext, 0);
        EXPECT_EQ(str(tables::users.get(ext, "type")), "extensions");
        EXPECT_EQ(str(tables::users.get(ext, "department")), "Sales");
        EXPECT_EQ(find_account(b, "+4930777"), ext);
        // The search is limited to the new domain because, after a restore beside the source, the
        // source has a plan of the same name.
        const int32_t plan = tables::dial_plan.find2("name", "Main", "domain", bs);
        ASSERT_GT(plan, 0);
        EXPECT_EQ(str(tables::users.get(ext, "dial_plan")), id(plan));
        // Locations stay behind: the name waits for one of the domain.
        EXPECT_EQ(str(tables::users.get(ext, "location")), "HQ");
        EXPECT_EQ(str(tables::domains.get(b, "default_dialplan")), id(plan));
        EXPECT_EQ(str(tables::domains.get(b, "max_extensions")), "25");
        const int32_t x = type_row(ext);
        EXPECT_EQ(str(tables::extensions.get(x, "password")), "sip secret");

        const int32_t carrier = tables::trunks.find2("name", "Carrier", "domain", bs);
        ASSERT_GT(carrier, 0);
        EXPECT_EQ(str(tables::trunks.get(carrier, "reg_pass")), "trunk secret");
        const int32_t world = tables::trunks.find2("name", "World", "global", "true");
        // Collects the trunks in row order, so this checks that the entries kept their order as
        // well as that their trunk ids were translated.
        std::vector<std::string> entry_trunks;
        for (int32_t e : tables::dial_plan_entry.list("id", shared_string(plan)))
            entry_trunks.push_back(str(tables::dial_plan_entry.get(e, "trunk")));
        EXPECT_EQ(entry_trunks, (std::vector<std::string>{id(carrier), id(world)}));
        const int32_t did = tables::user_alias.find2("name", "+4930100", "domain", bs);
        ASSERT_GT(did, 0);
        EXPECT_EQ(str(tables::user_alias.get(did, "trunk")), id(carrier));
        EXPECT_EQ(str(tables::user_alias.get(did, "user")), "");

        const int32_t admin = tables::admins.find2("name", "boss", "domain", bs);
        ASSERT_GT(admin, 0);
        EXPECT_EQ(str(tables::admins.get(admin, "password")), "admin secret");
        // An empty user selects the shared entry, the account's id the private one. Exactly one of
        // each shows that neither was lost, doubled or turned into the other kind.
        EXPECT_EQ(tables::adrbook.list2("domain", bs, "user", shared_string()).size(), 1);
        EXPECT_EQ(tables::adrbook.list2("domain", bs, "user", shared_string(ext)).size(), 1);
        EXPECT_EQ(tables::webpages.list("domain", bs).size(), 1);
        const int32_t templ = tables::btmpl.find2("name", "Desk", "domain", bs);
        EXPECT_GT(templ, 0);

        // Files at the new names, byte for byte.
        const int32_t alias = tables::user_alias.find2("name", "41", "user", shared_string(ext));
        // The name is derived from the new row's id, so recordings/a41.wav of the source is not
        // reused even when both domains live in one system.
        EXPECT_EQ(str(tables::user_alias.get(alias, "wav")), "recordings/alias" + id(alias) + ".wav");
        EXPECT_EQ(read_file("recordings/alias" + id(alias) + ".wav"), "alias audio");
        const int32_t message = tables::messages.find("user", shared_string(ext));
        ASSERT_GT(message, 0);
        const std::string message_file = "recordings/msg" + id(message) + ".wav";
        EXPECT_EQ(str(tables::messages.get(message, "filename")), message_file);
        EXPECT_EQ(read_file(message_file), voicemail);
        // The mask 0777 drops the file type bits. What is left must be 0640: read and write for
        // the owner, read for the group, nothing for others.
        struct stat st {};
        ASSERT_EQ(stat(message_file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(str(tables::extensions.get(x, "personal_greetings")), "1 2");
        EXPECT_EQ(read_file("recordings/personal" + id(ext) + "-1.wav"), greeting_one);
        EXPECT_EQ(read_file("recordings/personal" + id(ext) + "-2.wav"), greeting_two);
        // The selected greeting is still the one it was.
        EXPECT_EQ(read_file("recordings/personal" + id(ext) + "-" + str(tables::extensions.get(x, "personal")) +
                            ".wav"),
                  greeting_two);
        const int32_t acd = find_account(b, "50");
        EXPECT_EQ(read_file("recordings/acd0_" + id(acd) + ".wav"), "welcome");
        EXPECT_EQ(str(tables::acds.get(type_row(acd), "wavfile0")), "recordings/acd0_" + id(acd) + ".wav");
        const int32_t line = find_account(b, "60");
        EXPECT_EQ(str(tables::colines.get(type_row(line), "trunk")), id(carrier));
        const int32_t audio = tables::audiofiles.find2("domain", bs, "desc", "Chime");
        ASSERT_GT(audio, 0);
        EXPECT_EQ(read_file("audio_upload/audio-" + id(audio) + ".wav"), "ding");
        EXPECT_EQ(str(tables::hoots.get(type_row(find_account(b, "70")), "start_page_audio")), id(audio));
        const int32_t image = tables::images.find("domain", bs);
        EXPECT_EQ(str(tables::images.get(image, "content")), "png bytes");

        // find2 yields 0 when no row matches, which is the value expected when the address is
        // already in use by the source domain.
        const int32_t phone = tables::macs.find2("adr", "0004f2000001", "domain", bs);
        if (phones) {
            ASSERT_GT(phone, 0);
            // The expected text is joined from a string_set, so its order is the one that set
            // gives and not necessarily extension first, as build_source wrote it.
            string_set expected = {shared_string(ext), shared_string(acd)};
            EXPECT_EQ(str(tables::macs.get(phone, "user")), str(join_set(expected, ' ')));
            EXPECT_EQ(str(tables::macs.get(phone, "templ")), id(templ));
        } else {
            EXPECT_EQ(phone, 0) << "the phone exists in the source domain";
        }

        // Found through the new account's id, which already proves that "u" was translated; the
        // lines below check the id behind the "@" and the outside number.
        const int32_t h = tables::chist.find("u", shared_string(ext));
        ASSERT_GT(h, 0);
        EXPECT_EQ(str(tables::chist.get(h, "n")), "@" + id(acd));
        EXPECT_EQ(str(tables::chist.get(h, "e")), "+15550100");
        const int32_t m = tables::chat.find("r", shared_string(h));
        EXPECT_EQ(str(tables::chat.get(m, "t")), chat_bytes);
    }
};

// The same archive is restored twice: once beside its source, where names, files and the phone
// address are already in use, and once into an emptied system, where nothing of the source can
// stand in for data the archive failed to carry.
TEST_F(domain_import, round_trip_into_the_same_and_a_fresh_system)
{
    const int32_t a = build_source();
    const std::string archive = backup_of(a);

    const int32_t b = add_domain("copy.example");
    EXPECT_EQ(restore(b, archive), domain_restore_result::restored);
    // The document was made from source.example, but the target keeps the name it was created
    // with.
    EXPECT_EQ(str(tables::domains.get(b, "name")), "copy.example");
    expect_restored(b, false);

    fresh_system();
    const int32_t fresh = add_domain("fresh.example");
    // The global trunk has to be there before the restore, since expect_restored looks for a trunk
    // named World with the global flag and wants a dial plan entry to point to it.
    const int32_t world = tables::trunks.create(true);
    set(tables::trunks, world, "name", "World");
    set(tables::trunks, world, "global", "true");
    // Drops the calls recorded so far, so that the list below holds those of the second restore
    // alone.
    calls.clear();
    EXPECT_EQ(restore(fresh, archive), domain_restore_result::restored);
    expect_restored(fresh, true);
    const int32_t phone = tables::macs.find("adr", "0004f2000001");
    // Vectors are compared element by element, so this fixes the order and number of the calls as
    // well as their text. A call added to the restore, or moved within it, has to be entered here.
    const std::vector<std::string> expected = {
        "count " + id(find_account(fresh, "41")),
        "rps " + id(fresh) + " 0004f2000001 1",
        "buttons " + id(phone) + " ",
        "index " + id(phone) + " '' '" + str(tables::macs.get(phone, "user")) + "'",
        "pickup " + id(find_account(fresh, "41")) + " " + id(fresh),
        "sms_map",
    };
    EXPECT_EQ(calls, expected);
}

// Puts the target next to another domain that owns a phone and an account, then restores documents
// that reach for both, for the domain's name and for a global trunk.
TEST_F(domain_import, restore_rules)
{
    const int32_t d = add_domain("target.example");
    const std::string ds = id(d);
    const int32_t other = add_domain("other.example");
    const int32_t world = tables::trunks.create(true);
    set(tables::trunks, world, "name", "World");
    set(tables::trunks, world, "global", "true");
    // Occupies the address that the document below also lists.
    const int32_t taken = tables::macs.create(true);
    set(tables::macs, taken, "adr", "aabbccddeeff");
    set(tables::macs, taken, "domain", id(other));
    const int32_t plan = tables::dial_plan.create(true);
    set(tables::dial_plan, plan, "name", "Local");
    set(tables::dial_plan, plan, "domain", ds);
    // A plan with an empty name. Account 11 has an empty dial_plan, so a fix-up that looked up the
    // empty name would match this row and wrongly assign it.
    const int32_t unnamed = tables::dial_plan.create(true);
    set(tables::dial_plan, unnamed, "domain", ds);
    // The column holds the plan's name where an id belongs. The fix-ups have to turn "Local" into
    // id(plan), even when the document itself is refused.
    const int32_t before = add_account(d, "hunts", {"10"});
    set(tables::users, before, "dial_plan", "Local");
    const int32_t by_default = add_account(d, "hunts", {"11"});
    const int32_t foreign = add_account(other, "extensions", {"99"});

    // A root that is not "domain": nothing restored, the fix-ups run.
    calls.clear();
    EXPECT_EQ(restore(d, archive_of({{"domain.xml", "<pbx><domains><name>x</name></domains></pbx>"}})),
              domain_restore_result::not_a_domain);
    EXPECT_EQ(str(tables::users.get(before, "dial_plan")), id(plan));
    EXPECT_EQ(str(tables::users.get(by_default, "dial_plan")), "") << "no plan stays the domain's default";
    EXPECT_EQ(str(tables::domains.get(d, "name")), "target.example");
    EXPECT_EQ(calls, (std::vector<std::string>{"sms_map"}));

    // Has to exist before the restore runs, since the message about the removed CO line is looked
    // for in what it captured.
    test_support::log_capture log(log_category_general, 5);
    calls.clear();
    // The elements cover separate rules: the name is ignored while display is taken, the alias is
    // not created, the occupied phone address is skipped, and three rows name an account of the
    // other domain as their user. The admin is there for the repeated restore at the end.
    const std::string body = "<domains><name>renamed</name><display>New</display></domains>"
                             "<alias>evil.example</alias>"
                             "<macs><adr>aabbccddeeff</adr></macs>"
                             "<users><type>colines</type><primary-name><name>co</name></primary-name>"
                             "<body><trunk>World</trunk></body></users>"
                             "<images><content>9</content><user>" +
                             id(foreign) + "</user></images><admins><name>twice</name></admins>"
                             "<did><name>+222</name><user>" +
                             id(foreign) + "</user></did><adrbook><name>n</name><user>" + id(foreign) +
                             "</user></adrbook>";
    const std::string archive = document_archive(body);
    EXPECT_EQ(restore(d, archive), domain_restore_result::restored);
    EXPECT_EQ(str(tables::domains.get(d, "name")), "target.example");
    EXPECT_EQ(str(tables::domains.get(d, "display")), "New");
    EXPECT_EQ(tables::domain_alias.find("name", "evil.example"), 0);
    EXPECT_EQ(tables::macs.list("adr", "aabbccddeeff").size(), 1);
    const int32_t co = find_account(d, "co");
    ASSERT_GT(co, 0);
    // World exists, but as a global trunk, which is enough for a dial plan entry and not for a CO
    // line. The type's row goes while the users row and the name "co" stay.
    EXPECT_FALSE(tables::colines.exists(type_row(co))) << "a CO line needs a trunk of the domain";
    EXPECT_TRUE(tables::users.exists(co));
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line == "3 Trunk World not found, removing CO-line co";
    EXPECT_TRUE(logged);
    // Since the phone was skipped, no call for its address may have been recorded.
    for (const std::string& c : calls)
        EXPECT_EQ(c.find("rps"), std::string::npos) << c;
    const int32_t image = tables::images.find("domain", shared_string(d));
    // The id is that of a real account, but in other.example. The reference is emptied and the
    // rest of the row is kept.
    EXPECT_EQ(str(tables::images.get(image, "user")), "") << "another tenant's account is nobody here";
    EXPECT_EQ(str(tables::images.get(image, "content")), "9");
    EXPECT_EQ(str(tables::user_alias.get(tables::user_alias.find("name", "+222"), "user")), "");
    EXPECT_EQ(str(tables::adrbook.get(tables::adrbook.find("name", "n"), "user")), "");

    // A second restore duplicates rows, but not the accounts.
    const int32_t users = tables::users.size();
    EXPECT_EQ(restore(d, archive), domain_restore_result::restored);
    EXPECT_EQ(tables::admins.list("name", "twice").size(), 2);
    EXPECT_EQ(tables::images.list("domain", shared_string(d)).size(), 2);
    EXPECT_EQ(tables::users.size(), users);
}

// Covers documents that give names, display names, phones and chats in other elements than
// build_source's backup is checked for: lists separated by spaces, and accounts referred to by
// name.
TEST_F(domain_import, older_elements)
{
    const int32_t d = add_domain("legacy.example");
    const int32_t elsewhere = add_domain("elsewhere.example");
    // This row makes "taken-epid" already used, so account 500 must come out with an empty epid
    // while account 100 keeps its fresh one.
    const int32_t used = tables::users.create(true);
    set(tables::users, used, "epid", "taken-epid");
    // The third address in the mac element is this phone's. It belongs to another domain, so it
    // must not be given to the new account.
    const int32_t foreign_phone = tables::macs.create(true);
    set(tables::macs, foreign_phone, "adr", "000000000002");
    set(tables::macs, foreign_phone, "domain", id(elsewhere));
    const std::string body =
        "<users><pd>ignored</pd><type>extensions</type><primary>100</primary><pd>Main Line</pd>"
        "<secondary>200  300 400</secondary><ad>Two Skipped Three Four</ad><epid>fresh-epid</epid>"
        "<body><mac>000000000001 0000000001 000000000002</mac><pnp_open>true</pnp_open>"
        "<chat><remote>@nobody</remote><local>@100</local><user>100</user><last>nobody</last></chat>"
        "</body></users>"
        "<users><type>hunts</type><primary>500</primary><epid>taken-epid</epid></users>";
    EXPECT_EQ(restore(d, document_archive(body)), domain_restore_result::restored);
    const int32_t account = find_account(d, "100");
    ASSERT_GT(account, 0);
    const shared_string uid(account);
    struct case_ {
        const char* name;
        const char* display;
    };
    // The two spaces after 200 make an empty second entry, and the display names are matched by
    // position: 200 gets "Two", the empty name uses up "Skipped", 300 gets "Three" and 400 gets
    // "Four". Dropping empty entries before pairing would shift the last two. For name 100, the pd
    // after primary counts and the one before it doesn't.
    for (const case_& c : {case_{"100", "Main Line"}, {"200", "Two"}, {"300", "Three"}, {"400", "Four"}}) {
        const int32_t alias = tables::user_alias.find2("user", uid, "name", c.name);
        ASSERT_GT(alias, 0) << c.name;
        EXPECT_EQ(str(tables::user_alias.get(alias, "display")), c.display) << c.name;
    }
    EXPECT_EQ(str(tables::users.get(account, "epid")), "fresh-epid");
    EXPECT_EQ(str(tables::users.get(find_account(d, "500"), "epid")), "");
    // The document says true, yet the column must stay empty.
    EXPECT_EQ(str(tables::extensions.get(type_row(account), "pnp_open")), "");
    const int32_t phone = tables::macs.find("adr", "000000000001");
    ASSERT_GT(phone, 0);
    EXPECT_EQ(str(tables::macs.get(phone, "user")), str(uid));
    // The document gives no password for the phone, so the 16 characters must have been supplied
    // by the restore.
    EXPECT_EQ(tables::macs.get(phone, "pass").length(), 16);
    // The second address has ten digits instead of twelve and must not become a phone.
    EXPECT_EQ(tables::macs.find("adr", "0000000001"), 0);
    EXPECT_EQ(str(tables::macs.get(foreign_phone, "user")), "") << "a phone of another domain is left alone";
    const int32_t h = tables::chist.find("u", uid);
    ASSERT_GT(h, 0);
    // A name that matches no account is treated differently by column: "n" keeps the text
    // "@nobody" while "l" is left empty. The known name in "@100" is replaced by the account's id
    // behind the same "@".
    EXPECT_EQ(str(tables::chist.get(h, "n")), "@nobody");
    EXPECT_EQ(str(tables::chist.get(h, "e")), "@" + str(uid));
    EXPECT_EQ(str(tables::chist.get(h, "l")), "");
}

// Archives from outside: the restore reports what it found, writes files
// only under names it makes, and keeps no file column that names nothing
// it wrote.
TEST_F(domain_import, outside_archives)
{
    const int32_t d = add_domain("target.example");
    struct case_ {
        const char* name;
        std::string archive;
        domain_restore_result result;
    };
    const std::string good = document_archive("<admins><name>a</name></admins>");
    // The first text is 1042 bytes, more than two tar blocks, so it is refused for its content and
    // not for being short. The last case keeps 700 bytes: one 512-byte header and 188 bytes after
    // it. Input that breaks off once the document has begun still counts as restored.
    const case_ cases[] = {
        {"not a tar", "GET / HTTP/1.1\r\n\r\n" + std::string(1024, 'x'), domain_restore_result::no_archive},
        {"empty", "", domain_restore_result::no_archive},
        {"no document", archive_of({{"1", "x"}}), domain_restore_result::no_document},
        {"truncated document", archive_of({{"domain.xml", "<domain><users><primary-name><name>7"}}),
         domain_restore_result::restored},
        {"truncated archive", good.substr(0, 700), domain_restore_result::restored},
    };
    for (const case_& c : cases)
        EXPECT_EQ(restore(d, c.archive), c.result) << c.name;
    // The archive is the good one, so the missing domain row alone decides the result.
    EXPECT_EQ(restore(4242, good), domain_restore_result::no_domain);

    // Members named like paths, and file columns that name them or nothing.
    const std::string body =
        "<did><name>+111</name><wav>../../planted.wav</wav></did>"
        "<audiofiles><name>/tmp/planted-audio.wav</name><desc>x</desc></audiofiles>"
        "<users><type>extensions</type><primary-name><name>77</name></primary-name><body>"
        "<picture>../pic</picture>"
        "<messages><filename>../../planted.wav</filename><mp3>/etc/passwd</mp3></messages></body></users>"
        "<users><type>acds</type><primary-name><name>78</name></primary-name><body>"
        "<wavfile0>/etc/passwd</wavfile0><wavfile1>1</wavfile1></body></users>";
    // The number, the audio file and the message name members that exist under path-like names.
    // /etc/passwd is named by two columns but is no member, and member "1" exists with no content.
    const std::string archive =
        document_archive(body, {{"../../planted.wav", "PLANTED"}, {"/tmp/planted-audio.wav", "AUDIO"}, {"1", ""}});
    // Two levels down, "../../planted.wav" would land in dir_, where the test can see it. The
    // checks look there once by the relative name and once by the full path.
    std::filesystem::create_directories("a/b");
    std::filesystem::current_path("a/b");
    ASSERT_EQ(restore(d, archive), domain_restore_result::restored);
    EXPECT_FALSE(std::filesystem::exists("../../planted.wav"));
    std::filesystem::current_path(dir_);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/planted.wav"));
    const int32_t did = tables::user_alias.find("name", "+111");
    // The content arrives under a name made from the row's id, relative to the directory that was
    // current during the restore.
    EXPECT_EQ(read_file("a/b/recordings/alias" + id(did) + ".wav"), "PLANTED");
    const int32_t ext = find_account(d, "77");
    const int32_t message = tables::messages.find("user", shared_string(ext));
    EXPECT_EQ(str(tables::messages.get(message, "filename")), "recordings/msg" + id(message) + ".wav");
    EXPECT_EQ(str(tables::messages.get(message, "mp3")), "") << "no member: no archive text as a path";
    // The text from the document is dropped and the value is built from the account's type and new
    // id.
    EXPECT_EQ(str(tables::extensions.get(type_row(ext), "picture")),
              "http://{x-pre-http}/images/extensions" + id(ext) + ".bmp");
    const int32_t acd = find_account(d, "78");
    EXPECT_EQ(str(tables::acds.get(type_row(acd), "wavfile0")), "");
    EXPECT_EQ(str(tables::acds.get(type_row(acd), "wavfile1")), "") << "an empty member writes nothing";
    const int32_t audio = tables::audiofiles.find("desc", "x");
    // In this table "name" holds the path, so the row is found by its description and the absolute
    // path given in the document must have been replaced.
    EXPECT_EQ(str(tables::audiofiles.get(audio, "name")), "audio_upload/audio-" + id(audio) + ".wav");
    EXPECT_EQ(read_file("a/b/audio_upload/audio-" + id(audio) + ".wav"), "AUDIO");
}

// Archives that GNU tar and python's tarfile make restore like ours.
TEST_F(domain_import, gnu_tar_and_python_tarfile_archives_restore)
{
    // The document starts with an XML declaration followed by CR LF and its root has an attribute;
    // neither may stop the root from being recognised as "domain". The filename "1" refers to the
    // archive member of that name.
    const std::string document = "<?xml version=\"1.0\"?>\r\n<domain version=\"66.0\"><users><type>extensions</type>"
                                 "<primary-name><name>31</name></primary-name><body><messages><filename>1"
                                 "</filename></messages></body></users></domain>";
    std::filesystem::create_directories("src");
    write_file("src/domain.xml", document);
    write_file("src/1", voicemail);
    struct case_ {
        const char* peer;
        std::string command;
    };
    // Both commands put the document first and the recording second, under bare names without
    // "src/". The mode 'w|' makes tarfile write a stream without seeking, as needed for standard
    // output.
    const case_ cases[] = {
        {"GNU tar", "tar -C src -cf - domain.xml 1"},
        {"python tarfile", "python3 -c \"import sys, tarfile\n"
                           "t = tarfile.open(fileobj=sys.stdout.buffer, mode='w|')\n"
                           "t.add('src/domain.xml', 'domain.xml'); t.add('src/1', '1'); t.close()\""},
    };
    for (const case_& c : cases) {
        const peer::result made = peer::run(c.command, "");
        ASSERT_TRUE(made.ok) << c.peer;
        // A domain for each archive: in a shared one, account 31 of the first round would already
        // exist in the second and could hide a failure.
        const int32_t d = add_domain(c.peer);
        ASSERT_EQ(restore(d, made.out), domain_restore_result::restored) << c.peer;
        const int32_t account = find_account(d, "31");
        ASSERT_GT(account, 0) << c.peer;
        const int32_t message = tables::messages.find("user", shared_string(account));
        // The 3012 bytes end 60 short of a block boundary, so a reader that kept the padding, or
        // stopped at the first NUL, would fail here.
        EXPECT_EQ(read_file("recordings/msg" + id(message) + ".wav"), voicemail) << c.peer;
    }
}

} // namespace

} // namespace domain_import_test_cpp
