#pragma once
// Named values for provisioning templates: one name answered for one phone
// request, looked up in a fixed order among the request's attributes, the
// declared template parameters, built-in names (certificate checks,
// pairing, version), a few system settings, background-image versions and
// the columns of the phone's account. Runs under "ctrl_run_mutex".

#include <cstdint>
#include <map>

#include "core/shared_string.h"

namespace pbx {

// The value of name for a request in the domain whose phone's first
// account is account (0: none); empty when nothing answers.
shared_string provision_certificate(int32_t domain, int32_t account,
                                    const std::map<shared_string, shared_string>& attributes,
                                    const shared_string& name);
// The same; encrypted tells whether the value was read from a setting or
// column that is stored encrypted (a secret the caller must mask).
shared_string provision_certificate(int32_t domain, int32_t account,
                                    const std::map<shared_string, shared_string>& attributes,
                                    const shared_string& name, bool& encrypted);
// The "pnp_parms" row of the parameter for the account, else the domain,
// else the system; 0 when none.
int32_t find_pnp_parm(int32_t domain, int32_t account, const shared_string& name);
// Whether an extension of the phone ("macs" row) has an open plug-and-play
// window: its deadline lies less than one and a half seconds in the past.
bool pnp_pairing_open(int32_t phone);

} // namespace pbx
