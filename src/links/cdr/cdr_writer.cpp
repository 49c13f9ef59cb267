/*
 * Turns a finished call leg into stored rows and outgoing call records. write_cdr reads the leg
 * and its call object into a cdr_leg and a writer_extra, passes them to the PMS link, billing and
 * the quality statistics, stores the recording, trunk and extension rows, and delivers the record
 * last. That order matters, because store_recordings fills the recording lists of the leg that the
 * delivered forms may use. The destinations come from the domain's list followed by the system's,
 * and the scheme of each one selects the form and the way out. HTTP posts and accounting lines
 * leave through the replaceable calls in cdr_delivery.
 */
#include "links/cdr/cdr_writer.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "accounts/domain_maintenance.h"
#include "accounts/neighbours.h"
#include "call/leg_lists.h"
#include "core/clock_source.h"
#include "core/format_text.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "core/text_utils.h"
#include "core/time_ms.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "links/billing/bill_cdr.h"
#include "links/cdr/call_stats.h"
#include "links/cdr/cdr_email.h"
#include "links/cdr/cdr_time.h"
#include "links/neighbours.h"
#include "links/pms/pms.h"
#include "mail/reports/admin_notice.h"
#include "net/plain_connection.h"

namespace pbx {

namespace {

// The answer to a posted record is dropped, so the writer never learns whether a delivery
// succeeded; the only repetition is what the tries count given to the web client allows.
void ignore_cdr_answer(const shared_string&, const shared_string&, const shared_string&, int, const shared_string&,
                       const header_list&)
{
}

void post_through_web_client(int domain, const shared_string& context, const shared_string& scheme,
                             const shared_string& address, const shared_string& path, const shared_string& body,
                             const header_list& headers, int tries)
{
    static const shared_string post("POST");
    webclient_request(domain, context, scheme, address, path, post, body, headers, ignore_cdr_answer, 15000, 15000,
                      tries, 1, 1);
}

shared_string writer_text(std::string_view s) { return shared_string(s.data(), int(s.size())); }

// A line of the writer for the global log and, for a domain above 0, the
// domain's log, with the same extra text in both.
template <class Build>
void writer_log(int32_t domain, int category, int level, const shared_string& extra, Build&& build)
{
    // Both logs are asked before build() runs, so a message that neither wants costs no
    // formatting. The extra text is an ordinary argument and is evaluated by the caller in any
    // case.
    const bool global = log_enabled(category, level);
    const bool local = domain > 0 && log_domain_enabled(domain, category, level);
    if (!global && !local)
        return;
    const shared_string text = build();
    if (global)
        log_add_message_global(0, text, extra, category, level);
    if (local)
        log_add_message_domain(domain, text, extra, category, level);
}

// Replaces the first "%s" only and does not scan the inserted value, so a '%' within a URL stays
// as it is. The format must contain "%s": without it, replace would get npos as its position and
// throw.
shared_string writer_format(const char* format, const shared_string& a)
{
    std::string out = format;
    const size_t at = out.find("%s");
    out.replace(at, 2, view_of(a));
    return writer_text(out);
}

// Blanks, tabs, CR and LF at both ends removed.
std::string_view writer_trim(std::string_view s)
{
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    // A text of nothing but blanks has to leave here, since there is no first or last character to
    // cut between.
    if (first == std::string_view::npos)
        return std::string_view();
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool ends_csv_or_txt(const shared_string& text)
{
    if (text.length() < 4)
        return false;
    const std::string_view v = view_of(text);
    // Only the copied ending is folded to lower case, so "Calls.CSV" matches while the caller's
    // text keeps its case for the file name.
    std::string tail(v.substr(v.size() - 4));
    for (char& c : tail)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".csv" || tail == ".txt";
}

int64_t signed_seconds(const shared_string& later, const shared_string& earlier)
{
    // Both values are made signed before the subtraction, so a "later" time that is in fact
    // earlier gives a negative result instead of a huge one. The division cuts towards zero: 1999
    // ms is 1 second and -500 ms is 0.
    return (int64_t(time_ms::parse(later).value) - int64_t(time_ms::parse(earlier).value)) / 1000;
}

// The columns, made once.
struct writer_columns {
    // Names differ by case, and the same name holds different things in different tables: c is the
    // call id in recs but the connect time in cdrt and cdre, and t is the start time in recs but
    // the called party in the other two. Check the table before reusing a column.
    shared_string c{"c"}, t{"t"}, r{"r"}, f{"f"}, a{"a"}, e{"e"}, d{"d"}, F{"F"}, T{"T"}, D{"D"}, C{"C"};
    shared_string cid{"cid"}, o{"o"}, l{"l"}, i{"i"}, u{"u"}, s{"s"}, k{"k"}, p{"p"}, vq{"vq"}, cmc{"cmc"};
    shared_string dtmf{"dtmf"}, y{"y"}, x{"x"}, tc{"tc"}, mos{"mos"}, idle{"idle"}, sd{"sd"}, ct{"ct"}, xc{"xc"};
    shared_string max_idle{"max_idle"}, max_cdrs{"max_cdrs"}, email_all{"email_all"};
};

const writer_columns& cols()
{
    // Built on the first call rather than at program start, so the columns do not depend on the
    // order in which static objects of different source files are set up.
    static const writer_columns c;
    return c;
}

// The columns of the leg and call object rows the CDR is read from, made once.
struct leg_columns {
    shared_string cc{"cc"}, cd{"cd"}, cdrid{"cdrid"}, cid{"cid"}, cl{"cl"}, cmc{"cmc"}, cn{"cn"}, code{"code"};
    shared_string codec{"codec"}, connect{"connect"}, cp{"cp"}, cr{"cr"}, cu{"cu"}, dh{"dh"}, domain{"domain"};
    shared_string dr{"dr"}, dtmfhist{"dtmfhist"}, dw{"dw"}, ext{"ext"}, from{"from"}, ia{"ia"}, id{"id"};
    shared_string inbound{"inbound"}, iu{"iu"}, lang{"lang"}, name{"name"}, rate{"rate"}, reci{"reci"};
    shared_string source{"source"}, start{"start"}, stat{"stat"}, t0{"t0"}, to{"to"}, tr{"tr"}, trunk{"trunk"};
    shared_string type{"type"};
};

const leg_columns& leg_cols()
{
    static const leg_columns c;
    return c;
}

// What the writer keeps beside cdr_leg: the values only its own steps use.
struct writer_extra {
    // object_call_id is the call object's own id, whereas primary_call_id in the leg prefers
    // "cdrid". The check for repeated missed calls relies on the former.
    shared_string object_call_id, code, dtmf, leg_to, rate, unit_length, charge_units, price, codec, reci;
    bool missed = false;
};

// Writes one recs row for each entry in the leg's recording text and then fills the recording
// count and the four joined lists of the leg, which is why the leg is not const here. All entries
// share one day text, taken from the leg's start in the domain's time zone.
void store_recordings(cdr_leg& leg, const writer_extra& x)
{
    recording_list entries;
    reci_list_parse(x.reci, entries);
    const writer_columns& k = cols();
    indexed_table& recs = tables::recs;
    const shared_string zone = db_neighbours.get_domain_timezone(leg.domain);
    plat::broken_time local{};
    accounts_neighbours.get_localtime3(time_ms::parse(leg.start).seconds(), std::string(view_of(zone)).c_str(), local);
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", local.year, local.month, local.day);
    std::string ids, locations, users, agents;
    const auto join = [](std::string& list, std::string_view item) {
        if (!list.empty())
            list += ' ';
        list += item;
    };
    for (const recording_entry& entry : entries) {
        const int32_t row = recs.create(false);
        recs.set(row, k.c, leg.primary_call_id, false);
        recs.set(row, k.t, leg.start, false);
        recs.set(row, k.r, shared_string(day), false);
        recs.set(row, k.f, entry.file, false);
        // A zero account or agent is stored as empty text in the row, but goes into the joined
        // list below as "0". Accounts 41 and 0 thus give "41 0", so that the second user still
        // lines up with the second record id.
        recs.set(row, k.a, entry.account ? shared_string(entry.account) : shared_string(), false);
        recs.set(row, k.e, entry.agent ? shared_string(entry.agent) : shared_string(), false);
        recs.set(row, k.d, shared_string(leg.domain), false);
        recs.set(row, k.F, leg.from, false);
        recs.set(row, k.T, leg.to, false);
        recs.set(row, k.D, entry.duration, false);
        recs.set(row, k.C, entry.format, false);
        recs.write_row(row);
        join(ids, std::to_string(row));
        join(locations, view_of(entry.file));
        join(users, std::to_string(entry.account));
        join(agents, std::to_string(entry.agent));
    }
    leg.recordings = int(entries.size());
    leg.record_ids = writer_text(ids);
    leg.record_locations = writer_text(locations);
    leg.record_users = writer_text(users);
    leg.record_agents = writer_text(agents);
}

void store_trunk_row(const cdr_leg& leg, const writer_extra& x)
{
    const writer_columns& k = cols();
    indexed_table& rows = tables::cdrt;
    const int32_t row = rows.create(false);
    rows.set(row, k.cid, leg.primary_call_id, false);
    rows.set(row, k.f, leg.from, false);
    rows.set(row, k.t, leg.to, false);
    rows.set(row, k.o, leg.direction, false);
    rows.set(row, k.r, leg.remote_party, false);
    rows.set(row, k.l, leg.local_party, false);
    rows.set(row, k.i, leg.trunk_id, false);
    rows.set(row, k.u, leg.cost, false);
    rows.set(row, k.d, shared_string(leg.domain), false);
    rows.set(row, k.s, leg.start, false);
    rows.set(row, k.c, leg.connect, false);
    rows.set(row, k.e, leg.end, false);
    rows.set(row, k.k, x.code, false);
    rows.set(row, k.p, leg.source, false);
    rows.set(row, k.vq, leg.quality_report, false);
    rows.set(row, k.cmc, leg.cmc, false);
    rows.set(row, k.dtmf, x.dtmf, false);
    rows.set(row, k.y, leg.call_type, false);
    rows.set(row, k.x, leg.ivr_extension, false);
    rows.set(row, k.tc, x.codec, false);
    // Only 1 to 50 counts as a measured quality, the same range write_cdr uses for its statistics.
    // Anything else, such as the default 127 of a leg, is stored as "NR".
    rows.set(row, k.mos, leg.quality >= 1 && leg.quality <= 50 ? shared_string(leg.quality) : shared_string("NR"),
             false);
    rows.write_row(row);
}

// Idle seconds since the extension's previous connected call, or empty.
shared_string idle_seconds(const cdr_leg& leg)
{
    const writer_columns& k = cols();
    indexed_table& rows = tables::cdre;
    // Goes from the extension's newest row to older ones and skips those that were never
    // connected; the first connected row decides alone. The row of the current leg must not exist
    // yet, or the search could meet it instead of the previous call.
    for (int32_t row = rows.last_where(k.u, leg.extension_text); row > 0; row = rows.prev_where(row)) {
        if (rows.get(row, k.c).empty())
            continue;
        int64_t seconds = signed_seconds(leg.connect, rows.get(row, k.e));
        // A call that connected before the previous one ended, as with two overlapping calls,
        // counts as no idle time.
        if (seconds < 0)
            seconds = 0;
        // The domain's limit falls back to 43200 seconds, twelve hours, when it reads as 0. A gap
        // below the limit is returned: an end at 1000 and a connect at 1090 give 90. A gap equal
        // to the limit or longer gives empty text.
        int64_t limit = tables::domains.get(leg.domain, k.max_idle).to_int();
        if (limit == 0)
            limit = 43200;
        return seconds < limit ? shared_string(seconds) : shared_string();
    }
    return shared_string();
}

void trim_extension_rows(const cdr_leg& leg)
{
    const writer_columns& k = cols();
    indexed_table& rows = tables::cdre;
    const shared_string setting = tables::users.get(leg.extension, k.max_cdrs);
    // An empty setting means 1000 rows, while an explicit 0 is taken literally and keeps none. The
    // new row is already counted, so an extension that was exactly at its limit loses its oldest
    // row with each new call.
    const int32_t limit = setting.empty() ? 1000 : setting.to_int();
    int32_t count = rows.count(k.u, leg.extension_text);
    int32_t removed = 0;
    while (count > limit) {
        const int32_t oldest = rows.first_where(k.u, leg.extension_text);
        // Ends the loop when the index has no row left for the extension, whatever the running
        // count still says.
        if (oldest <= 0)
            break;
        rows.remove(oldest);
        ++removed;
        --count;
    }
    if (removed == 0)
        return;
    writer_log(leg.domain, log_category_app, 5, shared_string(), [&] {
        char line[64];
        std::snprintf(line, sizeof line, "CDR: Deleted %d records for ", removed);
        std::string text = line;
        text += view_of(account_name_addr(leg.extension));
        text += " because of limit " + std::to_string(limit);
        return writer_text(text);
    });
}

void store_extension_row(const cdr_leg& leg, const writer_extra& x)
{
    const writer_columns& k = cols();
    indexed_table& rows = tables::cdre;
    // A missed call leaves one "m" row for all the extension legs that rang.
    bool missed = false;
    // Looks for a row this call object has already left with the same caller. If three extensions
    // ring and none answers, the first leg finds none and stores "m"; the other two find that row,
    // stay not missed and, having no connect time, return below. Connected legs are stored either
    // way.
    const int32_t first = rows.find(k.i, x.object_call_id);
    if (!(first > 0 && rows.get(first, k.f) == leg.from))
        missed = x.missed && leg.direction.equals("O");
    if (!missed && leg.connect.empty())
        return;
    // Idle time has to be worked out before the new row is created, because idle_seconds searches
    // the same table for the previous call.
    const shared_string idle = leg.connect.empty() ? shared_string() : idle_seconds(leg);
    set_lastcall(leg.extension);

    const int32_t row = rows.create(false);
    rows.set(row, k.cid, leg.primary_call_id, false);
    rows.set(row, k.i, x.object_call_id, false);
    rows.set(row, k.f, leg.from, false);
    rows.set(row, k.t, leg.to, false);
    rows.set(row, k.o, leg.direction, false);
    rows.set(row, k.u, leg.extension_text, false);
    rows.set(row, k.r, x.leg_to, false);
    rows.set(row, k.d, shared_string(leg.domain), false);
    rows.set(row, k.idle, idle, false);
    rows.set(row, k.s, leg.start, false);
    // This day is local to the extension's account, while the day in a recs row is local to the
    // domain. Near midnight the two can differ for the same call.
    rows.set(row, k.sd, cdr_day_text(leg.extension, leg.start), false);
    rows.set(row, k.c, leg.connect, false);
    rows.set(row, k.e, leg.end, false);
    rows.set(row, k.p, leg.source, false);
    rows.set(row, k.vq, leg.quality_report, false);
    // An incoming leg is "d" whatever else holds. missed can be true only for direction "O", so
    // "m" and "r" divide the outgoing legs between them.
    const char* kind = leg.direction_word.equals("in") ? "d" : missed ? "m" : "r";
    rows.set(row, k.ct, shared_string(kind), false);
    rows.set(row, k.cmc, leg.cmc, false);
    rows.set(row, k.dtmf, x.dtmf, false);
    rows.set(row, k.y, leg.call_type, false);
    rows.set(row, k.xc, x.codec, false);
    rows.write_row(row);

    // The mail is sent by row number and so must come before the trimming, which with a small
    // enough limit can remove even the row just stored.
    if (get_account_setting(leg.extension, cols().email_all).equals("true"))
        send_cdr_email(row);
    trim_extension_rows(leg);
}

// Serves both HTTP forms, despite the name. A JSON document is posted bare with 10 tries, a SOAP
// body is wrapped in its envelope and posted with 1. The call's number, as text, goes along as the
// context of the request.
void deliver_soap(const cdr_leg& leg, int32_t call, const shared_string& url, bool json)
{
    shared_string scheme, address, path;
    split_url(url, scheme, address, path);
    const shared_string document =
        json ? cdr_json_document(leg) : links_neighbours.soap_wrap_envelope(cdr_soap_body(leg));
    writer_log(leg.domain, log_category_soap, 9, document, [&] { return writer_format("SOAP: Store CDR in %s", url); });
    static const header_list soap_headers(shared_string("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n"));
    static const header_list json_headers(shared_string("Content-Type"), shared_string("application/json"));
    cdr_delivery.post(leg.domain, shared_string(call), scheme, address, path, document,
                      json ? json_headers : soap_headers, json ? 10 : 1);
}

// Whether the file lies inside "cdr/<the domain's name>/" or a folder of it
// (a backslash
// counts as a slash, as the file layer reads it; cdr_file_path has refused
// ".." already).
bool inside_domain_folder(const shared_string& path, int32_t domain)
{
    std::string file(view_of(path));
    for (char& c : file)
        if (c == '\\')
            c = '/';
    // The closing slash is part of the comparison, so that for a domain "abc" the path
    // "cdr/abcd/x.csv" does not match. The path must also be longer than the folder, which rules
    // out the bare folder itself. Case matters, and domain 0 never matches.
    const std::string folder = "cdr/" + std::string(view_of(domain_name(domain))) + "/";
    return domain > 0 && file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0;
}

void deliver_file(const cdr_leg& leg, const cdr_destination& d)
{
    // The entry's target is the pattern only if it ends in ".csv" or ".txt"; otherwise it is
    // ignored and the system setting takes its place. A setting without such an ending gets
    // ".csv", so "cdr/$d" becomes "cdr/$d.csv". An empty setting stays empty and leads to the log
    // line below.
    shared_string pattern = ends_csv_or_txt(d.target) ? d.target : ctrl_read_registry(setting_cdr_file_name);
    if (!pattern.empty() && !ends_csv_or_txt(pattern))
        pattern.append(".csv");
    const shared_string path =
        cdr_file_path(pattern, shared_string(leg.domain), db_neighbours.get_domain_timezone(leg.domain));
    if (path.empty()) {
        writer_log(leg.domain, log_category_app, 8, shared_string(),
                   [] { return shared_string("CDR URL: File location is not configured properly"); });
        return;
    }
    // A domain's own entry writes into the domain's own folder only.
    if (d.of_domain && !inside_domain_folder(path, leg.domain)) {
        writer_log(leg.domain, log_category_app, 3, shared_string(), [&] {
            const shared_string name = domain_name(leg.domain);
            shared_string line;
            return format_text(line, "CDR URL: File %s of domain %s is outside cdr/%s/", 3, format_arg_string(path),
                               format_arg_string(name), format_arg_string(name));
        });
        return;
    }
    append_cdr_file_line(path, cdr_format_line(leg));
}

void deliver_line(const cdr_leg& leg, const shared_string& entry)
{
    // Fields at ':', a run of ':' counting as one, leading ones skipped.
    const std::string_view v = view_of(entry);
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < v.size() && fields.size() < 3) {
        while (at < v.size() && v[at] == ':')
            ++at;
        if (at == v.size())
            break;
        const size_t end = fields.size() == 3 ? v.size() : std::min(v.find(':', at), v.size());
        fields.push_back(v.substr(at, end - at));
        at = end;
    }
    while (at < v.size() && v[at] == ':')
        ++at;
    std::string_view host = fields.size() > 1 ? fields[1] : std::string_view();
    while (!host.empty() && host.front() == '/')
        host.remove_prefix(1);
    const int port = fields.size() > 2 ? writer_text(fields[2]).to_int() : 0;
    shared_string format = writer_text(v.substr(at));
    if (format.empty())
        format = ctrl_read_registry(setting_cdr_format);
    writer_log(leg.domain, log_category_soap, 8, shared_string(),
               [&] { return writer_format("The cdr format string is %s", format); });
    shared_string line = cdr_fixed_line(format, leg);
    const shared_string host_text = writer_text(host);
    writer_log(leg.domain, log_category_soap, 9, line, [&] {
        return writer_format("SOAP: Send CDR to %s", writer_text(std::string(host) + ":" + std::to_string(port)));
    });
    // The line end is added after logging, so the log shows the record alone while the receiver
    // gets it closed by CR LF.
    line.append("\r\n");
    cdr_delivery.send_line(leg.domain, host_text, port, line);
}

void deliver(const cdr_leg& leg, int32_t call)
{
    // "file" and "cdr" take every leg. The "filet" and "trunk" families want a leg with a trunk,
    // and their variants also a direction: "trunkout" skips an incoming trunk leg and any leg
    // without a trunk. Schemes arrive in lower case from cdr_destination_list, so plain comparison
    // is enough, and an unknown scheme is passed over silently.
    const bool trunk = !leg.trunk_id.empty();
    const bool out = leg.direction_word.equals("out");
    for (const cdr_destination& d : cdr_destination_list(leg.domain)) {
        const std::string_view s = view_of(d.scheme);
        if (s == "http" || s == "soap" || s == "https" || s == "soaps" || s == "json" || s == "jsons") {
            const bool secure = s == "https" || s == "soaps" || s == "jsons";
            shared_string url(secure ? "https://" : "http://");
            url.append(d.target);
            deliver_soap(leg, call, url, s == "json" || s == "jsons");
        } else if (s == "mailto") {
            const cdr_mail mail = cdr_mail_form(leg);
            send_text_mail(d.target, mail.subject, mail.body, mail.content_type, true);
        } else if (s == "file" || (trunk && (s == "filet" || (s == "fileto" && out) || (s == "fileti" && !out)))) {
            deliver_file(leg, d);
        } else if (s == "cdr" ||
                   (trunk && (s == "trunk" || (s == "trunkout" && out) || (s == "trunkin" && !out)))) {
            deliver_line(leg, d.entry);
        }
    }
}

} // namespace

// deliver_soap and deliver_line reach the network only through these two pointers, so putting
// other functions here redirects both. Mail and file output do not pass through this table.
cdr_delivery_calls cdr_delivery = {
    .post = post_through_web_client,
    .send_line = plain_connect,
};

// Gathers the values without storing anything. The time of the end is the caller's now_ms, not a
// column, and the recording fields keep their defaults until store_recordings fills them.
cdr_leg cdr_leg_read(int32_t call, int32_t leg_row, uint64_t now_ms)
{
    const leg_columns& n = leg_cols();
    table& legs = tables::legs;
    table& cobjs = tables::cobjs;
    const auto lg = [&](const shared_string& name) { return legs.get(leg_row, name); };
    const auto co = [&](const shared_string& name) { return cobjs.get(call, name); };
    cdr_leg leg;
    leg.trunk_id = lg(n.trunk);
    if (leg.trunk_id.is_number())
        leg.trunk_name = tables::trunks.get(leg.trunk_id.to_int(), n.name);
    leg.extension_text = lg(n.ext);
    leg.extension = leg.extension_text.to_int();
    leg.domain = co(n.domain).to_int();
    // "cdrid" takes precedence when it is set; the call object's own id is only the fallback, so
    // that the record has an id to be found by.
    leg.primary_call_id = co(n.cdrid);
    if (leg.primary_call_id.empty())
        leg.primary_call_id = co(n.id);
    leg.call_id = lg(n.cid);
    // Anything but the exact text "true", including an empty column, makes the leg outgoing. The
    // word and the letter are set from the same flag and cannot disagree.
    const bool inbound = lg(n.inbound).equals("true");
    leg.direction_word = inbound ? "in" : "out";
    leg.direction = inbound ? "I" : "O";
    leg.start = lg(n.start);
    leg.connect = lg(n.connect);
    leg.end = time_ms(now_ms).to_text();
    leg.from = co(n.from);
    leg.to = co(n.to);
    leg.cmc = co(n.cmc);
    leg.remote_party = lg(n.cr);
    leg.local_party = lg(n.cl);
    leg.cost = lg(n.cc);
    leg.source = lg(n.source);
    leg.quality_report = lg(n.stat);
    leg.quality = cdr_quality(leg.quality_report);
    leg.language = co(n.lang);
    leg.ivr_user = co(n.iu);
    leg.ivr_extension = co(n.ia);
    leg.call_type = co(n.type);
    leg.charged_account = lg(n.cu);
    leg.start_seconds = co(n.t0).field(0, '.');
    leg.wait_time = co(n.dw);
    leg.ring_time = co(n.dr);
    leg.hold_time = co(n.dh);
    leg.duration = leg.connect.empty() ? 0 : leg.end.to_int() - leg.connect.to_int();
    return leg;
}

void write_cdr(int32_t call, int32_t leg_row)
{
    const leg_columns& n = leg_cols();
    cdr_leg leg = cdr_leg_read(call, leg_row, wall_clock());
    table& legs = tables::legs;
    const auto lg = [&](const shared_string& name) { return legs.get(leg_row, name); };
    writer_extra x;
    x.object_call_id = tables::cobjs.get(call, n.id);
    x.code = lg(n.code);
    x.dtmf = lg(n.dtmfhist);
    x.leg_to = lg(n.to);
    x.rate = lg(n.rate);
    x.unit_length = lg(n.cd);
    x.charge_units = lg(n.cn);
    x.price = lg(n.cp);
    x.codec = lg(n.codec);
    x.reci = lg(n.reci);
    x.missed = tables::cobjs.get(call, n.tr).equals("missed");

    if (!leg.trunk_id.empty())
        send_pms_cdr(leg.domain, leg.call_type, leg.charged_account, leg.remote_party, leg.from, leg.to, leg.start,
                     leg.duration, leg.cost);

    if (!leg.cost.empty()) {
        // Started units count in full: 61 seconds at a unit of 60 give (61 + 59) / 60 = 2, and an
        // unconnected leg gives 0. A unit length below 1 becomes 60, which also keeps the division
        // from meeting zero.
        int32_t unit = x.unit_length.to_int();
        if (unit < 1)
            unit = 60;
        // The price is handed on only when the leg has no charge units of its own, that is when
        // the column is empty or "0"; otherwise billing gets an empty price.
        const bool priced = x.charge_units.empty() || x.charge_units.equals("0");
        const int32_t units = leg.duration > 0 ? (leg.duration + unit - 1) / unit : 0;
        store_bill_cdr(leg.domain, leg.start, leg.from, leg.to, leg.cost, priced ? x.price : shared_string(), x.rate,
                       units);
    }

    // One usable quality value feeds up to four statistics: the trunk's and the extension's if the
    // leg has them, and the global and the domain's in every case.
    if (leg.quality >= 1 && leg.quality <= 50) {
        const uint32_t start = uint32_t(leg.start.to_int());
        const uint32_t end = uint32_t(leg.end.to_int());
        if (leg.trunk_id.to_int() != 0)
            call_stats_update(trunk_call_stats(leg.trunk_id.to_int()), leg.quality, start, end);
        if (leg.extension != 0)
            call_stats_update(account_call_stats(leg.extension), leg.quality, start, end);
        call_stats_update(global_call_stats(), leg.quality, start, end);
        call_stats_update(domain_call_stats(leg.domain), leg.quality, start, end);
    }

    if (!x.reci.empty())
        store_recordings(leg, x);
    // The two tests are independent, so a leg that has both a trunk and an extension leaves a row
    // in each table.
    if (!leg.trunk_id.empty())
        store_trunk_row(leg, x);
    if (leg.extension != 0)
        store_extension_row(leg, x);
    deliver(leg, call);
}

namespace {

// The entries of one list (blank-separated, without ':' left out).
void append_destinations(std::vector<cdr_destination>& out, std::string_view text, bool of_domain)
{
    const std::string_view list = writer_trim(text);
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && list[at] == ' ')
            ++at;
        const size_t end = std::min(list.find(' ', at), list.size());
        const std::string_view entry = list.substr(at, end - at);
        at = end;
        const size_t colon = entry.find(':');
        if (entry.empty() || colon == std::string_view::npos)
            continue;
        std::string scheme(entry.substr(0, colon));
        for (char& c : scheme)
            c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        std::string_view target = entry.substr(colon + 1);
        while (!target.empty() && target.front() == '/')
            target.remove_prefix(1);
        out.push_back({writer_text(scheme), writer_text(target), writer_text(entry), of_domain});
    }
}

} // namespace

