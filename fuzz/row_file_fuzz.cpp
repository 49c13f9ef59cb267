// Row files of any content (truncated binary records, declared lengths of
// 2 GiB and more, roots other than "row", binary garbage) through the
// decoder, read_row_file and table::read_row: no crash, no read past the
// text, no allocation by a declared length. A decoded binary row written
// again decodes to the same fields.
#include "db/row_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include <unistd.h>

#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "db/table.h"

namespace row_file_fuzz_cpp {

using namespace pbx;

namespace {

bool enter_data_root()
{
    char name[] = "/tmp/pbx_row_file_fuzz_XXXXXX";
    if (!mkdtemp(name) || chdir(name) != 0)
        return false;
    // A fixed table key read through the settings store: decrypting must
    // not make one and save settings.
    ctrl_read_registry = settings_store_read;
    global_settings.values[setting_random] = "MDEyMzQ1Njc4OWFiY2RlZg==";
    return true;
}

bool same_fields(const row_fields& a, const row_fields& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].name.equals(b[i].name) || !a[i].value.equals(b[i].value) || a[i].encrypted != b[i].encrypted)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = enter_data_root();
    if (!ready)
        abort();
    if (size > (1 << 20))
        return 0;
    const shared_string text(reinterpret_cast<const char*>(data), int(size));

    row_fields fields;
    decode_row_fields(text, fields);
    for (const row_field& f : fields)
        if (f.name.empty() || f.name.length() > text.length() || f.value.length() > text.length())
            abort();
    row_fields plain;
    decode_row_fields(text, plain, false);
    if (plain.size() != fields.size())
        abort();
    if (size >= 4 && text.left(4).equals(row_file_magic)) {
        row_fields kept;
        for (const row_field& f : fields)
            if (!f.value.empty())
                kept.push_back(f);
        row_fields again;
        decode_row_fields(encode_row_fields(kept, true), again);
        if (!same_fields(kept, again))
            abort();
    }
    read_row_file(text);

    static table t(true);
    static const bool columns = [] {
        t.add_column(shared_string("name"), true, false);
        t.add_column(shared_string("pin"), false, true);
        t.add_column(shared_string("a"), true, false);
        t.directory = "rows";
        mkdir("rows", 0755);
        return true;
    }();
    (void)columns;
    // Written without the flush of save_file, which would make this slow.
    FILE* f = fopen("rows/1.xml", "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    t.read_row(1);
    if (size > 0 && !t.exists(1))
        abort();
    t.remove(1);
    return 0;
}

} // namespace row_file_fuzz_cpp
