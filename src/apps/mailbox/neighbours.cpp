/*
 * Gives each hook of mailbox_neighbours a default that does nothing, so the mailbox can call them
 * before wire_apps() assigns others.
 */
#include "apps/mailbox/neighbours.h"

namespace pbx {

namespace {

void no_voicemail_mail(int32_t) {}
void no_full_mail(int32_t, int32_t) {}
shared_string no_base_url(int32_t) { return shared_string(); }

} // namespace

mailbox_hooks mailbox_neighbours = {
    .voicemail_send_check = no_voicemail_mail,
    .email_mailbox_full = no_full_mail,
    .web_base_url = no_base_url,
};

} // namespace pbx
