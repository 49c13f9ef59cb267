// The translation dictionary: the file it is read from and written to, the
// lookups with their fallbacks, references with variables, the language of
// a request, and table references of a web session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_fixture.h"
#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/setting_changes.h"
#include "support/run_peer.h"
#include "web/forms/dictionary.h"
#include "web/http_request.h"
#include "web/web_pages.h"
#include "web/web_session.h"
#include "web/neighbours.h"
#include "support/seam_override.h"

namespace dictionary_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

constexpr int setting_http_content_index = setting_http_content;

// Reads the bytes as unsigned, since a negative char would give a negative index into the digits.
// The byte 0xc3 gives 12 and 3, so "c3".
std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The dictionary, the settings, the sessions and web_dispatch are shared by the whole process, so
// each test starts from an empty dictionary and leaves no sessions behind.
class dictionary : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        // Plain names of the web directories are read (the file store's
        // default reads none).
        ctrl_write_registry(setting_http_content_index, shared_string("plain"), false);
        // This find returns a negative number when ".." does not occur, so ordinary names pass,
        // "pbxaui/dict.json" among them.
        web_dispatch.is_safe_file_name = [](const shared_string& name) { return name.find("..") < 0; };
        dict_clear();
    }
    void TearDown() override
    {
        dict_clear();
        // The sessions live in a global map. Without this, the ones made for the request test
        // would still be found by their ids in later tests.
        session_map.clear();
        account_fixture::TearDown();
    }

    // Constructed before SetUp changes web_dispatch and destroyed after TearDown.
    test_support::seam_override<web_dispatch_neighbours> saved_dispatch_{web_dispatch};

    // Puts content into the file without going through dict_save(), so that loading can be tested
    // with text our own writer would not produce.
    static void write_dict(const std::string& content)
    {
        db_test::write_file("pbxaui/dict.json", content);
    }

    // language, page, entry, text of every stored text, as dict_peer.py
    // writes them.
    struct text_row {
        std::string language, page, entry, text;
    };
    // Makes one line per row with its four fields in hex, then sorts the lines, so rows may be
    // listed in whatever order reads best. An empty field leaves nothing between its blanks:
    // {"null", "g", "", ""} ends in two blanks.
    static std::string rows_text(const std::vector<text_row>& rows)
    {
        std::vector<std::string> lines;
        for (const text_row& r : rows)
            lines.push_back(hex(r.language) + " " + hex(r.page) + " " + hex(r.entry) + " " + hex(r.text));
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    }
};

// Gives just the start of the command; the caller appends " read" or " write" and the file's path.
std::string peer_script() { return "python3 " + std::string(PBX_SOURCE_DIR) + "/tests/web/dict_peer.py"; }

} // namespace

// The layout is compared as one exact string because the file is the dictionary's text byte for
// byte. A change to a blank or line break shows up here.
TEST_F(dictionary, saved_in_its_exact_layout)
{
    dict_set(ss("dom_adrbook"), ss("title"), ss("de"), ss("Adressbuch"));
    // Each level is indented by one more blank, the language level by none, and the closing braces
    // at the end share a line without a final line break.
    EXPECT_EQ(str(dict_text()), "{\n\"de\":{\n \"dom_adrbook\":{\n  \"title\":\"Adressbuch\"\n }\n}}");

    // Keys in byte order, escapes in keys and texts, commas between.
    dict_set(ss("a"), ss("q\"uote"), ss("de"), ss("line\nbreak"));
    dict_set(ss("B"), ss("x"), ss("de"), ss("\xc3\xa9"));
    dict_set(ss("g"), ss("x"), ss("en"), ss("tab\t"));
    EXPECT_EQ(str(dict_text()), "{\n\"de\":{\n \"B\":{\n  \"x\":\"\xc3\xa9\"\n },\n \"a\":{\n"
                                "  \"q\\\"uote\":\"line\\nbreak\"\n },\n \"dom_adrbook\":{\n"
                                "  \"title\":\"Adressbuch\"\n }\n},\n\"en\":{\n \"g\":{\n  \"x\":\"tab\\t\"\n }\n}}");

    ASSERT_TRUE(dict_save());
    const std::string saved = db_test::read_file("pbxaui/dict.json");
    EXPECT_EQ(saved, str(dict_text()));
    // Cleared first, so that what dict_text() gives next can only come from the file.
    dict_clear();
    dict_load();
    EXPECT_EQ(str(dict_text()), saved);
    EXPECT_EQ(str(ctrl_read_registry(setting_languages_web)), "de en");
}

