#pragma once
// Customised copies of the files of the web-page store (pages, templates,
// e-mail and provisioning templates, configuration files, scripts), kept
// as rows of "webpages" for the whole system, a domain or one account:
//
//   /rest/system/webtempl            system administrators; ?name=, ?domain=, ?user=
//   /rest/domain/<domain>/webtempl   the domain's administrators; ?name=, ?user=
//   /rest/user/<account>/webtempl    the account's user; ?name=
//
// GET with "name" present (even empty) answers one file
// {"content","comment","original","template"}: the level's own copy, else
// the nearest copy above it, else the built-in text. GET without it lists
// the copies of the level ({"name","domain","user","comment","warn"}, the
// lower levels without "domain" and "user"), "warn" telling that the
// built-in text changed since the copy was first stored. PUT or POST
// stores the body's "content" and "comment" as the level's copy, DELETE
// removes it ("false" when there was none). A changed system or domain
// copy is applied at once (db_neighbours.reload_web_file); a change of a
// system copy also moves the content tag of the web pages. A name is only
// ever a key of the table, never a path. Control half, under
// ctrl_run_mutex.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

class http_request;

void rest_system_webtempl(http_request& c, const shared_string& method, const shared_string& body,
                          const shared_string& query);
void rest_domain_webtempl(http_request& c, int32_t domain, const shared_string& method, const shared_string& body,
                          const shared_string& query);
void rest_user_webtempl(http_request& c, int32_t account, const shared_string& method, const shared_string& body,
                        const shared_string& query);

} // namespace pbx
