// Key lists, model defaults and Yealink key parameters on any bytes. The
// input is cut at the first two NUL bytes: the phone's key-list text, the
// template's model-defaults text, and a native Yealink key parameter. The
// schema lives in memory with one domain, one extension and its phone.
//
// Checked: every text is read without a crash; the Yealink text has exactly
// six lines per key that is not "local", so no value can add a line.
#include "db/schema.h"
#include "fuzz_tables.h"
#include "prov/buttons/phone_buttons.h"
#include "prov/buttons/yealink_buttons.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"

namespace phone_buttons_fuzz_cpp {

using namespace pbx;
using fuzz_check::check;

namespace {

struct fixture {
    int32_t domain = 0;
    int32_t account = 0;
    int32_t phone = 0;
    fixture()
    {
        fuzz_tables::define_catalogue_columns();
        domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("d.example")}});
        account = fuzz_tables::add_row(tables::users, {{"domain", shared_string(domain)},
                                                       {"type", shared_string("extensions")}});
        phone = fuzz_tables::add_row(tables::macs, {{"adr", shared_string("001565000001")},
                                                    {"vendor", shared_string("acme")},
                                                    {"model", shared_string("T1")},
                                                    {"templ", shared_string("1")}});
    }
};

shared_string part(const std::string& input, size_t& from)
{
    const size_t end = std::min(input.find('\0', from), input.size());
    const shared_string out(input.data() + from, int(end - from));
    from = end < input.size() ? end + 1 : end;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fixture f;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    const shared_string keys = part(input, from);
    const shared_string defaults = part(input, from);
    const shared_string native = part(input, from);

    phone_buttons_reset();
    set_account_buttons(f.phone, keys);
    set_button_template(1, keys);
    set_default_buttons(f.domain, 1, defaults);

    // The phone's keys as parsed, then one native key of the input.
    phone_button_list list;
    build_phone_buttons(f.domain, f.account, "001565000001", list);
    phone_button native_key;
    native_key.number = "k";
    native_key.type = "yealink";
    native_key.parameter = native;
    list.push_back(native_key);
    phone_buttons[f.phone] = list;
    const int written = int(std::count_if(list.begin(), list.end(), [](const phone_button& b) {
        return !b.type.equals("local");
    }));
    const shared_string text = yealink_buttons(f.account, "001565000001", "T46S");
    const std::string_view t = view_of(text);
    const long lines = long(std::count(t.begin(), t.end(), '\n'));
    // Six lines a key, and one empty line between two keys.
    check(lines == (written == 0 ? 0 : 7L * written - 1));
    check(t.find('\r') == std::string_view::npos);
    shared_string json;
    get_buttons_json(json, f.domain, f.account, 1, "001565000001");
    phone_buttons_reset();
    return 0;
}

} // namespace phone_buttons_fuzz_cpp
