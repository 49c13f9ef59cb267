#pragma once
// Services the mailbox takes from parts of the messaging that are built
// after it: the end of a caller's recording, the notifications of a new
// message (cell phone, e-mail) and the domain's web address. Each member has
// a documented default (neighbours.cpp); the owner assigns its function in
// wire_apps(), tests assign fakes.
//
// The escape number and the cell-phone offer of a greeting are the
// applications' hooks apps_neighbours.mailbox_escape_number and
// apps_neighbours.cell_phone_of_user; the message-waiting recount is
// accounts_neighbours.mwi_update.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class mailbox;

struct mailbox_hooks {
    // mailbox::message_too_short: ends the caller's recording of
    // box.message_id; a message shorter than minimum_seconds is discarded,
    // a longer one is kept as a voice message. True when it was discarded.
    // Default: nothing happens (the row stays as it is), false.
    bool (*message_too_short)(mailbox& box, int32_t minimum_seconds);
    // voicemail_cell_mwi: announces the new message on the account's cell
    // phones. Default: no call.
    void (*voicemail_cell_mwi)(int32_t account, int32_t message);
    // voicemail_send_check: mails the new message when its owner asked for
    // that. Default: no mail.
    void (*voicemail_send_check)(int32_t message);
    // email_mailbox_full: tells the owner that the mailbox holds count
    // messages and took no more. Default: no mail.
    void (*email_mailbox_full)(int32_t account, int32_t count);
    // web_base_url: "scheme://host" of the domain's web interface.
    // Default: the empty text (links then start with "/rest").
    shared_string (*web_base_url)(int32_t domain);
};

extern mailbox_hooks mailbox_neighbours;

} // namespace pbx