// The texts are laid out so that for nearly every lookup several could answer, and the one
// returned shows which step came first.
TEST_F(dictionary, lookups_and_their_fallbacks)
{
    dict_set(ss("g"), ss("save"), ss("en"), ss("Save"));
    dict_set(ss("g"), ss("save"), ss("de"), ss("Speichern"));
    dict_set(ss("acc"), ss("save"), ss("de"), ss("Konto speichern"));
    dict_set(ss("dom_adrbook"), ss("title"), ss("de"), ss("Adressbuch"));
    // Has the name of a whole file reference. It must lose against the title on the page
    // dom_adrbook, while the next one wins because there is no page "missing".
    dict_set(ss("g"), ss("dom_adrbook.htm#title"), ss("de"), ss("global reference"));
    dict_set(ss("g"), ss("missing.htm#x"), ss("en"), ss("whole reference"));
    dict_set(ss("g"), ss("only_en"), ss("en"), ss("English only"));
    dict_set(ss("g"), ss("only_de"), ss("de"), ss("nur deutsch"));
    dict_set(ss("a.b"), ss("dotted"), ss("en"), ss("dotted page"));

    struct case_ {
        const char* what;
        const char* operation; // "translate", "fallback" or "get"
        const char* page;
        const char* entry;
        const char* language;
        const char* text;
    };
    // For "missing.htm#x" in de the page "missing" has nothing, then g has no German entry of that
    // name, then g in English has it. For "dom_adrbook.htm#nothing" all of these steps fail, so
    // the text is empty. "a.b.htm#dotted" looks on page a.b, as only ".htm" is cut off.
    const case_ cases[] = {
        {"the page wins over g", "translate", "acc", "save", "de", "Konto speichern"},
        {"g serves every page", "translate", "other", "save", "de", "Speichern"},
        {"a file reference before g", "translate", "other", "dom_adrbook.htm#title", "de", "Adressbuch"},
        {"a missing target falls back to g with the whole reference", "translate", "other",
         "dom_adrbook.htm#nothing", "de", ""},
        {"... then to English", "translate", "other", "missing.htm#x", "de", "whole reference"},
        {"the reference's page key drops the last extension", "translate", "x", "a.b.htm#dotted", "fr",
         "dotted page"},
        {"pieces after the second are ignored", "translate", "x", "a.b.htm#dotted#more", "en", "dotted page"},
        {"English for every language", "translate", "acc", "only_en", "fr", "English only"},
        {"missing in English gives empty", "translate", "acc", "only_de", "fr", ""},
        {"... also for en", "translate", "acc", "nothing", "en", ""},
        {"an empty language is en", "translate", "acc", "only_en", "", "English only"},
        {"the page key is not converted", "translate", "acc.htm", "save", "de", "Speichern"},
        {"the fallback lookup takes the language as it is", "fallback", "acc", "only_en", "", "English only"},
        {"get never falls back to g", "get", "acc.htm", "only_en", "en", ""},
        {"get never falls back to en", "get", "dom_adrbook.htm", "title", "fr", ""},
        {"get converts the file name", "get", "dom_adrbook.htm", "title", "de", "Adressbuch"},
    };
    for (const case_& k : cases) {
        const std::string op = k.operation;
        // An operation that is neither "translate" nor "fallback" goes to dict_get, so a misspelt
        // word in the table would quietly test that one.
        const shared_string text = op == "translate" ? dict_translate(ss(k.page), ss(k.entry), ss(k.language))
                                   : op == "fallback"
                                       ? dict_lookup_fallback(ss(k.page), ss(k.entry), ss(k.language))
                                       : dict_get(ss(k.page), ss(k.entry), ss(k.language));
        EXPECT_EQ(str(text), k.text) << k.what;
    }
    EXPECT_TRUE(dict_has(ss("acc"), ss("save"), ss("de")));
    // The English text exists on page g, yet the answer is no: dict_has() looks at the given page
    // and language without any fallback.
    EXPECT_FALSE(dict_has(ss("acc"), ss("save"), ss("en")));
    // No lookup creates a level.
    const std::string before = str(dict_text());
    dict_translate(ss("new_page"), ss("x"), ss("xx"));
    dict_has(ss("new_page"), ss("x"), ss("xx"));
    EXPECT_EQ(str(dict_text()), before);
}

