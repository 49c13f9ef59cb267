#include "links/crm/crm.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/format_text.h"
#include "core/json_value.h"
#include "core/run_mutexes.h"
#include "core/logging.h"
#include "core/text_escape.h"
#include "core/text_utils.h"
#include "core/xml_element.h"
#include "crypto/hash.h"
#include "db/neighbours.h"
#include "net/web_client.h"
#include "core/url_encode.h"
#include "web/ws_commands.h"

namespace pbx {

namespace {

std::map<std::string, crm, std::less<>> crm_registry;

constexpr const char* crm_soap_path = "/services/Soap/u/34.0";
constexpr const char* crm_query_path = "/services/data/v34.0/query?q=SELECT+Name,Phone,Id,AccountId+FROM+Contact+WHERE+";
constexpr const char* crm_task_path = "/services/data/v34.0/sobjects/Task";

shared_string crm_text(std::string_view s) { return shared_string(s.data(), int(s.size())); }

void crm_log(const char* format, const shared_string& argument)
{
    log_global_text(log_category_webclient, 5, format, argument);
}

shared_string crm_replace(const shared_string& text, const shared_string& what, const shared_string& by)
{
    if (what.empty() || text.find(what) < 0)
        return text;
    return join_by(split_by(text, what), by);
}

// "'" and "\" escaped with a backslash: a literal of a SOQL condition.
shared_string crm_soql_literal(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return crm_text(out);
}

// The common start of every answer: the log line and the copy of the
// entry; false when the entry is not a configured one.
bool crm_answer_object(const shared_string& context, int status, const shared_string& body, bool login_answer,
                       crm& out)
{
    out = get_crm_object(context);
    if (log_enabled(log_category_webclient, 5)) {
        shared_string shown = out.masked(body);
        if (login_answer) {
            // The new session is not in the entry yet: mask it by its place.
            shared_string session;
            if (out.type.equals("sf"))
                session = xml_unescape(xml_tag_content(shared_string("sessionid"), body.to_lower()));
            else
                session = json_value(body).get_string("id");
            if (!session.empty()) {
                // The tag search lower-cases; find the session as sent.
                const int at = body.to_lower().find(session);
                if (at >= 0)
                    session = body.substr(at, session.length());
                shown = crm_replace(shown, session, crm_mask(session));
            }
        }
        shared_string line;
        format_text(line, "CRM response: code=%d, body=%s", 2, format_arg_int(status), format_arg_string(shown));
        log_add_message_global(0, line, shared_string(), log_category_webclient, 5);
    }
    if (out.valid != crm_valid_marker) {
        crm_log("CRM: Could not find valid response object for corresponding request.", shared_string());
        return false;
    }
    return true;
}

void crm_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                const shared_string& body, const header_list&)
{
    crm link;
    if (crm_answer_object(context, status, body, true, link))
        link.login_answer(body);
}

void crm_entry_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                      const shared_string& body, const header_list&)
{
    crm link;
    if (!crm_answer_object(context, status, body, false, link) || link.type.equals("sf"))
        return;
    link.call_record_id = json_value(body).get_string("id");
    link.update_object();
    if (!link.number.empty())
        link.find_contact();
}

void crm_contact_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                        const shared_string& body, const header_list&)
{
    crm link;
    if (crm_answer_object(context, status, body, false, link))
        link.log_call_task(body);
}

void crm_relationship_answer(const shared_string& context, const shared_string&, const shared_string&, int status,
                             const shared_string& body, const header_list&)
{
    crm link;
    crm_answer_object(context, status, body, false, link);
}

} // namespace

shared_string crm_mask(const shared_string& secret)
{
    shared_string out = secret.left(4);
    out.append("****");
    return out;
}

shared_string crm_sql_literal(const shared_string& text) { return crm_replace(text, shared_string("'"), shared_string("''")); }

