#include "apps/mailbox/greetings.h"

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/number_text.h"
#include "core/format_text.h"

namespace pbx {

namespace {

// One file name: not empty, no "/" or "\", not "." or "..", no control
// bytes.
bool plain_file_name(const shared_string& name)
{
    if (name.empty() || name.equals(".") || name.equals(".."))
        return false;
    for (int i = 0; i < name.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name.at(i));
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return name.find("..") < 0;
}

} // namespace

shared_string greeting_name_file(int32_t account)
{
    shared_string out;
    format_text(out, "recordings/name%d.wav", 1, format_arg_int(account));
    return out;
}

shared_string greeting_personal_file(int32_t account, const shared_string& number)
{
    shared_string out;
    format_text(out, "recordings/personal%d-%s.wav", 2, format_arg_int(account), format_arg_string(number));
    return out;
}

shared_string greeting_file(int32_t account, const shared_string& kind)
{
    if (!is_extension(account))
        return shared_string();
    if (kind.left(8).equals("personal")) {
        const shared_string number = kind.substr_from(8);
        return number_text::all_digits(number) ? greeting_personal_file(account, number) : shared_string();
    }
    if (kind.equals("name"))
        return greeting_name_file(account);
    if (kind.equals("ringback")) {
        shared_string out;
        format_text(out, "recordings/ringback%d.wav", 1, format_arg_int(account));
        return out;
    }
    return shared_string();
}

shared_string account_picture_file(int32_t account)
{
    return picture_file_of(get_account_setting(account, shared_string("picture")));
}

shared_string picture_file_of(const shared_string& picture)
{
    static const char marker[] = "http://{x-pre-http}/images/";
    const int at = picture.find(marker);
    if (at < 0)
        return shared_string();
    // The setting is the user's own: the name must stay inside "recordings".
    const shared_string name = picture.substr_from(at + int(sizeof marker) - 1);
    if (!plain_file_name(name))
        return shared_string();
    shared_string out("recordings/");
    out.append(name);
    return out;
}

} // namespace pbx