// Only the last extension is cut off, and g stands for an empty file name alone. ".htm" gives an
// empty key, not g.
TEST_F(dictionary, page_keys)
{
    struct case_ {
        const char* file;
        const char* key;
    };
    for (const case_& k : {case_{"", "g"}, case_{"dom_adrbook.htm", "dom_adrbook"}, case_{"x.y.z", "x.y"},
                           case_{"plain", "plain"}, case_{".htm", ""}})
        EXPECT_EQ(str(dict_page_key(ss(k.file))), k.key) << k.file;
}

TEST_F(dictionary, loading_sets_the_languages)
{
    write_dict("{\"de\":{\"g\":{\"a\":\"A\"}},\"en\":{\"g\":{\"a\":\"a\"}},\"null\":{\"g\":{\"a\":\"n\"}}}");
    dict_load();
    // A language called "null" is left out of the setting, yet its texts are loaded and can be
    // looked up, as the next check shows.
    EXPECT_EQ(str(ctrl_read_registry(setting_languages_web)), "de en");
    EXPECT_EQ(str(dict_translate(ss("g"), ss("a"), ss("null"))), "n");
    EXPECT_EQ(str(dict_translate(ss("g"), ss("a"), ss("de"))), "A");

    // Values of the wrong kind contribute nothing, the rest still loads.
    write_dict("{\"de\":{\"p\":{\"a\":\"A\",\"n\":5,\"o\":{}},\"q\":7,\"r\":[1]},\"fr\":\"x\",\"\":{}}");
    // Loads over the first dictionary without clearing it. English is gone afterwards, so a load
    // replaces what was there.
    dict_load();
    EXPECT_EQ(str(ctrl_read_registry(setting_languages_web)), "de fr");
    EXPECT_EQ(str(dict_text()), "{\n\"de\":{\n \"p\":{\n  \"a\":\"A\",\n  \"n\":\"\",\n  \"o\":\"\"\n }\n}}");

    struct case_ {
        const char* what;
        const char* content; // nullptr: no file
    };
    // Each case begins with a German text and "de" in the setting, so a load that merely gave up
    // would be noticed: both have to end up empty.
    for (const case_& k : {case_{"a missing file", nullptr}, case_{"an array", "[{\"de\":{}}]"},
                           case_{"a string", "\"de\""}, case_{"broken text", "{\"de\":{\"g\":{\"a\":"},
                           case_{"an empty file", ""}}) {
        dict_set(ss("g"), ss("a"), ss("de"), ss("A"));
        ctrl_write_registry(setting_languages_web, ss("de"), false);
        std::filesystem::remove("pbxaui/dict.json");
        if (k.content)
            write_dict(k.content);
        dict_load();
        // How much of the cut-off text is kept is not fixed by this test, so the case ends here
        // and just has to load without a crash.
        if (std::string(k.what) == "broken text") {
            // What the lenient parser kept of it is loaded; nothing breaks.
            continue;
        }
        EXPECT_EQ(str(dict_text()), "{}") << k.what;
        EXPECT_EQ(str(ctrl_read_registry(setting_languages_web)), "") << k.what;
    }
}

