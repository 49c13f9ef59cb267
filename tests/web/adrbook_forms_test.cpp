// Address books as the web forms and the REST editor keep them: speed-dial
// codes lead to one entry, CSV imports fill the shared or the personal book
// by the session's rights, deletions stay within the session's domain and
// own entries, and the ActiveSync start hands the account's settings to the
// clients.
#include "web/forms/adrbook_forms.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "core/json_value.h"
#include "core/memory_pool.h"
#include "core/run_mutexes.h"
#include "db/schema.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/forms/account_save.h"
#include "web/forms/phone_number.h"
#include "web/forms/speed_dials.h"
#include "forms_fixture.h"

namespace adrbook_forms_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Entries are set up directly in the table, while most changes under test go through a form post,
// so the rights of the posting session are tested along with the address book itself.
class adrbook_forms_test : public forms_fixture {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first: the wiring that follows replaces its recorders
        // and would otherwise be overwritten by them.
        forms_fixture::SetUp();
        // The real address-book actions instead of the recorders.
        wire_web_forms();
        session("s5", session_user, bob);
    }

    // Writes a row straight into the table, past the import and the speed-dial rules. That lets a
    // test start from states those rules would not leave behind, such as several entries of one
    // domain holding code 11. User 0 stores an empty owner, which marks an entry of the shared
    // book.
    int32_t entry(int32_t in_domain, int32_t user, const char* number, const char* speed = "")
    {
        const int32_t row = tables::adrbook.create(false);
        tables::adrbook.set(row, "domain", shared_string(in_domain), false, false);
        tables::adrbook.set(row, "user", user ? shared_string(user) : shared_string(), false, false);
        tables::adrbook.set(row, "number", shared_string(number), false, false);
        tables::adrbook.set(row, "first", shared_string("F"), false, false);
        tables::adrbook.set(row, "speed", shared_string(speed), true, false);
        return row;
    }
    static std::string field(int32_t row, const char* column) { return str(tables::adrbook.get(row, column)); }
    // The entries of the domain and owner (0: the shared book) as
    // "first|name|number|display_number|speed|cmc|mobile|fax", in row order.
    std::vector<std::string> book(int32_t in_domain, int32_t user) const
    {
        std::vector<std::string> out;
        // The empty owner is matched like any other value, so asking for user 0 lists the shared
        // entries and leaves the personal ones of the domain out.
        for (int32_t row : tables::adrbook.list2("domain", shared_string(in_domain), "user",
                                                 user ? shared_string(user) : shared_string()))
            out.push_back(field(row, "first") + "|" + field(row, "name") + "|" + field(row, "number") + "|" +
                          field(row, "display_number") + "|" + field(row, "speed") + "|" + field(row, "cmc") + "|" +
                          field(row, "mobile") + "|" + field(row, "fax"));
        return out;
    }
    // The URL-encoded form: only the bytes the tests' texts use are encoded.
    static std::string encode(const std::string& value)
    {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        // The byte has to be unsigned: the shift below takes it as an index into the hex digits,
        // and a negative char would reach in front of them. A ";" (0x3B) becomes "%3B" and a
        // newline "%0A".
        for (const unsigned char c : value) {
            if (isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
                out += char(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }
    // Posts the form under the given session, so the session's rights decide which book is really
    // written; mode and clear are only what the client asks for. The CSV text has to be encoded
    // because its separators, quotes and line ends would otherwise break up the form.
    void import(const char* session_id, const std::string& csv, const char* mode, bool clear = false)
    {
        post_form(session_id, "adrbook.htm",
                  "loadadrbook=1&mode=" + std::string(mode) + "&clear=" + (clear ? "true" : "false") +
                      "&csv=" + encode(csv));
    }
};

// ---- speed dials ----

TEST_F(adrbook_forms_test, domain_code_takes_over_every_other_entry_of_the_domain)
{
    test_support::log_capture log(log_category_webserver, 5);
    const int32_t other = entry(domain, 0, "100", "11");
    const int32_t personal = entry(domain, alice, "101", "11");
    const int32_t foreign = entry(other_domain, 0, "102", "11");
    const int32_t saved = entry(domain, 0, "103", "11");
    // All four entries hold code 11. The row passed in is exempt, the entry of the other domain is
    // out of reach, and the remaining two lose their code, whether shared or personal.
    clear_other_speed_dials(shared_string(domain), saved, shared_string("11"));
    EXPECT_EQ(field(other, "speed"), "");
    EXPECT_EQ(field(personal, "speed"), "");
    EXPECT_EQ(field(foreign, "speed"), "11");
    EXPECT_EQ(field(saved, "speed"), "11");
    // The second of two identical lines waits in the log's repeat count.
    EXPECT_EQ(log.count("5 Setting speed dial number: 11 is ambiguous, erasing old entry"), 1) << log.all();

    // Saved again with its own code: nothing changes, nothing is logged.
    log.clear();
    // The other holders in the domain lost their code above, so this second call finds nothing to
    // erase.
    clear_other_speed_dials(shared_string(domain), saved, shared_string("11"));
    // An empty code cannot collide with anything: the result is false even though several entries
    // now have no code.
    EXPECT_FALSE(set_speed_dial(shared_string(domain), shared_string(alice), personal, shared_string("")));
    EXPECT_EQ(field(saved, "speed"), "11");
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST_F(adrbook_forms_test, personal_code_yields_to_the_domain_and_replaces_the_users_own)
{
    test_support::log_capture log(log_category_webserver, 5);
    const int32_t shared_entry = entry(domain, 0, "100", "11");
    const int32_t mine = entry(domain, alice, "101");
    // True reports that the code was refused because a shared entry of the domain holds it. The
    // shared entry keeps 11.
    EXPECT_TRUE(set_speed_dial(shared_string(domain), shared_string(alice), mine, shared_string("11")));
    EXPECT_TRUE(log.has("5 Speed dial 11 is already set under this domain. Don't overwrite it")) << log.all();
    EXPECT_EQ(field(shared_entry, "speed"), "11");

    const int32_t older = entry(domain, alice, "102", "12");
    const int32_t bobs = entry(domain, bob, "103", "12");
    // Codes are compared as text: "012" and "12" are equal as numbers, yet this entry must keep
    // its code when 12 is set below.
    const int32_t leading_zero = entry(domain, alice, "104", "012");
    log.clear();
    // False, since no shared entry holds 12. Alice's older entry gives the code up, while bob's
    // stays: personal codes only have to be unique within one user's book.
    EXPECT_FALSE(set_speed_dial(shared_string(domain), shared_string(alice), mine, shared_string("12")));
    EXPECT_EQ(field(older, "speed"), "");
    EXPECT_EQ(field(bobs, "speed"), "12");
    EXPECT_EQ(field(leading_zero, "speed"), "012");
    EXPECT_EQ(log.count("5 Setting speed dial number: 12 is already set, erasing old entry"), 1) << log.all();
}

// ---- import ----

TEST_F(adrbook_forms_test, separator_follows_the_first_line)
{
    struct separator_case {
        const char* csv;
        const char* expected;
    };
    // The number shows up twice in each expected text, once as number and once as display_number.
    // In the first case the comma sits inside the quotes and must not be chosen. In the second,
    // "Ann" has no number and leaves no entry. The third covers all seven fields and a CRLF line
    // end, the last a line break inside quotes and a text without a final newline.
    const separator_case cases[] = {
        // A quoted first field followed by a tab: the tab separates.
        {"\"Ann, Jr.\"\tLee\t100\n", "Ann, Jr.|Lee|100|100||||"},
        // No separator in the first line: ";".
        {"Ann\nBob;Lee;200\n", "Bob|Lee|200|200||||"},
        {"Ann,Lee,300,*5,77,400,500\r\n", "Ann|Lee|300|300|*5|77|400|500"},
        {"\"Multi\nline\";Lee;600", "Multi\nline|Lee|600|600||||"},
    };
    for (const separator_case& c : cases) {
        // The import below does not clear, so entries of the previous case would otherwise appear
        // in this one's book.
        tables::adrbook.remove_where("domain", shared_string(domain));
        import("s2", c.csv, "domain");
        EXPECT_EQ(book(domain, 0), std::vector<std::string>{c.expected}) << c.csv;
    }
}

TEST_F(adrbook_forms_test, domain_import_updates_by_number_and_keeps_only_star_codes)
{
    test_support::log_capture log(log_category_webserver, 5);
    // A personal entry with the code that the import gives to the shared book; it has to lose it,
    // because a domain code wins over personal ones.
    const int32_t personal = entry(domain, alice, "999", "*7");
    import("s2",
           "Ann;Lee;(100) 1;12;1;;\n"
           ";;200\n"          // no name: skipped
           "Ann;;;*8\n"       // no number: skipped
           "Ann;Lee;1001;*7;2;300;400\n" // the same number again: one entry
           "Bob;Kay;201;*7\n",
           "domain");
    // "(100) 1" is normalized to 1001, so the fourth line updates the first entry instead of
    // adding one: its cmc goes from 1 to 2 and its display number becomes 1001. Code 12 is dropped
    // for lack of a star. Code *7 goes to Ann first and then moves to Bob, whose line comes later.
    EXPECT_EQ(book(domain, 0), (std::vector<std::string>{"Ann|Lee|1001|1001||2|300|400", "Bob|Kay|201|201|*7|||"}));
    EXPECT_EQ(field(personal, "speed"), "");
    EXPECT_TRUE(log.has("5 Setting speed dial number: *7 is ambiguous, erasing old entry")) << log.all();
}

TEST_F(adrbook_forms_test, clear_removes_only_the_chosen_book)
{
    entry(domain, 0, "100");
    const int32_t personal = entry(domain, alice, "101");
    const int32_t foreign = entry(other_domain, 0, "102");
    import("s2", "New;One;300\n", "domain", true);
    // Only the imported line is left: entry 100 was in the chosen book and is gone, while the
    // personal entry and the one of the other domain survive.
    EXPECT_EQ(book(domain, 0), std::vector<std::string>{"New|One|300|300||||"});
    EXPECT_TRUE(tables::adrbook.exists(personal));
    EXPECT_TRUE(tables::adrbook.exists(foreign));
}

TEST_F(adrbook_forms_test, personal_import_has_five_fields_and_no_code_of_the_domain)
{
    entry(domain, 0, "100", "*5");
    import("s3", "Ann;Lee;300;*5;9;400;500\nBob;Kay;301;*6\n", "personal");
    // Reading stops after the fifth field, so 400 and 500 do not become mobile and fax. Ann's
    // entry is stored without a code because *5 belongs to the shared entry; *6 is free and stays
    // with Bob.
    EXPECT_EQ(book(domain, alice), (std::vector<std::string>{"Ann|Lee|300|300||9||", "Bob|Kay|301|301|*6|||"}));
}

TEST_F(adrbook_forms_test, only_administrators_write_or_wipe_the_shared_book)
{
    const int32_t shared_entry = entry(domain, 0, "100");
    // alice asks for the domain's book, and her own book gets the lines.
    import("s3", "Ann;Lee;300\n", "domain", true);
    EXPECT_TRUE(tables::adrbook.exists(shared_entry));
    EXPECT_EQ(book(domain, alice), std::vector<std::string>{"Ann|Lee|300|300||||"});
    // A session without an account writes nowhere.
    import("s4", "Eve;Lee;301\n", "personal", true);
    // The count stays at one: the clear flag did not remove entry 100, and the line for 301 did
    // not join it.
    EXPECT_EQ(book(domain, 0).size(), 1u);
    // The administrator of the domain does.
    import("s2", "Adm;In;302\n", "domain", true);
    EXPECT_EQ(book(domain, 0), std::vector<std::string>{"Adm|In|302|302||||"});
}

// Address-book files written by python's csv.writer in three dialects and
// two quotings: every entry carries the fields csv.reader reads, and each
// code stays with the last entry that named it.
TEST_F(adrbook_forms_test, python_written_files_import_as_python_reads_them)
{
    const peer::result r =
        peer::run("python3 " + std::string(PBX_SOURCE_DIR) + "/tests/web/adrbook_peer.py 29 150", "");
    ASSERT_TRUE(r.ok) << r.out;
    const json_value files(text(r.out));
    ASSERT_EQ(files.type, json_array);
    // Three dialects times two quotings.
    ASSERT_EQ(files.array.size(), 6u);
    for (const json_value& file : files.array) {
        // Calls the import itself, past the form and the session checks, and reads the result back
        // from the shared book.
        import_adrbook(shared_string(domain), shared_string(), true, true, file.get_string("text"));
        const std::vector<json_value>& rows = file.get_array("rows").array;
        ASSERT_EQ(rows.size(), 151u);
        // Holds when no record was skipped or merged with another and nothing is left from the
        // file before.
        EXPECT_EQ(book(domain, 0).size(), rows.size()) << str(file.get_string("sep"));
        // Maps each star code to the last record that names it, since a later assignment replaces
        // the earlier index. If records 3 and 40 both name *12, the map holds 40, and record 3 is
        // expected without a code.
        std::map<std::string, size_t> code_owner;
        for (size_t n = 0; n < rows.size(); ++n)
            if (str(rows[n].array[3].string).rfind("*", 0) == 0)
                code_owner[str(rows[n].array[3].string)] = n;
        for (size_t n = 0; n < rows.size(); ++n) {
            const std::vector<json_value>& f = rows[n].array;
            // The table holds the normalized number, so the file's spelling has to be normalized
            // the same way before the lookup. The spelling itself is checked through
            // display_number below.
            const int32_t row = tables::adrbook.find2("number", normalize_phone_number(domain, f[2].string), "domain",
                                                      shared_string(domain));
            ASSERT_NE(row, 0) << n;
            const std::string code = str(f[3].string);
            // The count is tested first so that the lookup with [] does not add codes to the map.
            // A code without a star is never in it and is therefore expected to be dropped.
            const bool keeps = code_owner.count(code) && code_owner[code] == n;
            EXPECT_EQ(field(row, "first") + "|" + field(row, "name") + "|" + field(row, "display_number") + "|" +
                          field(row, "speed") + "|" + field(row, "cmc") + "|" + field(row, "display_mobile") + "|" +
                          field(row, "display_fax"),
                      str(f[0].string) + "|" + str(f[1].string) + "|" + str(f[2].string) + "|" +
                          (keeps ? code : "") + "|" + str(f[4].string) + "|" + str(f[5].string) + "|" +
                          str(f[6].string))
                << "record " << n << " separator " << str(file.get_string("sep"));
        }
    }
}

// 50,000 lines with hostile ones among them into the shared book, kept in
// memory for the test: each line is taken on its own, none undoes an
// earlier one.
TEST_F(adrbook_forms_test, hostile_import_texts_go_on_line_by_line)
{
    // Has to be a named object: a temporary would be gone at the end of this line, before the
    // import runs.
    const test_support::seam_override<shared_string> in_memory(tables::adrbook.directory, shared_string());
    std::string csv;
    for (int k = 0; k < 50000; ++k) {
        // The numbers run from 5000000 to 5049999 without a repeat, so no line updates the entry
        // of another.
        csv += "F" + std::to_string(k) + ";L;" + std::to_string(5000000 + k) + "\n";
        // True for 5000, 15000, 25000, 35000 and 45000, so the odd lines come in five times.
        if (k % 10000 == 5000) {
            // The length is given because the text contains a zero byte; without it the string
            // would end after "Nul".
            csv += std::string("Nul\0Name", 8) + std::to_string(k) + ";X;" + std::to_string(k) + "\n";
            csv += "\n\n;\n\"\"\n;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\n";
        }
    }
    // A quote that never closes takes the rest of the text as one line.
    csv += "\"Open;quote;100\nA;B;101\n";
    // The open quote turns the rest into one field with no number after it, so neither 100 nor 101
    // is stored and F49999 stays the last entry.
    import_adrbook(shared_string(domain), shared_string(), true, false, text(csv));
    const std::vector<std::string> stored = book(domain, 0);
    // 50000 regular entries plus one with a zero byte from each of the five odd blocks; the blank
    // and separator-only lines add nothing.
    ASSERT_EQ(stored.size(), 50005u);
    EXPECT_EQ(stored.front(), "F0|L|5000000|5000000||||");
    // F0 to F5000 take the indexes 0 to 5000, so the line added right after F5000 is at 5001. The
    // length of 28 again keeps the text from ending at the zero byte.
    EXPECT_EQ(stored[5001], std::string("Nul\0Name5000|X|5000|5000||||", 28));
    EXPECT_EQ(stored.back(), "F49999|L|5049999|5049999||||");
}

// ---- deletion, search, ActiveSync ----

TEST_F(adrbook_forms_test, deletion_stays_in_the_domain_and_with_the_owner)
{
    const int32_t foreign = entry(other_domain, 0, "100");
    const int32_t shared_entry = entry(domain, 0, "101");
    const int32_t bobs = entry(domain, bob, "102");
    const int32_t alices = entry(domain, alice, "103");
    struct delete_case {
        const char* session;
        int32_t row;
        bool removed;
    };
    // The order matters, because the cases share rows: the refused deletions come first, and bob's
    // entry and the shared one must still exist when s2 removes them afterwards.
    const delete_case cases[] = {
        {"s2", foreign, false}, {"s3", shared_entry, false}, {"s3", bobs, false},
        {"s3", alices, true},   {"s2", bobs, true},          {"s2", shared_entry, true},
    };
    for (const delete_case& c : cases) {
        post_form(c.session, "adrbook.htm", "adrbookdel=" + std::to_string(c.row));
        EXPECT_EQ(!tables::adrbook.exists(c.row), c.removed) << c.session << " " << c.row;
    }
}

TEST_F(adrbook_forms_test, search_fields_reach_the_session)
{
    // The post leaves the search fields in the session that sent it, as text, so maxlen is
    // compared as "25" and not as a number.
    post_form("s3", "adrbook.htm", "searchadrbook=1&search=Lee&maxlen=25");
    const web_session& s = find_or_create_session(shared_string("s3"));
    EXPECT_EQ(str(s.get("search")), "Lee");
    EXPECT_EQ(str(s.get("maxlen")), "25");
}

// The handlers set below capture nothing, so they write their calls here and take their answer
// from abt_valid.
std::vector<std::string> abt_started;
bool abt_valid = false;

TEST_F(adrbook_forms_test, activesync_starts_the_accounts_client)
{
    abt_started.clear();
    web_forms.activesync_is_valid = [](const shared_string& key) {
        abt_started.push_back("valid? " + str(key));
        return abt_valid;
    };
    // Puts every setting into one line, so that a wrong or swapped value shows up in the
    // comparison.
    web_forms.activesync_start = [](const shared_string& key, bool copy, const activesync_login& l) {
        abt_started.push_back("start " + str(key) + (copy ? " copy " : " new ") + str(l.domain) + " " +
                              str(l.account) + " " + str(l.username) + " " + str(l.password) + " [" +
                              str(l.address) + "] " + (l.verify_certificate ? "verify" : "trust") + " " +
                              (l.calendar ? "calendar" : "contacts") + " " + str(l.room) + " " + str(l.timer));
    };
    set_account_setting(alice, shared_string("actsync_username"), shared_string("alice@corp.test"));
    set_account_setting(alice, shared_string("actsync_password"), shared_string("pw"));
    set_account_setting(alice, shared_string("actsync_cert"), shared_string("false"));
    set_account_setting(alice, shared_string("actsync_calendar"), shared_string("true"));
    // Not a plain number: the start receives 0 for it, whereas the "15" set later arrives as 15.
    set_account_setting(alice, shared_string("actsync_timer"), shared_string("5m"));
    post_form("s3", "a.htm", "activesync=1");
    // The validity answer decides the copy flag: the first start ran with false and is recorded as
    // "new", the second as "copy".
    abt_valid = true;
    set_account_setting(alice, shared_string("actsync_timer"), shared_string("15"));
    post_form("s3", "a.htm", "activesync=1");
    // A session without an account starts nothing.
    post_form("s2", "a.htm", "activesync=1");
    const std::string key = std::to_string(domain) + ":" + std::to_string(alice);
    // No address and no room are set, hence the empty brackets and the two spaces in a row before
    // the timer.
    const std::string fixed = std::to_string(domain) + " " + std::to_string(alice) + " alice@corp.test pw [] trust calendar ";
    EXPECT_EQ(abt_started, (std::vector<std::string>{"valid? " + key, "start " + key + " new " + fixed + " 0",
                                                     "valid? " + key, "start " + key + " copy " + fixed + " 15"}));
}

TEST_F(adrbook_forms_test, activesync_start_asserts_the_callers_label)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it has
    // chosen.
    char dir[] = "/tmp/U5_mutex_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string previous = std::filesystem::current_path();
    // The report is written to mutex.txt in the current directory, so the test moves into a
    // directory of its own to find it there.
    std::filesystem::current_path(dir);
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    ctrl_run_mutex.trace_level = 1;
    // Nothing in this test locks ctrl_run_mutex before the call. With tracing on and single-thread
    // mode off, the report is expected to name the label passed here.
    activesync_start_for_account(shared_string(domain), shared_string(alice), "http_request::save_form_data");
    ctrl_run_mutex.trace_level = 0;
    single_thread_mode = was_single;
    // The relative name only resolves while the test is still in its own directory, so the report
    // is read before the directory is changed back and removed.
    std::ifstream in("mutex.txt");
    std::stringstream report;
    report << in.rdbuf();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    EXPECT_NE(report.str().find("http_request::save_form_data"), std::string::npos) << report.str();
}

} // namespace

} // namespace adrbook_forms_test_cpp
