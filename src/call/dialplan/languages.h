#pragma once
// The language of texts written for people (web pages, mails, notices):
// the most specific setting that is not empty, account, then domain, then
// the system, then "en".
//
// Control half, under ctrl_run_mutex; the functions only read.
#include <cstdint>

#include "core/shared_string.h"

namespace pbx {

// An extension's "lang_web" or a conference room's "language", else its
// domain's language; any other account takes its domain's.
shared_string get_account_web_language(int32_t account);
// The domain's "lang_web", else the system's; domain 0 is the system's.
shared_string get_domain_web_language(int32_t domain);
// The setting "language_web", else "en".
shared_string get_system_web_language();

} // namespace pbx