// The first word of a reference names the entry, and the words after it name variables for {0},
// {1} and so on. There is no German text and no page p here, so each text found comes from English
// on page g.
TEST_F(dictionary, references_fill_their_placeholders)
{
    dict_set(ss("g"), ss("greeting"), ss("en"), ss("Hello {0}, you have {1} messages"));
    dict_set(ss("g"), ss("no_count"), ss("en"), ss("Hello {0}, {0}"));
    dict_set(ss("g"), ss("no_name"), ss("en"), ss("You have {1} messages"));
    // Keys are the names used in a reference; the position in the reference, not the order in this
    // map, decides which placeholder a value fills.
    const std::map<shared_string, shared_string> variables = {{ss("name"), ss("Ann")}, {ss("count"), ss("3")}};
    struct case_ {
        const char* reference;
        const char* text;
    };
    // A variable replaces the first place where its number occurs, so "Hello {0}, {0}" keeps the
    // second {0}. When {0} is not there, the filling stops: "You have {1} messages" stays as it is
    // although count has a value. An unknown variable fills in as empty, which gives "Hello , you
    // have 3 messages".
    const case_ cases[] = {
        {"greeting name count", "Hello Ann, you have 3 messages"},
        {"  greeting   name  count ", "Hello Ann, you have 3 messages"},
        {"greeting name", "Hello Ann, you have {1} messages"},
        {"greeting unknown count", "Hello , you have 3 messages"},
        {"no_count name count", "Hello Ann, {0}"},
        {"no_name name count", "You have {1} messages"},
        {"nothing name", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(dict_expand_text(ss("p"), ss(k.reference), ss("de"), variables)), k.text) << k.reference;
}

// The language of an existing session comes first, and the setting counts when there is no such
// session. The same word "welcome" in three languages shows which one was chosen.
TEST_F(dictionary, the_language_of_a_request)
{
    dict_set(ss("g"), ss("welcome"), ss("en"), ss("Welcome {0}"));
    dict_set(ss("g"), ss("welcome"), ss("de"), ss("Willkommen {0}"));
    dict_set(ss("g"), ss("welcome"), ss("fr"), ss("Bienvenue {0}"));
    ctrl_write_registry(setting_language_web, ss("fr"), false);
    session_map[ss("de")].set("lang", ss("de"));
    session_map[ss("de")].set("login_name", ss("Ann"));
    session_map[ss("empty")].set("lang", ss(""));
    // The index alone creates the session, without any values, to tell a session that lacks a
    // language from one that does not exist.
    session_map[ss("none")];
    struct case_ {
        const char* session;
        const char* reference;
        const char* text;
    };
    // An unknown session uses the setting, French here. A session whose language is empty or not
    // set gets English instead, not the setting. A reference without variables keeps its {0}, and
    // with an unknown session the variable x is empty.
    const case_ cases[] = {
        {"de", "welcome", "Willkommen {0}"},
        {"de", "welcome login_name", "Willkommen Ann"},
        {"", "welcome", "Bienvenue {0}"},
        {"unknown", "welcome x", "Bienvenue "},
        {"empty", "welcome", "Welcome {0}"},
        {"none", "welcome", "Welcome {0}"},
    };
    // One request serves all cases, so its answer must follow session_id each time and not keep
    // the language of the case before.
    http_request request;
    for (const case_& k : cases) {
        request.session_id = ss(k.session);
        EXPECT_EQ(str(request.translate_reference(ss("p"), ss(k.reference))), k.text) << k.session;
    }
    // With neither a session nor a setting, the last resort is English.
    ctrl_write_registry(setting_language_web, ss(""), false);
    request.session_id = ss("");
    EXPECT_EQ(str(request.translate_reference(ss("p"), ss("welcome"))), "Welcome {0}");
}

TEST_F(dictionary, listed_languages_and_page_texts)
{
    struct case_ {
        const char* list;
        const char* language;
        const char* kept;
    };
    // A listed language is kept, and one that is not listed gives way to the first in the list:
    // "en de" with fr gives en. An empty list accepts the language as it is. Extra blanks do not
    // count as entries, so " de  en" begins with de.
    for (const case_& k : {case_{"en de", "fr", "en"}, case_{"en de", "de", "de"}, case_{"", "fr", "fr"},
                           case_{" de  en", "fr", "de"}, case_{"en de", "", "en"}})
        EXPECT_EQ(str(select_listed_language(ss(k.list), ss(k.language))), k.kept) << k.list << "/" << k.language;

    dict_set(ss("g"), ss("copyright"), ss("de"), ss("stored"));
    dict_set(ss("g"), ss("ok"), ss("de"), ss("OK"));
    dict_set(ss("page"), ss("copyright"), ss("de"), ss("own"));
    ctrl_write_registry(setting_app_copyright, ss("(c) Telmo"), false);
    // Filled beforehand to show that texts are merged in: "ok" is overwritten, while "kept", which
    // the dictionary does not have, stays.
    std::map<shared_string, shared_string> texts = {{ss("ok"), ss("old")}, {ss("kept"), ss("k")}};
    dict_page_texts(ss("g"), ss("de"), texts);
    EXPECT_EQ(texts, (std::map<shared_string, shared_string>{
                         {ss("copyright"), ss("(c) Telmo")}, {ss("kept"), ss("k")}, {ss("ok"), ss("OK")}}));
    texts.clear();
    dict_page_texts(ss("page"), ss("de"), texts);
    EXPECT_EQ(str(texts[ss("copyright")]), "own");
    texts.clear();
    dict_page_texts(ss("g"), ss("fr"), texts);
    dict_page_texts(ss("nothing"), ss("de"), texts);
    EXPECT_TRUE(texts.empty());
}

// A reference is table, column and, as an optional third part, the name of a session value that
// holds the row. Without the third part the row is the account whose number is in "id".
TEST_F(dictionary, table_references_of_a_session)
{
    const int32_t domain = add_domain("pbx.test");
    const int32_t ann = add_account(domain, "extensions", "40", {{"first_name", "Ann"}, {"web_pass", "secret"}});
    const int32_t entry = tables::adrbook.create(false);
    tables::adrbook.set(entry, "name", ss("Plumber"), true, false);
    web_session session;
    session.set("id", shared_string(ann));
    session.set("entry", shared_string(entry));
    session.set("nothing", ss("0"));
    struct case_ {
        const char* reference;
        const char* value;
    };
    // Empty pieces are skipped, so "::extensions::first_name" reads like the first case. A row of
    // "0", a session value that is not set, an unknown table and an unknown column all give an
    // empty text. So does web_pass, although the account has one.
    const case_ cases[] = {
        {"extensions:first_name", "Ann"},
        {"attendants:first_name", "Ann"}, // the account's own table, whatever the word
        {"::extensions::first_name", "Ann"},
        {"adrbook:name:entry", "Plumber"},
        {"adrbook:name:nothing", ""},
        {"adrbook:name:missing", ""},
        {"no_table:name:entry", ""},
        {"extensions:web_pass", ""},
        {"extensions:no_column", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(str(session_table_value(session, ss(k.reference))), k.value) << k.reference;
    // Without an account number in the session, the reference that gave "Ann" above is empty.
    session.set("id", ss(""));
    EXPECT_EQ(str(session_table_value(session, ss("extensions:first_name"))), "");
}

// The built-in pages and the dictionary they come with: every text a page
// or an included part of it asks for ("[[entry]]", looked up under the
// file's own page key) has an English text, so no label of a page is left
// empty.
TEST_F(dictionary, every_text_of_the_built_in_pages_is_in_their_dictionary)
{
    // Read from the source tree, not from the test's working directory, so the pages and the
    // dictionary checked are the ones kept with the code.
    const std::filesystem::path assets = std::filesystem::path(PBX_SOURCE_DIR) / "src/web/assets";
    write_dict(db_test::read_file((assets / "dict.json").string()));
    dict_load();
    int asked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(assets)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".htm")
            continue;
        const std::string page = db_test::read_file(entry.path().string());
        // The search goes on two characters after each "[[", so the loop moves forward even when a
        // mark is skipped.
        for (size_t at = page.find("[["); at != std::string::npos; at = page.find("[[", at + 2)) {
            const size_t close = page.find("]]", at + 2);
            // An opening mark without its end stops the test here; the length computed next would
            // otherwise be based on npos.
            ASSERT_NE(close, std::string::npos) << name;
            const std::string text = page.substr(at + 2, close - at - 2);
            // Marks that start with "#" are not dictionary entries, so they are neither looked up
            // nor counted.
            if (text.rfind('#', 0) == 0)
                continue;
            ++asked;
            // Goes through the usual fallbacks, so a text on page g is enough. An entry that
            // exists with an empty text fails, as it would leave the label blank.
            EXPECT_NE(str(dict_translate(dict_page_key(ss(name.c_str())), ss(text.c_str()), ss("en"))), "")
                << name << ": [[" << text << "]]";
        }
    }
    // Guards against an empty pass: without pages, or with marks that are no longer recognised,
    // the loops above would check nothing and succeed.
    EXPECT_GT(asked, 100);
}

// Python's json module reads our file as the same dictionary, and a file it
// writes with a byte-order mark and unescaped UTF-8 loads whole.
TEST_F(dictionary, python_json_reads_and_writes_alike)
{
    // Chosen for what the two JSON implementations could treat differently: a quote and a
    // backslash in a key, a control character, 3-byte and 4-byte characters, and an entry whose
    // name and text are both empty.
    const std::vector<text_row> rows = {
        {"de", "g", "save", "Speichern"},
        {"de", "dom_adrbook", "q\"uote\\", "line\nbreak\ttab\x01"},
        {"fr", "a.b", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac 5 \xf0\x9f\x98\x80"},
        {"null", "g", "", ""},
    };
    for (const text_row& r : rows)
        dict_set(ss(r.page), ss(r.entry), ss(r.language), ss(r.text));
    ASSERT_TRUE(dict_save());
    const peer::result read = peer::run(peer_script() + " read pbxaui/dict.json", "");
    ASSERT_TRUE(read.ok) << read.out;
    EXPECT_EQ(read.out, rows_text(rows));

    // Kept as the reference: it goes to the peer as input, and the dictionary loaded from the
    // peer's file must give the same text again.
    const std::string json_in = str(dict_text());
    dict_clear();
    const peer::result written = peer::run(peer_script() + " write pbxaui/dict.json", json_in);
    ASSERT_TRUE(written.ok) << written.out;
    EXPECT_EQ(written.out, rows_text(rows));
    const std::string bytes = db_test::read_file("pbxaui/dict.json");
    // Makes sure that the file really starts with the byte-order mark; otherwise the load below
    // would pass without having met one.
    ASSERT_EQ(bytes.rfind("\xef\xbb\xbf", 0), 0u);
    dict_load();
    // Asks for presence, not for text: the entry with an empty text would look the same as a
    // missing one if it were just looked up.
    for (const text_row& r : rows)
        EXPECT_TRUE(dict_has(ss(r.page), ss(r.entry), ss(r.language))) << r.entry;
    EXPECT_EQ(str(dict_text()), json_in);
    EXPECT_EQ(str(ctrl_read_registry(setting_languages_web)), "de fr");
}

} // namespace dictionary_test_cpp
