// Page requests, the queue of page messages of a paging account, stopping
// and failure of a queued page, the group's action URL and page e-mail, and
// the announcement of incoming calls.
#include <cstdio>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "accounts/number_forms.h"
#include "apps/common/call_app.h"
#include "apps/common/say.h"
#include "apps/flags/permissions.h"
#include "apps/mailbox/message_store.h"
#include "apps/messaging/notices.h"
#include "apps/neighbours.h"
#include "apps/paging/paging.h"
#include "apps/paging/paging_internal.h"
#include "call/call_log.h"
#include "call/call_object.h"
#include "call/dialplan/languages.h"
#include "call/dialplan/trunk_headers.h"
#include "call/hangup.h"
#include "call/neighbours.h"
#include "core/call_id.h"
#include "core/logging.h"
#include "core/string_lists.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/table.h"
#include "mail/smtp/send_email.h"
#include "net/neighbours.h"
#include "presence/dialog_state.h"
#include "sip/name_addr.h"
#include "web/text_encoding.h"
#include "web/web_pages.h"

namespace pbx {

namespace {

shared_string pq_text(const char* text) { return shared_string(text); }

const shared_string pq_busy("Busy Here");
// The administrators' event setting of failed page playbacks.
constexpr int pq_setting_page_failure = 57;

// The number of a name-address: the host of a "tel" URI, else the user.
shared_string pq_number(const shared_string& text) { return name_addr::from_text(text).uri().number(); }

bool pq_dialable(const shared_string& number)
{
    if (number.empty())
        return false;
    const char* p = number.data();
    for (int i = 0; i < number.length(); ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// The first call object of the account without a source leg: its queued
// page playing now.
int32_t pq_playing(int32_t account)
{
    return tables::cobjs.find2(pq_text("iu"), shared_string(account), pq_text("leg"), shared_string());
}

int32_t pq_first_message(int32_t account, const char* mark)
{
    return tables::messages.find3(pq_text("user"), shared_string(account), pq_text("type"), pq_text("page"),
                                  pq_text("new"), pq_text(mark));
}

// A fresh call object of the account with from and to.
int32_t pq_call_object(int32_t account, int32_t domain, const shared_string& from, const shared_string& to)
{
    const int32_t call = tables::cobjs.create(false);
    tables::cobjs.set(call, pq_text("id"), make_call_id(), false, false);
    tables::cobjs.set(call, pq_text("domain"), shared_string(domain), false, false);
    tables::cobjs.set(call, pq_text("ofrom"), from, false, false);
    tables::cobjs.set(call, pq_text("from"), from, false, false);
    tables::cobjs.set(call, pq_text("oto"), to, false, false);
    tables::cobjs.set(call, pq_text("to"), to, true, false);
    set_call_owner(call, account, shared_string(call_type_hoot), 0);
    set_call_state(call, call_state_idle);
    return call;
}

// One item of a requested play list.
bool pq_item_valid(const shared_string& item)
{
    const std::string_view text(item.data(), size_t(item.length()));
    if (text.substr(0, 5) == "space") {
        const std::string_view digits = text.substr(5);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos)
            return true;
    }
    std::string_view path = text;
    if (text.substr(0, 3) == "$a/" || text.substr(0, 3) == "$m/")
        path = text.substr(3);
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos ||
        path.find('\\') != std::string_view::npos || path.find('$') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == ".." || (part.empty() && end != path.size()))
            return false;
        start = end + 1;
    }
    return path.back() != '/';
}

bool pq_prompt_or_pause(std::string_view text)
{
    if (text.substr(0, 3) == "$a/" || text.substr(0, 3) == "$m/")
        return true;
    const std::string_view digits = text.substr(0, 5) == "space" ? text.substr(5) : std::string_view();
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the account may hear the item of a play list it chose: a prompt
// or a pause, one of its own messages, a recording of its domain that it
// may play (its own, every one with "all_recs", or one of a group toward
// which it holds "playrec"), or an audio file of its domain or of the
// system.
bool pq_readable(int32_t account, const shared_string& item)
{
    if (pq_prompt_or_pause(std::string_view(item.data(), size_t(item.length()))))
        return true;
    const shared_string domain(account_domain(account));
    for (const int32_t m : tables::messages.list(pq_text("filename"), item))
        if (tables::messages.get(m, pq_text("user")).to_int() == account)
            return true;
    const bool all_recordings = get_account_setting(account, pq_text("all_recs")).equals("true");
    for (const int32_t r : tables::recs.list(pq_text("f"), item)) {
        if (!tables::recs.get(r, pq_text("d")).equals(domain))
            continue;
        const int32_t agent = tables::recs.get(r, pq_text("e")).to_int();
        const int32_t group = tables::recs.get(r, pq_text("a")).to_int();
        if (all_recordings || agent == account || group == account ||
            (group != 0 && check_permission(account, group, pq_text("playrec"), false)))
            return true;
    }
    for (const int32_t f : tables::audiofiles.list(pq_text("name"), item)) {
        const shared_string owner = tables::audiofiles.get(f, pq_text("domain"));
        if (owner.empty() || owner.equals(domain))
            return true;
    }
    return false;
}

} // namespace

bool hoot_request_file_valid(const shared_string& file)
{
    if (file.empty())
        return false;
    const std::string_view text(file.data(), size_t(file.length()));
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end == start || !pq_item_valid(file.substr(int(start), int(end - start))))
            return false;
        start = end + 1;
    }
    return true;
}