shared_string crm_soql_condition(const shared_string& n)
{
    const std::string_view number = view_of(n);
    const bool one = number.substr(0, 1) == "1";
    const bool plus_one = number.substr(0, 2) == "+1";
    const std::string_view m = one ? number.substr(1) : plus_one ? number.substr(2) : number;
    std::string out;
    for (const char* prefix : {"Phone=", "MobilePhone=", "HomePhone=", "OtherPhone="}) {
        if (!out.empty())
            out += "+OR+";
        out += prefix;
        out += '\'';
        out += view_of(url_encode(crm_soql_literal(number)));
        out += '\'';
        if (one || plus_one || number.size() == 10) {
            out += "+OR+";
            out += prefix;
            out += "'(";
            out += view_of(url_encode(crm_soql_literal(m.substr(0, 3))));
            out += ")+";
            out += view_of(url_encode(crm_soql_literal(m.substr(std::min<size_t>(3, m.size()), 3))));
            out += '-';
            out += view_of(url_encode(crm_soql_literal(m.substr(std::min<size_t>(6, m.size())))));
            out += '\'';
        }
        if (one) {
            out += "+OR+";
            out += prefix;
            out += '\'';
            out += view_of(url_encode(crm_soql_literal("+" + std::string(number))));
            out += '\'';
        }
    }
    return crm_text(out);
}

crm& crm_map_get(const shared_string& key)
{
    const std::string k(view_of(key));
    return crm_registry[k];
}

crm get_crm_object(const shared_string& key)
{
    ctrl_run_mutex.must_own("get_crm_object", 1);
    return crm_map_get(key);
}

int32_t crm_map_valid(const shared_string& key) { return crm_map_get(key).valid; }

void crm_registry_clear() { crm_registry.clear(); }

shared_string crm::key() const
{
    shared_string out;
    format_text(out, "%s:%s", 2, format_arg_string(domain), format_arg_string(account));
    return out;
}

shared_string crm::update_object() const
{
    ctrl_run_mutex.must_own("crm::update_object", 1);
    const shared_string k = key();
    crm_map_get(k) = *this;
    return k;
}

shared_string crm::masked(const shared_string& text) const
{
    shared_string out = crm_replace(text, session_id, crm_mask(session_id));
    if (!password.empty()) {
        const shared_string digest = md5_hex(password);
        out = crm_replace(out, digest, crm_mask(digest));
        out = crm_replace(out, password, shared_string("****"));
    }
    return out;
}

void crm::login(const shared_string& domain_, const shared_string& account_, const shared_string& user_,
                const shared_string& password_, const shared_string& address_, const shared_string& number_,
                const shared_string& description_, const shared_string& direction_, const shared_string& duration_,
                const shared_string& spare_, bool update_, const shared_string& type_)
{
    domain = domain_;
    account = account_;
    user = user_;
    password = password_;
    address = address_;
    number = number_;
    description = description_;
    direction = direction_;
    duration = duration_;
    spare2 = spare_;
    update = update_;
    type = type_.empty() ? shared_string("sf") : type_;
    valid = crm_valid_marker;
    if (type.equals("sf")) {
        shared_string body;
        format_text(body,
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                    "<se:Envelope xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                    "<se:Header xmlns:sfns=\"urn:partner.soap.sforce.com\"/>"
                    "<se:Body><sfns:login xmlns:sfns=\"urn:partner.soap.sforce.com\" "
                    "xmlns:ns1=\"sobject.partner.soap.sforce.com\">"
                    "<sfns:username>%s</sfns:username><sfns:password>%s</sfns:password>"
                    "</sfns:login></se:Body></se:Envelope>",
                    2, format_arg_string(xml_escape(user)), format_arg_string(xml_escape(password)));
        soap_request("POST", true, shared_string(crm_soap_path), body, crm_answer);
        return;
    }
    shared_string rest_data;
    format_text(rest_data, "{\"user_auth\":{\"user_name\":%j,\"password\":%j}}", 2, format_arg_string(user),
                format_arg_string(md5_hex(password)));
    rest_request("login", rest_data, crm_answer);
}

void crm::rest_request(const char* method, const shared_string& rest_data, webclient_callback callback)
{
    // The login's answer carries the new session.
    const bool login_request = std::string_view(method) == "login";
    shared_string url;
    format_text(url, "%s?method=%s&input_type=json&response_type=json&rest_data=%s", 3, format_arg_string(address),
                format_arg_text(method), format_arg_string(url_encode(rest_data)));
    const shared_string k = update_object();
    crm_log("CRM send: %s", masked(url));
    shared_string scheme, host, path;
    split_url(url, scheme, host, path);
    webclient_request(domain.to_int(), k, scheme, host, path, shared_string("POST"), shared_string(), header_list(),
                      callback, 15000, 15000, 3, 1, login_request ? 0 : 1);
}

