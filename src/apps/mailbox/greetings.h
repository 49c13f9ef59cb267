#pragma once
// The recorded names and greetings of mailbox owners, and the other files
// of an account the web interface plays or removes:
//     "recordings/name<account>.wav"            the owner's recorded name
//     "recordings/personal<account>-<n>.wav"    personal greeting n
//     "recordings/ringback<account>.wav"        the ringback recording
//     "recordings/<file>"                       the picture of the account
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

shared_string greeting_name_file(int32_t account);
shared_string greeting_personal_file(int32_t account, const shared_string& number);
// The file of an extension's recording by kind: "personal<digits>",
// "name" or "ringback"; the empty text for any other kind and for an
// account that is not an extension.
shared_string greeting_file(int32_t account, const shared_string& kind);
// The local file of the account's `picture` ("http://{x-pre-http}/images/"
// and a file name): "recordings/<file name>". Empty when the setting has no
// such part, or when what follows is not one plain file name.
shared_string account_picture_file(int32_t account);
// The same for a `picture` setting's text.
shared_string picture_file_of(const shared_string& picture);

} // namespace pbx
