// Event reports of agent-group calls: one POST to the group's event URL
// (`soap_welcome`) per call change, as JSON or as SOAP by the URL's scheme.
// Fire-and-forget: the call goes on at once, the answer is only logged.
#include "accounts/account_accessors.h"
#include "apps/acd/acd.h"
#include "apps/neighbours.h"
#include "core/format_text.h"
#include "db/schema.h"
#include "net/web_client.h"

namespace pbx {

namespace {

// The name of the account a slot names; empty for 0 or an empty slot.
shared_string acd_report_account_name(const shared_string& slot)
{
    const int32_t account = slot.to_int();
    return account > 0 ? account_name(account) : shared_string();
}

// The URL's transport: the address to post to and whether the body is JSON.
struct acd_report_target {
    // The defaults describe the fallback: a scheme that is not in the table leaves the URL as it
    // is and selects the SOAP body.
    shared_string url;
    bool json = false;
};

// Splits off the configured scheme and puts the real one in its place: "jsons" followed by
// "//host/x" becomes the https prefix and "host/x", with a JSON body.
acd_report_target acd_report_choose(const shared_string& url)
{
    const shared_string scheme = url.field(0, ':');
    shared_string rest = url.rest(1, ':');
    int skip = 0;
    // Leading slashes are dropped because each prefix in the table ends with its own two. A URL
    // written without slashes after the colon therefore works as well.
    while (skip < rest.length() && rest.data()[skip] == '/')
        ++skip;
    rest = rest.substr(skip, rest.length() - skip);
    struct choice {
        const char* scheme;
        const char* prefix;
        bool json;
    };
    static const choice choices[] = {
        {"json", "http://", true},
        {"jsons", "https://", true},
        {"soap", "http://", false},
        {"soaps", "https://", false},
    };
    for (const choice& c : choices) {
        if (!scheme.equals(c.scheme))
            continue;
        acd_report_target out;
        out.url = shared_string(c.prefix);
        out.url.append(rest);
        out.json = c.json;
        return out;
    }
    acd_report_target out;
    out.url = url;
    return out;
}

} // namespace

// Fills everything but the reason, which acd_report_event adds. The fields are read from the call
// as it is now, so a report has to be made before the call's data change or vanish.
void acd_event_fields(acd_event_record& record, int32_t call, const shared_string& state)
{
    record.callid = tables::cobjs.get(call, shared_string("id"));
    record.from = tables::cobjs.get(call, shared_string("from"));
    record.to = tables::cobjs.get(call, shared_string("to"));
    // A state given by the caller wins over the stored one, so a change can be reported under a
    // name of its own; an empty one means the call's current state.
    record.state = state.empty() ? tables::cobjs.get(call, shared_string("is")) : state;
    record.extension = acd_report_account_name(tables::cobjs.get(call, shared_string("ia")));
    const time_ms entered = time_ms::parse(tables::cobjs.get(call, shared_string("i7")));
    const time_ms now = time_ms::now();
    // Seconds since the call entered the queue. An entry time equal to or later than now gives 0,
    // so the duration is never negative.
    record.duration = entered < now ? int32_t(time_ms::diff_seconds(now, entered)) : 0;
    record.agent = acd_report_account_name(tables::cobjs.get(call, shared_string("i3")));
}

void acd_report_event(int32_t group, int32_t call, const shared_string& state, const shared_string& reason)
{
    const int32_t row = acd_settings_row(group);
    // Without a settings row or an event URL the group wants no reports, and nothing is read or
    // sent.
    const shared_string url = row == 0 ? shared_string() : tables::acds.get(row, shared_string("soap_welcome"));
    if (url.empty())
        return;
    acd_event_record record;
    acd_event_fields(record, call, state);
    record.reason = reason;

    const acd_report_target target = acd_report_choose(url);
    shared_string scheme;
    shared_string address;
    shared_string path;
    // The split is made on the target's URL, not the configured one, so the request sees http or
    // https in place of the "json" and "soap" schemes.
    split_url(target.url, scheme, address, path);

    const shared_string group_name = account_name(group);
    shared_string body;
    header_list headers;
    if (target.json) {
        // The %j places stand without quotes in the format, so that conversion has to write the
        // quotes itself; the duration is a plain number. The 9 must match the number of arguments.
        format_text(body,
                    "{\"acd\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"duration\":%d,\"state\":%j,\"extension\":%j,"
                    "\"agent\":%j,\"reason\":%j}",
                    9, format_arg_string(group_name), format_arg_string(record.callid), format_arg_string(record.from),
                    format_arg_string(record.to), format_arg_int(record.duration), format_arg_string(record.state),
                    format_arg_string(record.extension), format_arg_string(record.agent),
                    format_arg_string(record.reason));
        headers.add(shared_string("Content-Type"), shared_string("application/json"), 0);
    } else {
        // The SOAP body is built from the same record, so both forms report the same call data.
        // Only the headers differ, with SOAPAction sent for this form alone.
        apps_neighbours.soap_acd_welcome_event(body, group_name, record);
        headers.add(shared_string("SOAPAction"), shared_string("IvrInput"), 0);
        headers.add(shared_string("Content-Type"), shared_string("text/xml"), 0);
    }
    // The request runs in the domain of the group, and acd_web_reply receives the answer.
    webclient_request(account_domain(group), shared_string(), scheme, address, path, shared_string("POST"), body,
                      headers, acd_web_reply, 15000, 15000, 1, 1, 1);
}

} // namespace pbx