bool hoot_request(int32_t account, int32_t domain, const shared_string& destination, const shared_string& file,
                  int32_t flags)
{
    log_call_line(domain, log_category_app, 5, "Hoot %s: Request received from %s to play %s", destination,
                  account_name(account), file);
    const int32_t group = find_account(domain, destination);
    if (group == 0 || !is_hoot(group)) {
        log_call_line(domain, log_category_app, 5, "Hoot: %s Not a paging account", destination);
        return false;
    }
    if (!hoot_request_file_valid(file)) {
        log_call_line(domain, log_category_app, 3, "Hoot %s: Refused file %s", destination, file);
        return false;
    }
    if ((flags & hoot_requester_file) != 0) {
        for (const shared_string& item : split_list(file, ' ')) {
            if (!pq_readable(account, item)) {
                log_call_line(domain, log_category_app, 3, "Hoot %s: Refused file %s, which %s may not play",
                              destination, item, account_name(account));
                return false;
            }
        }
    }
    const int32_t call = pq_call_object(group, domain, account_uri(account), account_uri(group));
    const int32_t message = message_create(call, group, pq_text("page"), file);
    if (message != 0) {
        if ((flags & 1) != 0)
            tables::messages.set(message, pq_text("urgent"), pq_text("true"), false, false);
        tables::messages.set(message, pq_text("new"), pq_text("permanent"), true, false);
        if (file.find("/") < 0)
            log_call_line(domain, log_category_app, 5, "Hoot %s: File %s has no folder and plays as %s", destination,
                          file, tables::messages.get(message, pq_text("filename")));
    }
    hoot_play_queued(group, call);
    hangup_call(call, 486, pq_busy, false);
    return true;
}

void hoot_play_queued(int32_t account, int32_t current)
{
    const int32_t playing = pq_playing(account);
    if (playing != 0 && playing != current)
        return;
    for (const int32_t m : tables::messages.list3(pq_text("user"), shared_string(account), pq_text("type"),
                                                  pq_text("page"), pq_text("new"), pq_text("marked_for_delete")))
        message_delete(m);
    int32_t message = pq_first_message(account, "to_be_played");
    if (message == 0)
        message = pq_first_message(account, "permanent");
    if (message == 0)
        return;
    const int32_t call = pq_call_object(account, account_domain(account),
                                        tables::messages.get(message, pq_text("from")),
                                        tables::messages.get(message, pq_text("to")));
    hoot h(call);
    h.message = shared_string(message);
    shared_string list;
    const bool sounds = tables::messages.get(message, pq_text("urgent")).not_equals("true");
    const shared_string start = hoot_sound(h, true);
    const shared_string end = hoot_sound(h, false);
    if (sounds && hoot_sound_usable(h, start))
        list = start;
    if (!list.empty())
        list.append(" ");
    list.append(tables::messages.get(message, pq_text("filename")));
    if (sounds && hoot_sound_usable(h, end)) {
        list.append(" ");
        list.append(end);
    }
    h.prompts = list;
    hoot_page_members(h, "2r", message);
}

void hoot_playback_failed(int32_t domain, int32_t message)
{
    if (message == 0 || !tables::messages.exists(message))
        return;
    shared_string body("The system could not play back the message from ");
    body.append(tables::messages.get(message, pq_text("from")));
    body.append(" to ");
    body.append(tables::messages.get(message, pq_text("to")));
    body.append(".");
    if (net_neighbours.notify_admin != nullptr)
        net_neighbours.notify_admin(domain, pq_setting_page_failure, pq_text("Page playback failed"),
                                    wrap_text(body), shared_string());
    message_delete(message);
}

void hoot_stop(int32_t account, int32_t message)
{
    const int32_t playing = pq_playing(account);
    log_call_line(account_domain(account), log_category_app, 4, "Web interface requested to stop this paging");
    if (playing == 0 || !tables::messages.exists(message))
        return;
    // A requested file belongs to someone else: forget it before the mark,
    // so that deleting the message leaves the file alone.
    if (tables::messages.get(message, pq_text("new")).equals("permanent"))
        tables::messages.set(message, pq_text("filename"), shared_string(), true, false);
    tables::messages.set(message, pq_text("new"), pq_text("marked_for_delete"), true, false);
    hangup_call(playing, 486, pq_busy, false);
}

shared_string hoot_recording_name(int32_t account, const shared_string& name)
{
    if (name.not_equals("wavfile"))
        return shared_string();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "recordings/pag%d.wav", int(account));
    return shared_string(buffer);
}

