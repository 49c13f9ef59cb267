#include "apps/neighbours.h"

#include "core/format_text.h"

namespace pbx {

namespace {

void no_soap_body(shared_string&, const shared_string&, const shared_string&, const shared_string&,
                  const shared_string&, const shared_string&)
{
}

// The envelope of the SOAP server, until it assigns its own writer.
shared_string envelope_around(const shared_string& body)
{
    shared_string out;
    format_text(out,
                "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                "xmlns:sns=\"http://telmond.invalid/pbx\"><env:Body>%s</env:Body></env:Envelope>\r\n",
                1, format_arg_string(body));
    return out;
}

// An optional element: nothing for an empty text.
void append_optional_element(shared_string& out, const char* name, const shared_string& value)
{
    if (value.empty())
        return;
    shared_string element;
    format_text(element, "<%s>%m</%s>", 3, format_arg_text(name), format_arg_string(value), format_arg_text(name));
    out.append(element);
}

void acd_welcome_element(shared_string& out, const shared_string& group_name, const acd_event_record& record)
{
    shared_string body;
    format_text(body,
                "<sns:ACDWelcome><Queue>%m</Queue><Element><CallID>%m</CallID><From>%m</From><To>%m</To>"
                "<Duration>%d</Duration><State>%m</State>",
                6, format_arg_string(group_name), format_arg_string(record.callid), format_arg_string(record.from),
                format_arg_string(record.to), format_arg_int(record.duration), format_arg_string(record.state));
    append_optional_element(body, "Extension", record.extension);
    append_optional_element(body, "Agent", record.agent);
    append_optional_element(body, "Reason", record.reason);
    body.append(shared_string("</Element></sns:ACDWelcome>"));
    out = apps_neighbours.soap_wrap_envelope(body);
}

void no_csta_event(int32_t, int32_t, const shared_string&) {}

void no_action_url(int32_t, const shared_string&, const app_variables&, action_url_reply, const shared_string&) {}

bool never_closed(const shared_string&, const shared_string&, const shared_string (&)[7], bool invert)
{
    return invert;
}
void announce_nothing(int32_t, const shared_string&) {}
void no_blacklist_mail(int32_t, const shared_string&) {}
void no_blacklist_domain_mail(const shared_string&, int32_t) {}
void no_missed_call_mail(int32_t, int32_t) {}
shared_string no_ring_tone(const shared_string&) { return shared_string(); }
void no_camp_call(int32_t, const shared_string&, const shared_string&, const shared_string&, const shared_string&,
                  bool)
{
}
bool no_mwi_pattern(int32_t, const shared_string&) { return false; }
void no_voicemail_push(int32_t, const shared_string&, const shared_string&, const shared_string&) {}
void no_mwi_call(int32_t, const shared_string&, const shared_string&, const shared_string&, const shared_string&,
                 int32_t)
{
}

void no_email_source(int32_t, template_variables&) {}

void no_scheduled_call(const shared_string&, int32_t, const shared_string&, const shared_string&,
                       const shared_string&, const shared_string&, const shared_string&)
{
}

} // namespace

app_neighbours apps_neighbours = {
    .soap_ivr_input_event = no_soap_body,
    .soap_acd_welcome_event = acd_welcome_element,
    .soap_wrap_envelope = envelope_around,
    .csta_dtmf_detected_event = no_csta_event,
    .action_url_open = no_action_url,
    .week_hours_match = never_closed,
    .announce_call = announce_nothing,
    .email_blacklist_drop = no_blacklist_mail,
    .email_blacklist_drop_domain = no_blacklist_domain_mail,
    .email_missed_call = no_missed_call_mail,
    .ring_tone_of_type = no_ring_tone,
    .camp_call_start = no_camp_call,
    .pnp_mwi_notify_match = no_mwi_pattern,
    .push_voicemail = no_voicemail_push,
    .caller_start_mwi = no_mwi_call,
    .set_email_source = no_email_source,
    .caller_start_scheduled = no_scheduled_call,
};

} // namespace pbx
