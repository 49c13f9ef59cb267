#include "call/dialplan/colines.h"

namespace pbx {

bool allocate_coline(int32_t, const shared_string&, int32_t& line, int32_t, const sip_uri&, const name_addr&,
                     const name_addr&)
{
    line = 0;
    return true;
}

bool coline_check_seize_timeout(int32_t) { return false; }

void coline_release(int32_t) {}

void coline_accounts_of_trunk(int32_t, shared_string& list, shared_string& permission)
{
    list = shared_string();
    permission = shared_string();
}

void update_colines(int32_t, const shared_string&, const shared_string&, web_session&) {}

} // namespace pbx