namespace {

void pq_action_url_reply(const shared_string& context, int status, const shared_string&)
{
    const int32_t account = context.to_int();
    log_call_line(account_domain(account), log_category_app, 8, "hoot: ActionURL code %d for %s", status,
                  account_name(account));
}

} // namespace

void hoot_action_url(const hoot& h)
{
    const shared_string settings = hoot_column(h.account, "acturl_settings");
    if (settings.empty())
        return;
    const int32_t domain = hoot_domain(h);
    const shared_string from = tables::cobjs.get(h.cobj, pq_text("from"));
    const shared_string to = tables::cobjs.get(h.cobj, pq_text("to"));
    app_variables v;
    v.emplace_back(pq_text("cnam"), name_addr::from_text(from).display_name());
    v.emplace_back(pq_text("from"), pq_number(from));
    v.emplace_back(pq_text("to"), pq_number(to));
    v.emplace_back(pq_text("account"), account_name(h.account));
    v.emplace_back(pq_text("state"), h.state);
    v.emplace_back(pq_text("epoch"), shared_string(int32_t(time_ms::now().seconds())));
    const int32_t extension = h.leg != 0 ? tables::legs.get(h.leg, pq_text("ext")).to_int() : 0;
    const int32_t location = get_account_location(domain, extension);
    static const char* const columns[] = {"name", "comment", "street",   "apartment", "city",
                                          "state", "zip",    "country", "latitude",  "longitude"};
    for (const char* column : columns) {
        shared_string name("location-");
        name.append(column);
        v.emplace_back(name, location != 0 ? tables::locations.get(location, pq_text(column)) : shared_string());
    }
    apps_neighbours.action_url_open(domain, settings, v, pq_action_url_reply, shared_string(h.account));
}

void hoot_page_email(const hoot& h)
{
    if (get_account_setting(h.account, pq_text("email")).empty())
        return;
    const int32_t domain = hoot_domain(h);
    template_variables v;
    const auto set = [&](const char* name, const shared_string& value) { v[shared_string(name)] = value; };
    // The display texts come from SIP headers that callers write.
    set("from", html_escape(caller_display_text(tables::cobjs.get(h.cobj, pq_text("from")), domain, shared_string())));
    set("to", html_escape(caller_display_text(tables::cobjs.get(h.cobj, pq_text("to")), domain, shared_string())));
    const shared_string ss = tables::cobjs.get(h.cobj, pq_text("ss"));
    if (!ss.empty()) {
        const time_ms start = time_ms::parse(ss);
        const shared_string zone = call_neighbours.get_account_timezone_in_domain(domain, h.account);
        shared_string local = accounts_neighbours.format_local_time_numeric(start.seconds(), zone);
        if (!local.empty())
            local = local.left(local.length() - 1);
        set("start", local.trim_set(pq_text(" \t\r\n")));
        const uint64_t now = time_ms::now().value;
        set("duration", shared_string(int32_t(now > start.value ? (now - start.value) / 1000 : 0)));
    }
    set("lang", get_domain_web_language(domain));
    notice_email_source(domain, v);
    set("narrow", pq_text("true"));
    shared_string modified;
    mail_header_list headers;
    const notice_text text = notice_expand(web_pages::get_file(pq_text("email_page.htm"), modified, domain), domain,
                                           v, "email_page.htm", headers);
    notice_html_headers(headers, text.subject);
    notice_clean_headers(headers);
    send_email_to_user(h.account, text.body, headers);
}

void announce_call(int32_t call, const shared_string& paging_account)
{
    if (paging_account.empty())
        return;
    const int32_t domain = tables::cobjs.get(call, pq_text("domain")).to_int();
    const int32_t group = find_account(domain, paging_account);
    if (group == 0 || !is_hoot(group))
        return;
    const int32_t owner = tables::cobjs.get(call, pq_text("iu")).to_int();
    const shared_string owner_name = account_name(owner);
    if (owner != 0 && hoot_column(group, "call_first").not_equals("all")) {
        const resultset calls = tables::cobjs.list(pq_text("iu"), shared_string(owner));
        if (calls.size() != 1 || *calls.begin() != call) {
            log_call_line(domain, log_category_app, 6, "No annoucement for %s because there is already another call",
                          owner_name);
            return;
        }
    }
    const shared_string mode = hoot_column(group, "call_mode");
    shared_string list("$a/aa_incoming_anonymous.wav");
    if (mode.equals("from") || mode.equals("fromto")) {
        const shared_string number =
            to_global_number(domain, 0, pq_number(tables::cobjs.get(call, pq_text("from"))));
        if (pq_dialable(number)) {
            list.append(" $a/bi_from.wav ");
            list.append(say_phone_number(domain, number));
        }
    }
    if ((mode.equals("to") || mode.equals("fromto")) && pq_dialable(owner_name)) {
        list.append(" $a/bi_to.wav ");
        list.append(say_phone_number(domain, owner_name));
    }
    log_call_line(domain, log_category_app, 7, "Call annoucement for %s", owner_name);
    hoot_request(group, domain, paging_account, list, 1);
}

} // namespace pbx
