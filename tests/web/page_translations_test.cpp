// A page's translations: the lines "entry: text" read from
// translation.txt for the AJAX answer, and stored back into the dictionary.
#include "web/forms/page_translations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "accounts/account_fixture.h"
#include "db/setting_changes.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/forms/dictionary.h"
#include "web/neighbours.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace page_translations_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// Runs each test on an emptied dictionary, which is shared state that outlives a test, and reads
// it back through texts() as one string to compare.
class page_translations : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        ctrl_write_registry(setting_http_content, shared_string("plain"), false);
        web_dispatch.is_safe_file_name = [](const shared_string& name) { return name.find("..") < 0; };
        dict_clear();
    }
    void TearDown() override
    {
        dict_clear();
        account_fixture::TearDown();
    }
    // Initialised with the fixture, before SetUp replaces is_safe_file_name, so it meets
    // web_dispatch as it was.
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};

    // One "page|entry|text" line per entry, in the dictionary's order, which need not be the order
    // of storing: title saved before save is listed after it.
    static std::string texts(const char* language)
    {
        std::string out;
        for (const dict_entry& e : dict_language_entries(ss(language)))
            out += str(e.page) + "|" + str(e.entry) + "|" + str(e.text) + "\n";
        return out;
    }
};

const std::string answer_start = "<?xml version=\"1.0\"?>\r\n<resultSet>";

} // namespace

TEST_F(page_translations, lines_are_stored_as_entries_and_saved)
{
    struct case_ {
        const char* what;
        const char* content;
        const char* stored; // page|entry|text lines of "de"
    };
    // The entry ends at the first colon after the leading ones, and the whole run of colons there
    // is skipped: "::key:: value: more" gives entry "key" and text "value: more". Blanks around
    // the text go, tabs and the entry's own blanks stay.
    const case_ cases[] = {
        {"blanks around the text", "title:  Hello ", "acc|title|Hello\n"},
        {"CR LF lines, tabs kept", "a: one\r\nb:\ttwo\t\r\n", "acc|a|one\nacc|b|\ttwo\t\n"},
        {"no colon: an entry with the empty text", "lonely", "acc|lonely|\n"},
        {"empty lines and empty entries store nothing", "\n\r\n:\n::\n", ""},
        {"a leading colon is skipped", ": x", "acc| x|\n"},
        {"leading colons skipped, a run of colons", "::key:: value: more", "acc|key|value: more\n"},
        {"the later line wins", "k: first\nk: second", "acc|k|second\n"},
        {"an entry keeps its blanks", " k : v", "acc| k |v\n"},
    };
    for (const case_& k : cases) {
        dict_clear();
        // Removed for each row, so the file compared below cannot be the one an earlier row saved.
        std::filesystem::remove("pbxaui/dict.json");
        save_translation_lines(ss(k.content), ss("acc"), ss("de"));
        EXPECT_EQ(texts("de"), k.stored) << k.what;
        EXPECT_EQ(db_test::read_file("pbxaui/dict.json"), str(dict_text())) << k.what;
    }
}

TEST_F(page_translations, load_translation_lists_one_page_in_one_language)
{
    // Level 5 is needed to catch the message about the unknown language, which is logged at that
    // level.
    test_support::log_capture log(log_category_webserver, 5);
    // Languages start at the third column. An empty first cell continues the page above, so save
    // belongs to acc; a row without an entry is skipped. A doubled quote inside a quoted cell is
    // one quote, and the last row is too short to have a German text.
    db_test::write_file("pbxaui/translation.txt",
                        "x\ty\ten\tde\tfr\r\n"
                        "acc\ttitle\tAccount\tKonto\tCompte\r\n"
                        "\tsave\tSave\t\"Spei\"\"chern\"\t\r\n"
                        "\t\tno entry\tkein\t\r\n"
                        "other\ttitle\tOther\tAnderes\tAutre\r\n"
                        "acc\tamp\ta&b\t<b>&amp;\r\n"
                        "\tshort\tonly en\r\n");
    struct case_ {
        const char* page;
        const char* language;
        int32_t type;
        std::string answer;
    };
    // Only the two administrator types above the domain level get an answer. "x" heads a column
    // but not a language column, so it is refused like "it". An unknown page gives a result set
    // without a content element.
    const case_ cases[] = {
        {"acc", "de", session_builtin_admin,
         answer_start + "<content>title: Konto\r\nsave: Spei&quot;chern\r\namp: &lt;b&gt;&amp;amp;\r\nshort: \r\n"
                        "</content></resultSet>\r\n"},
        {"acc", "en", session_system_admin,
         answer_start + "<content>title: Account\r\nsave: Save\r\namp: a&amp;b\r\nshort: only en\r\n</content>"
                        "</resultSet>\r\n"},
        {"nothing", "fr", session_builtin_admin, answer_start + "</resultSet>\r\n"},
        {"acc", "de", session_domain_admin, ""},
        {"acc", "de", session_user, ""},
        {"acc", "de", session_none, ""},
        {"acc", "x", session_builtin_admin, ""},
        {"acc", "it", session_builtin_admin, ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(ajax_lang(ss(k.page), false, ss(k.language), k.type)), k.answer) << k.page << k.language;
    EXPECT_TRUE(log.has("5 Language it not found in dictionary")) << log.all();

    // What it shows can be posted back.
    save_translation_lines(ss("title: Konto\r\nsave: Spei\"chern\r\n"), ss("acc"), ss("de"));
    // The carriage returns of the listing do not end up in the stored texts, and the quote comes
    // back unchanged.
    EXPECT_EQ(texts("de"), "acc|save|Spei\"chern\nacc|title|Konto\n");

    // No file, and a file whose quotes never close: nothing breaks.
    std::filesystem::remove("pbxaui/translation.txt");
    EXPECT_EQ(str(ajax_lang(ss("acc"), false, ss("de"), session_builtin_admin)), "");
    // The quote before "en" closes only before "title", so "de" is swallowed by that header cell
    // and is not found as a language.
    db_test::write_file("pbxaui/translation.txt", "x\ty\t\"en\tde\nacc\t\"title\tA\t\"B\n\"");
    EXPECT_EQ(str(ajax_lang(ss("acc"), false, ss("de"), session_builtin_admin)), "");
    // Here the header is intact, but the quote before "title" runs to the end of the file: all of
    // the rest becomes one entry's name, with an empty text.
    db_test::write_file("pbxaui/translation.txt", "x\ty\ten\tde\nacc\t\"title\tA\tB\nacc\tmore\tC\tD");
    EXPECT_EQ(str(ajax_lang(ss("acc"), false, ss("de"), session_builtin_admin)),
              answer_start + "<content>title\tA\tB\nacc\tmore\tC\tD: \r\n</content></resultSet>\r\n");
}

TEST_F(page_translations, the_built_in_file_serves_without_a_copy)
{
    builtin_pages[ss("translation.txt")] = ss("a\tb\ten\nacc\ttitle\tBuilt in\n");
    // With no file in pbxaui both values of the flag must lead to the built-in text.
    for (const bool use_default : {true, false})
        EXPECT_EQ(str(ajax_lang(ss("acc"), use_default, ss("en"), session_builtin_admin)),
                  answer_start + "<content>title: Built in\r\n</content></resultSet>\r\n");
    // builtin_pages outlives the test; left in place, the entry could answer where another test
    // expects nothing without a file.
    builtin_pages.erase(ss("translation.txt"));
}

} // namespace page_translations_test_cpp
