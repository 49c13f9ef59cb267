#include "db/moh_mask.h"

#include "db/neighbours.h"
#include "db/schema.h"

namespace pbx {

namespace {

// The last n characters, or the whole text when it is not longer.
shared_string tail(const shared_string& text, int n) { return text.length() <= n ? text : text.right(n); }

// The text without its last n characters; empty when it is not longer.
shared_string cut(const shared_string& text, int n)
{
    return text.length() <= n ? shared_string() : text.left(text.length() - n);
}

} // namespace

shared_string moh_source_string(const shared_string& type, const shared_string& file)
{
    if (type.equals("wavein"))
        return shared_string("wavein");
    shared_string text = type.equals("rtp") ? shared_string("rtp") : type;
    text.append(':');
    text.append(file);
    return text;
}

void domain_moh_source(int32_t domain, shared_string& source, shared_string& seek, int& volume, int32_t& row)
{
    static const shared_string moh_column("moh");
    static const shared_string domain_column("domain");
    static const shared_string type_column("type");
    static const shared_string file_column("file");
    static const shared_string seek_column("seek");
    static const shared_string volume_column("volume");
    table& mohs = tables::mohs;
    int32_t chosen = tables::domains.get(domain, moh_column).to_int();
    if (chosen > 0 && mohs.exists(chosen)) {
        shared_string owner = mohs.get(chosen, domain_column);
        if (!owner.empty() && owner.to_int() != domain)
            chosen = 0;
    } else {
        chosen = 0;
    }
    if (chosen == 0)
        chosen = mohs.find(domain_column, shared_string());
    if (chosen == 0) {
        source = "moh.wav";
        return;
    }
    source = moh_source_string(mohs.get(chosen, type_column), mohs.get(chosen, file_column));
    seek = mohs.get(chosen, seek_column);
    shared_string level = mohs.get(chosen, volume_column);
    if (!level.empty())
        volume = level.to_int();
    row = chosen;
}

shared_string mask_number(const shared_string& text, int n)
{
    if (n <= 0)
        return text;
    shared_string display;
    shared_string number;
    if (!db_neighbours.name_addr_number(text, display, number))
        return text;
    bool maskable = number.at(0) == '+' || (number.length() >= n + 3 && number.is_number());
    if (!maskable)
        return text;
    shared_string xs('X', n);
    if (tail(display, n).equals(tail(number, n))) {
        display = cut(display, n);
        display.append(xs);
    }
    number = cut(number, n);
    number.append(xs);
    return db_neighbours.name_addr_with_number(text, display, number);
}

} // namespace pbx
