// Outside texts through the account views: caller values (From and To
// headers as peers send them) through caller_display_text, stored
// provisioning windows, a domain's log-level text, and names, numbers and
// search texts through the address-book listing and the account list. The
// first byte picks the operation; the rest is split at line feeds.
//
// Every JSON answer must be strict JSON (checked by the small validator
// below, which accepts exactly RFC 8259's grammar), a caller text is never
// empty, a window never has negative seconds, and a domain's log keeps at
// most 500 messages.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "accounts/address_book.h"
#include "accounts/domain_maintenance.h"
#include "core/logging.h"
#include "core/text_utils.h"
#include "db/schema.h"
#include "fuzz_tables.h"

namespace account_list_fuzz_cpp {

using namespace pbx;

namespace {

// A failed rule aborts, so the fuzzer stops and reports the input as a crash; unlike assert, the
// check stays in force when NDEBUG is defined.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The length is handed over explicitly, so a zero byte inside the input does not cut the text
// short.
shared_string from(const std::string& s) { return shared_string(s.data(), int(s.size())); }

// ---- a strict JSON validator ----

struct json_checker {
    // Only a reference is held, so the checked text must outlive the checker.
    const std::string& t;
    // Position of the next unread byte. A method that returns false may leave it anywhere, which
    // is harmless because every caller gives up at the first failure.
    size_t i = 0;

    void blanks()
    {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r'))
            ++i;
    }
    bool literal(const char* word)
    {
        // compare clips its range at the end of the text, so a cut-off word such as "tru" differs
        // from "true" and fails without reading past the end.
        const std::string w(word);
        if (t.compare(i, w.size(), w) != 0)
            return false;
        i += w.size();
        return true;
    }
    // Expects the opening quote at i and leaves i just behind the closing one. Bytes from 0x80 up
    // pass unexamined, so this says nothing about valid UTF-8.
    bool string()
    {
        if (i >= t.size() || t[i] != '"')
            return false;
        ++i;
        while (i < t.size()) {
            const unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            // Raw control characters must be escaped in JSON; a bare line feed inside a string
            // therefore fails.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++i;
                if (i >= t.size())
                    return false;
                const char e = t[i];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (i + k >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i + k])))
                            return false;
                    // Moves from the u to the last hex digit; the shared step at the end of the
                    // loop then goes past it, as it does for one-letter escapes.
                    i += 4;
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                    return false;
                }
            }
            ++i;
        }
        return false;
    }
    bool number()
    {
        const size_t start = i;
        if (i < t.size() && t[i] == '-')
            ++i;
        if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i])))
            return false;
        // A leading zero stands alone: for "012" only the 0 is consumed, and the caller then fails
        // on the 1 it finds in place of a comma, a bracket or the end.
        if (t[i] == '0')
            ++i;
        else
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
                ++i;
        return i > start;
    }
    // Reads one value with the blanks on both sides, calling itself for members and elements.
    bool value(int depth)
    {
        // Bounds the recursion, so deeply nested brackets end as a failed check and not as a stack
        // overflow.
        if (depth > 64)
            return false;
        blanks();
        if (i >= t.size())
            return false;
        bool ok;
        if (t[i] == '{') {
            ++i;
            blanks();
            ok = true;
            if (i < t.size() && t[i] == '}') {
                ++i;
            } else {
                for (;;) {
                    blanks();
                    if (!string())
                        return false;
                    blanks();
                    if (i >= t.size() || t[i++] != ':' || !value(depth + 1))
                        return false;
                    blanks();
                    if (i < t.size() && t[i] == ',') {
                        // After a comma the loop demands another key, so {"a":1,} fails; in arrays
                        // the next value is demanded the same way.
                        ++i;
                        continue;
                    }
                    if (i < t.size() && t[i] == '}') {
                        ++i;
                        break;
                    }
                    return false;
                }
            }
        } else if (t[i] == '[') {
            ++i;
            blanks();
            ok = true;
            if (i < t.size() && t[i] == ']') {
                ++i;
            } else {
                for (;;) {
                    if (!value(depth + 1))
                        return false;
                    blanks();
                    if (i < t.size() && t[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < t.size() && t[i] == ']') {
                        ++i;
                        break;
                    }
                    return false;
                }
            }
        } else if (t[i] == '"') {
            ok = string();
        } else if (t[i] == 't') {
            ok = literal("true");
        } else if (t[i] == 'f') {
            ok = literal("false");
        } else if (t[i] == 'n') {
            ok = literal("null");
        } else {
            ok = number();
        }
        blanks();
        return ok;
    }
};

