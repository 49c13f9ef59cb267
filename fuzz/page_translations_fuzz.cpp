// A page's translations on any text: the first byte picks the direction,
// the rest is the text. Even bytes: the text is "translation.txt" and the
// page "acc" is listed in "de"; odd bytes: the text is a posted list of
// "entry: text" lines stored for the page "p" in "de" as
// save_translation_lines stores them, without writing dict.json.
//
// Never a crash; a listing is empty or one XML result whose content holds
// no markup; a stored entry holds no line break and does not begin with a
// colon, and its text has no blank at either end.
#include <cstddef>
#include <cstdint>

#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "web/forms/dictionary.h"
#include "web/forms/page_translations.h"
#include "web/web_pages.h"
#include "web/web_session.h"

// Last: check is a macro.
#include "fuzz_check.h"

using namespace pbx;

namespace {

shared_string page_translations_fuzz_settings(int index)
{
    // No directory file: only the built-in one.
    return index == setting_http_content ? shared_string("none") : default_settings_reader(index);
}

void page_translations_fuzz_start()
{
    ctrl_read_registry = page_translations_fuzz_settings;
}

bool page_translations_fuzz_ends(const shared_string& text, const char* end)
{
    const shared_string tail(end);
    return text.length() >= tail.length() && text.right(tail.length()).equals(tail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (page_translations_fuzz_start(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const shared_string text(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    if ((data[0] & 1) == 0) {
        builtin_pages[shared_string("translation.txt")] = text;
        const shared_string answer = ajax_lang(shared_string("acc"), true, shared_string("de"), session_builtin_admin);
        if (answer.empty())
            return 0;
        const shared_string start("<?xml version=\"1.0\"?>\r\n<resultSet>");
        check(answer.left(start.length()).equals(start));
        check(page_translations_fuzz_ends(answer, "</resultSet>\r\n"));
        const shared_string inner = answer.substr(start.length(), answer.length() - start.length() - 14);
        if (!inner.empty()) {
            check(inner.left(9).equals("<content>"));
            check(page_translations_fuzz_ends(inner, "</content>"));
            check(inner.substr(9, inner.length() - 19).find("<") < 0);
        }
        return 0;
    }
    dict_clear();
    store_translation_lines(text, shared_string("p"), shared_string("de"));
    for (const dict_entry& e : dict_language_entries(shared_string("de"))) {
        check(e.page.equals("p"));
        check(!e.entry.empty() && e.entry.at(0) != ':');
        check(e.entry.find("\n") < 0 && e.entry.find(":") < 0);
        check(e.text.find("\n") < 0);
        check(e.text.empty() || (e.text.at(0) != ' ' && e.text.at(e.text.length() - 1) != ' '));
    }
    return 0;
}
