#pragma once
// Services the mailbox takes from parts of the messaging that are built
// after it: the e-mail notifications of a new message and the domain's web
// address. Each member has
// a documented default (neighbours.cpp); the owner assigns its function in
// wire_apps(), tests assign fakes.
//
// The end of a recording (mailbox::message_too_short), the escape number
// (mailbox_escape_number), the cell-phone offer (cell_phone_offer_allowed)
// and the cell-phone announcement (voicemail_cell_mwi) are called directly.
//
// Control half, under ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

struct mailbox_hooks {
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