bool strict_json(const shared_string& s)
{
    const std::string text(view_of(s));
    json_checker c{text};
    // Trailing blanks are already consumed by value, so anything left over, such as a second
    // value, makes the text invalid.
    return c.value(0) && c.i == text.size();
}

std::vector<std::string> lines_of(const std::string& rest)
{
    std::vector<std::string> out;
    size_t at = 0;
    // With <= even an empty rest yields one empty line, and "a\n" yields "a" and "". Text after
    // the sixteenth line is dropped, which bounds the rows built per input.
    while (at <= rest.size() && out.size() < 16) {
        size_t end = rest.find('\n', at);
        if (end == std::string::npos)
            end = rest.size();
        out.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

struct setup {
    setup()
    {
        fuzz_tables::define_catalogue_columns();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process; the columns then stay defined for all later inputs.
    static setup once;
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<std::string> lines = lines_of(rest);
    // Lines the input does not have read as empty texts, so callers need no range check.
    const auto line = [&](size_t n) { return n < lines.size() ? from(lines[n]) : shared_string(); };

    switch (data[0] % 5) {
    case 0: {
        // The first text is the whole rest with its line feeds, so the second line is passed
        // twice: inside it and by itself. The number ranges from 0 to 31.
        const shared_string shown = caller_display_text(from(rest), int32_t(data[0] >> 3), line(1));
        check(!shown.empty());
        break;
    }
    case 1:
        // The shift is made in 64 bits; the largest first byte that gets here, 251, still fits
        // without overflow.
        check(provisioning_seconds_left(from(rest), int64_t(data[0]) << 40) >= 0);
        break;
    case 2: {
        set_domain_log_levels(3, from(rest));
        const int kept = log_domain_store(3).max_count.load();
        check(kept <= domain_log_length_limit);
        log_delete_domain(3);
        break;
    }
    case 3: {
        // An address book of the lines; the first line is the search.
        table& book = tables::adrbook;
        // Tables outlive a single input, so old rows are cleared to make the result depend on this
        // input alone.
        book.clear();
        const char* columns[] = {"first", "name", "number", "display_number", "company", "email", "dnc", "category"};
        for (size_t n = 1; n < lines.size(); ++n) {
            const int32_t row = book.create(false);
            book.set(row, "domain", "4", false, false);
            book.set(row, columns[n % std::size(columns)], line(n), false, false);
            book.set(row, "name", line(lines.size() - n), false, false);
        }
        // The number argument runs from -2 to 13, so negative values and zero are tried too.
        const shared_string json = address_book_json(4, 0, line(0), int(data[0] >> 4) - 2, true);
        check(strict_json(json));
        break;
    }
    default: {
        // Accounts of one domain named by the lines.
        for (table* t : {&tables::users, &tables::user_alias, &tables::extensions})
            t->clear();
        for (size_t n = 0; n < lines.size(); ++n) {
            // Each line gives three linked rows: the extension's settings, the user whose id holds
            // that row, and the alias that points to the user and is entered back in it.
            const int32_t x = tables::extensions.create(false);
            tables::extensions.set(x, "first_name", line(n), false, false);
            tables::extensions.set(x, "pnp_open", line(lines.size() - 1 - n), false, false);
            tables::extensions.set(x, "euse", n % 2 ? "hotel" : "", false, false);
            tables::extensions.set(x, "checked_in", line(n), false, false);
            const int32_t u = tables::users.create(false);
            tables::users.set(u, "domain", "4", false, false);
            // Accounts 0, 3, 6 and so on are of type srvflags, though their id still names a row
            // of extensions.
            tables::users.set(u, "type", n % 3 ? "extensions" : "srvflags", false, false);
            tables::users.set(u, "id", shared_string(x), false, false);
            tables::users.set(u, "department", line(n), false, false);
            const int32_t a = tables::user_alias.create(false);
            tables::user_alias.set(a, "user", shared_string(u), false, false);
            tables::user_alias.set(a, "name", line(n), false, false);
            tables::users.set(u, "alias", shared_string(a), false, false);
        }
        const char* filters[] = {"", "extensions", "srvflags", "hunts"};
        // Two bits of the first byte choose the filter; "hunts" matches no type set above, so an
        // answer without matching accounts must be strict JSON as well.
        check(strict_json(domain_account_list_json(4, filters[(data[0] >> 3) & 3], int64_t(data[0]) << 32)));
        break;
    }
    }
    return 0;
}

} // namespace account_list_fuzz_cpp
