#include "call/dialplan/cdr_json.h"

#include "core/format_text.h"

namespace pbx {

const std::array<const char*, cdr_json_member_count> cdr_json_keys = {
    "System",         "PrimaryCallID",  "CallID",        "From",         "To",          "Direction",
    "RemoteParty",    "LocalParty",     "TrunkName",     "TrunkID",      "Cost",        "CMC",
    "Domain",         "TimeStart",      "TimeConnected", "TimeEnd",      "LocalTime",   "DurationHHMMSS",
    "Duration",       "RecordLocation", "RecordIds",     "RecordUsers",  "Type",        "Extension",
    "ExtensionName",  "IdleDuration",   "RingDuration",  "HoldDuration", "IvrDuration", "AccountNumber",
    "IPAdr",          "Quality",
};

namespace {

// The whole record's template: one %j per value, in key order.
constexpr const char* cdr_template = "{\"action\":\"call-data-record\",\r\n"
                                     "\"System\":%j,\r\n"
                                     "\"PrimaryCallID\":%j,\r\n"
                                     "\"CallID\":%j,\r\n"
                                     "\"From\":%j,\r\n"
                                     "\"To\":%j,\r\n"
                                     "\"Direction\":%j,\r\n"
                                     "\"RemoteParty\":%j,\r\n"
                                     "\"LocalParty\":%j,\r\n"
                                     "\"TrunkName\":%j,\r\n"
                                     "\"TrunkID\":%j,\r\n"
                                     "\"Cost\":%j,\r\n"
                                     "\"CMC\":%j,\r\n"
                                     "\"Domain\":%j,\r\n"
                                     "\"TimeStart\":%j,\r\n"
                                     "\"TimeConnected\":%j,\r\n"
                                     "\"TimeEnd\":%j,\r\n"
                                     "\"LocalTime\":%j,\r\n"
                                     "\"DurationHHMMSS\":%j,\r\n"
                                     "\"Duration\":%j,\r\n"
                                     "\"RecordLocation\":%j,\r\n"
                                     "\"RecordIds\":[%j],\r\n"
                                     "\"RecordUsers\":%j,\r\n"
                                     "\"Type\":%j,\r\n"
                                     "\"Extension\":%j,\r\n"
                                     "\"ExtensionName\":%j,\r\n"
                                     "\"IdleDuration\":%j,\r\n"
                                     "\"RingDuration\":%j,\r\n"
                                     "\"HoldDuration\":%j,\r\n"
                                     "\"IvrDuration\":%j,\r\n"
                                     "\"AccountNumber\":%j,\r\n"
                                     "\"IPAdr\":%j,\r\n"
                                     "\"Quality\":%j}";

} // namespace

shared_string& cdr_json_text(shared_string& out, const std::array<shared_string, cdr_json_member_count>& values)
{
    int slots[cdr_json_member_count];
    for (int i = 0; i < cdr_json_member_count; ++i)
        slots[i] = format_arg_string(values[size_t(i)]);
    return format_text_list(out, cdr_template, cdr_json_member_count, slots, cdr_json_member_count);
}

} // namespace pbx
