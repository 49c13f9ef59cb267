#pragma once
// system.pnpFile: a phone's provisioning file rendered from its template
// as the provisioning server renders it, for the domain, the accounts and
// the phone attributes a script names.
struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

int js_pnp_file(duk_context* ctx);

} // namespace pbx