std::vector<cdr_destination> cdr_destination_list(int32_t domain)
{
    std::vector<cdr_destination> out;
    // The domain's entries come first and the system's are added to them, not used as a
    // substitute. Duplicates are kept: a URL in both lists receives the record twice. The flag
    // records the origin for the folder check in deliver_file.
    append_destinations(out, view_of(tables::domains.get(domain, shared_string("cdr_adr"))), true);
    append_destinations(out, view_of(ctrl_read_registry(setting_soap_cdr_adr)), false);
    return out;
}

void send_pms_cdr(int32_t domain, const shared_string& call_type, const shared_string& charged_account,
                  const shared_string& remote_party, const shared_string&, const shared_string&,
                  const shared_string& start, int32_t duration, const shared_string& cost)
{
    // Only external calls that are marked "extcall" and belong to a domain with a PMS link go
    // further; everything else returns without a trace in the log.
    if (!call_type.equals("extcall"))
        return;
    pms_connection* link = pms_find(domain);
    if (link == nullptr)
        return;
    if (log_enabled(log_category_webserver, 8))
        log_add_message_global(0, writer_format("PMS: CDR sent from domain %s", domain_name(domain)),
                               shared_string(), log_category_webserver, 8);
    // The start is converted to the domain's local time, so the PMS gets the call under the
    // domain's clock rather than in UTC.
    const shared_string zone = db_neighbours.get_domain_timezone(domain);
    plat::broken_time local{};
    accounts_neighbours.get_localtime3(uint32_t(start.to_int()), std::string(view_of(zone)).c_str(), local);
    pms_post_call(*link, remote_party, cost, account_name(charged_account.to_int()), local, duration);
}

// Counts the rows of tables::cdr, which is a different table from the recs, cdrt and cdre tables
// that write_cdr fills.
int64_t cdr_rows_stored() { return tables::cdr.row_ids.size(); }

} // namespace pbx
