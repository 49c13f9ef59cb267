/*
 * Turns the current settings of an extension into CSTA documents and hands them to the common
 * NOTIFY sender. The flags say which features to report, not whether they are on: the state is
 * read when a part is built, so a changed setting must be stored before the event is sent. The
 * part number links the flags to the documents and fixes their order.
 */
#include "apps/messaging/feature_events.h"

#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "apps/attendant/attendant.h"
#include "apps/messaging/mwi.h"
#include "core/format_text.h"
#include "core/mime.h"
#include "db/schema.h"
#include "db/table.h"

namespace pbx {

namespace {

// Starts each document, also inside a multipart body, so every part is a complete XML text of its
// own.
constexpr const char* fe_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
constexpr const char* fe_namespace = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

// The forwarding event of the setting, with the ring count for no answer.
shared_string fe_forwarding(int32_t account, const char* type, const char* setting, bool ring_count)
{
    // The target alone decides the state: an empty one is reported as "false" with an empty
    // forwardTo, any other as "true".
    const shared_string target = get_account_setting(account, shared_string(setting));
    shared_string out;
    format_text(out,
                "%s<ForwardingEvent xmlns=\"%s\">\r\n<device>%m</device>\r\n<forwardingType>%s</forwardingType>\r\n"
                "<forwardStatus>%s</forwardStatus>\r\n<forwardTo>%m</forwardTo>\r\n",
                6, format_arg_text(fe_head), format_arg_text(fe_namespace),
                format_arg_string(account_address(account)), format_arg_text(type),
                format_arg_text(target.empty() ? "false" : "true"), format_arg_string(target));
    if (ring_count) {
        shared_string timeout = get_account_setting(account, shared_string("cfn_timeout"));
        // The account's own timeout wins; the domain's is the fallback.
        if (timeout.empty())
            timeout = tables::domains.get(account_domain(account), shared_string("cfn_timeout"));
        shared_string line;
        // Turns seconds into rings of five seconds, rounded to the nearest: 17 gives 3, 18 gives 4
        // and 20 gives 4.
        format_text(line, "<ringCount>%d</ringCount>\r\n", 1, format_arg_int((timeout.to_int() + 2) / 5));
        out.append(line);
    }
    out.append("</ForwardingEvent>\r\n");
    return out;
}

} // namespace

shared_string csta_feature_part(int32_t account, int part)
{
    switch (part) {
    case 0: {
        shared_string out;
        return format_text(out,
                           "%s<DoNotDisturbEvent xmlns=\"%s\">\r\n<device>%m</device>\r\n<doNotDisturbOn>%s"
                           "</doNotDisturbOn>\r\n</DoNotDisturbEvent>\r\n",
                           4, format_arg_text(fe_head), format_arg_text(fe_namespace),
                           format_arg_string(account_address(account)),
                           format_arg_text(extension_dnd_active(account, 0) ? "true" : "false"));
    }
    case 1:
        return fe_forwarding(account, "forwardImmediate", "cfa", false);
    case 2:
        return fe_forwarding(account, "forwardBusy", "cfb", false);
    // Every number other than 0, 1 and 2 ends here, so a new part needs its own case above.
    default:
        return fe_forwarding(account, "forwardNoAns", "cfn", true);
    }
}

void csta_feature_event(int32_t account, bool dnd, bool forward_always, bool forward_busy, bool forward_no_answer,
                        int32_t registration)
{
    if (!is_extension(account))
        return;
    std::vector<shared_string> parts;
    // The position in this array is the part number given to csta_feature_part, so the order must
    // match its cases.
    const bool flags[4] = {dnd, forward_always, forward_busy, forward_no_answer};
    for (int part = 0; part < 4; ++part)
        if (flags[part])
            parts.push_back(csta_feature_part(account, part));
    // With no flag set there is nothing to report, and no empty NOTIFY goes out.
    if (parts.empty())
        return;
    const shared_string event("as-feature-event");
    const shared_string part_type(csta_feature_content_type);
    // A single document is sent under its own content type, without the multipart wrapping.
    if (parts.size() == 1) {
        notify_account(account, registration, event, part_type, parts[0]);
        return;
    }
    // The same boundary must separate the parts, close the body and stand in the content type, or
    // the receiver cannot split the body.
    const shared_string boundary = mime_make_boundary();
    // Text before the first boundary is a preamble, which MIME readers ignore.
    shared_string body("This is a multi-part message in MIME format.\r\n\r\n");
    for (const shared_string& part : parts) {
        mime_add_boundary(body, boundary);
        mime_add_part(body, part_type, part, false);
    }
    // The closing boundary tells the receiver that no further part follows, so it comes after the
    // loop.
    mime_end_boundary(body, boundary);
    shared_string type;
    format_text(type, "multipart/mixed;boundary=\"%s\"", 1, format_arg_string(boundary));
    notify_account(account, registration, event, type, body);
}

} // namespace pbx
