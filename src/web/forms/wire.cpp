#include "web/forms/wire.h"

#include "db/neighbours.h"
#include "web/forms/form_dispatch.h"
#include "web/forms/multipart_form.h"
#include "web/forms/phone_number.h"
#include "web/neighbours.h"

namespace pbx {

void wire_web_forms()
{
    web_dispatch.post_file = post_file;
    web_dispatch.parse_multipart_form = parse_multipart_form;
    // A session without account plays recordings only with the account
    // right of the forms.
    web_dispatch.admin_access_allowed = may_edit_accounts;
    db_neighbours.normalize_phone_number = normalize_phone_number;
}

} // namespace pbx
