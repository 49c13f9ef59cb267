#include "prov/buttons/shandong_buttons.h"

#include "prov/buttons/writer_frame.h"

namespace pbx {

namespace {

// The number is copied as it stands, not read as an integer.
bool shandong_entry(const button_frame&, const phone_button& key, shared_string& entry)
{
    append_line(entry, "pb_num%s=%s\n", {key.number, key.parameter});
    return true;
}

} // namespace

shared_string shandong_buttons(int32_t account, const shared_string& mac)
{
    return write_button_entries(account, mac, shandong_entry, nullptr);
}

} // namespace pbx
