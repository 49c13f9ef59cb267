#include "rest/wire.h"

#include "rest/access.h"
#include "rest/form_fields.h"
#include "rest/records/audio_range.h"
#include "rest/router.h"
#include "rest/session/login_statistics.h"
#include "web/neighbours.h"

namespace pbx {

void wire_rest()
{
    web_dispatch.get_form_fields2 = get_form_fields2;
    web_dispatch.is_domain_admin = is_domain_admin;
    web_dispatch.is_user = is_user;
    web_dispatch.client_address_in = client_address_in;
    web_dispatch.rest_dispatch = rest_dispatch;
    web_dispatch.login_statistics_update = login_statistics_update;
    web_dispatch.send_audio_range = send_audio_range;
}

} // namespace pbx
