#pragma once
// Hooks through which provisioning, the web server and the mail ask the
// scripts for a piece of work: the model name and button conversion of
// key lists kept by earlier versions ("upgrade.js", "model.js"), the
// time-zone text of a phone configuration ("timezones.js"), the QR code of
// a welcome e-mail ("qrcode.js"), the answers of web applications under
// "app/" ("app.js") and the performance e-mail ("emails.js").
//
// Control half, under ctrl_run_mutex, on script_context.
#include <cstdint>
#include <vector>

#include "core/shared_string.h"

namespace pbx {

struct phone_button;

// system.oldModelName(vendor, model): a non-empty string answer, else "".
shared_string jsOldModelName(const shared_string& vendor, const shared_string& model);
// system.upgradeButtons(vendor, model, buttons by number, the domain's
// accounts by name with their type): the bytes of a string or buffer
// answer; any other answer is reported and gives "".
shared_string jsUpgradeButtons(int32_t domain, const std::vector<phone_button>& buttons, const shared_string& vendor,
                               const shared_string& model);
// system.timezones(format, the zone's values for the phone) when it is a
// function: a non-empty string answer, else "".
shared_string jsTimezones(const shared_string& format, const shared_string& phone_address,
                          const shared_string& zone);
// system.qrcode(text, 128) when it is a function: the bytes of a string or
// buffer answer; any other answer is reported and gives "".
shared_string jsQrcode(const shared_string& text);
// system.app({method, path, body, content-type, base, user, domain}) when
// it is a function. An object answer sets status (its numeric code, else
// 200), reason (its explanation, else the code's own text), answer_type
// and answer; a failure, or any other answer, is reported under
// "system.app" and leaves the four as the caller set them.
void jsApp(int32_t domain, int32_t account, const shared_string& method, const shared_string& base,
           const shared_string& path, const shared_string& body, const shared_string& content_type, int& status,
           shared_string& reason, shared_string& answer_type, shared_string& answer);
// system.emails.performance() when it is a function.
void jsPerformanceEmail();

} // namespace pbx