void crm::soap_request(const char* verb, bool login_request, const shared_string& path, const shared_string& body,
                       webclient_callback callback)
{
    shared_string url = login_request ? address : server_url;
    url.append(path);
    header_list headers(shared_string("SOAPAction"), shared_string("anything"));
    if (login_request) {
        headers.add(shared_string("Content-Type"), shared_string("text/xml"), 0);
    } else {
        shared_string bearer("Bearer ");
        bearer.append(session_id);
        headers.add(shared_string("Authorization"), bearer, 1);
        headers.add(shared_string("Content-Type"), shared_string("application/json"), 0);
    }
    const shared_string k = update_object();
    crm_log("CRM send: %s", masked(url));
    shared_string scheme, host, request_path;
    split_url(url, scheme, host, request_path);
    // The login body carries the password.
    webclient_request(domain.to_int(), k, scheme, host, request_path, shared_string(verb), body, headers, callback,
                      15000, 15000, 3, 1, login_request ? 0 : 1);
}

void crm::login_answer(const shared_string& body)
{
    if (type.equals("sf")) {
        const xml_element envelope(body, true);
        shared_string inner;
        envelope.child(shared_string("soapenv:Body"), inner);
        // "result" directly in the Body or inside the login's answer element.
        const xml_element first(inner);
        xml_element result;
        result.name = shared_string("result");
        if (first.name.equals("result"))
            result.content = first.content;
        else
            first.child(shared_string("result"), result.content);
        if (result.content.empty())
            return;
        shared_string server, session;
        result.child_texts(shared_string("serverUrl"), server, shared_string("sessionId"), session);
        if (!server.empty()) {
            shared_string host = server.rest(1, '/');       // after "https:"
            host = host.trim_char_left('/').field(0, '/');
            server_url = shared_string("https://");
            server_url.append(host);
        }
        session_id = session;
        crm_log("CRM: login response: sessionId=%s", crm_mask(session_id));
        if (!update)
            find_contact();
        else
            update_object();
        return;
    }
    const json_value answer(body);
    session_id = answer.get_string("id");
    user_id = answer.get_object("name_value_list").get_object("user_id").get_string("value");
    if (log_enabled(log_category_webclient, 5)) {
        shared_string line;
        format_text(line, "CRM: login response: sessionId=%s userId=%s", 2, format_arg_string(crm_mask(session_id)),
                    format_arg_string(user_id));
        log_add_message_global(0, line, shared_string(), log_category_webclient, 5);
    }
    log_call_entry();
}

namespace {

// The talk time in milliseconds: the leading decimal digits of the text
// (blanks around it ignored), 0 without any, and the largest count for a
// number past what 64 bits hold.
int64_t crm_duration_ms(const shared_string& text)
{
    int64_t ms = 0;
    for (const char c : view_of(text.trim_set(shared_string(" ")))) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        if (ms > (INT64_MAX - digit) / 10)
            return INT64_MAX;
        ms = ms * 10 + digit;
    }
    return ms;
}

} // namespace

void crm::log_call_entry()
{
    const int64_t ms = crm_duration_ms(duration);
    const shared_string hours(int64_t(ms / 3600000)), minutes(int64_t((ms / 60000) % 60));
    shared_string rest_data;
    const char* head = "{\"session\":%j,\"module_name\":%j,\"name_value_list\":{\"name\":{\"name\":\"name\",\"value\":%j},"
                       "\"description\":{\"name\":\"description\",\"value\":%j},"
                       "\"direction\":{\"name\":\"direction\",\"value\":%j},"
                       "\"duration_hours\":{\"name\":\"duration_hours\",\"value\":%j},"
                       "\"duration_minutes\":{\"name\":\"duration_minutes\",\"value\":%j},";
    if (update && !call_record_id.empty() && ms > 0) {
        const std::string format = std::string(head) +
                                   "\"id\":{\"name\":\"id\",\"value\":%j},"
                                   "\"assigned_user_id\":{\"name\":\"assigned_user_id\",\"value\":%j}}}";
        format_text(rest_data, format.c_str(), 9, format_arg_string(session_id), format_arg_string(shared_string("Calls")),
                    format_arg_string(number), format_arg_string(description), format_arg_string(direction),
                    format_arg_string(hours), format_arg_string(minutes), format_arg_string(call_record_id),
                    format_arg_string(user_id));
    } else {
        call_record_id.clear();
        const std::string format =
            std::string(head) + "\"assigned_user_id\":{\"name\":\"assigned_user_id\",\"value\":%j}}}";
        format_text(rest_data, format.c_str(), 8, format_arg_string(session_id), format_arg_string(shared_string("Calls")),
                    format_arg_string(number), format_arg_string(description), format_arg_string(direction),
                    format_arg_string(hours), format_arg_string(minutes), format_arg_string(user_id));
    }
    rest_request("set_entry", rest_data, crm_entry_answer);
}

