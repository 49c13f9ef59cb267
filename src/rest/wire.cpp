#include "rest/wire.h"

#include "rest/form_fields.h"
#include "web/neighbours.h"

namespace pbx {

void wire_rest() { web_dispatch.get_form_fields2 = get_form_fields2; }

} // namespace pbx