void crm::find_contact()
{
    if (type.equals("sf")) {
        const shared_string n = db_neighbours.normalize_phone_number(domain.to_int(), number);
        shared_string path(crm_query_path);
        path.append(crm_soql_condition(n));
        soap_request("GET", false, path, shared_string(), crm_contact_answer);
        return;
    }
    if (number.empty())
        return;
    std::string query = "contacts.phone_work='";
    query += view_of(crm_sql_literal(number));
    query += '\'';
    shared_string rest_data;
    format_text(rest_data,
                "{\"session\":%j,\"module_name\":%j,\"query\":%j,\"order_by\":\"first_name\",\"offset\":\"0\","
                "\"select_fields\":[\"first_name\",\"last_name\",\"phone_work\",\"phone_home\",\"phone_mobile\","
                "\"phone_other\"]}",
                3, format_arg_string(session_id), format_arg_string(shared_string("Contacts")), format_arg_string(crm_text(query)));
    rest_request("get_entry_list", rest_data, crm_contact_answer);
}

void crm::log_call_task(const shared_string& answer)
{
    // The push carries the answer as it came; it is written before the
    // reader takes the text apart.
    shared_string event;
    format_text(event, "{ \"action\": \"crmcontact\", \"direction\":%j, \"serverurl\": %j, \"data\": %j }", 3,
                format_arg_string(direction), format_arg_string(server_url),
                format_arg_string(shared_string(std::string(view_of(answer)).c_str())));
    const json_value doc(answer);
    if (type.equals("sf")) {
        const json_value& records = doc.get_array("records");
        if (!records.array.empty()) {
            const json_value& first = records.array.front();
            shared_string subject = direction;
            subject.append(" Call");
            shared_string body;
            format_text(body, "{\"WhoId\":%j, \"WhatId\":%j, \"Subject\":%j, \"CallType\":%j, \"Description\":%j}", 5,
                        format_arg_string(first.get_string("Id")), format_arg_string(first.get_string("AccountId")),
                        format_arg_string(subject), format_arg_string(direction), format_arg_string(description));
            soap_request("POST", false, shared_string(crm_task_path), body, crm_entry_answer);
        }
        send_websocket_to_account_in_domain(account.to_int(), domain.to_int(), event);
        return;
    }
    const json_value& entry = doc.get_array("entry_list").array.empty() ? json_value() : doc.get_array("entry_list").array.front();
    const shared_string phone = entry.get_object("name_value_list").get_object("phone_work").get_string("value");
    if (!number.empty() && !phone.empty() && number.equals(phone)) {
        contact_id = entry.get_string("id");
        update_object();
        if (!contact_id.empty()) {
            shared_string rest_data;
            format_text(rest_data,
                        "{\"session\":%j,\"module_name\":%j,\"module_id\":%j,\"link_field_name\":%j,\"related_ids\":[%j]}",
                        5, format_arg_string(session_id), format_arg_string(shared_string("Contacts")), format_arg_string(contact_id),
                        format_arg_string(shared_string("calls")), format_arg_string(call_record_id));
            rest_request("set_relationship", rest_data, crm_relationship_answer);
        }
        return;
    }
    contact_id.clear();
    update_object();
}

void crm_login_hook(const shared_string& key, bool from_registry, int32_t domain, int32_t account,
                    const shared_string& user, const shared_string& password, const shared_string& address,
                    const shared_string& number, const shared_string& text, const shared_string& direction,
                    const shared_string& duration, const shared_string& cmc, bool end,
                    const shared_string& crm_type)
{
    crm link = from_registry ? get_crm_object(key) : crm();
    link.login(shared_string(int(domain)), shared_string(int(account)), user, password, address, number, text,
               direction, duration, cmc, end, crm_type);
}

} // namespace pbx
