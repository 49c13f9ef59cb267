/*
 * Turns one "cdre" row into an extension's CDR mail. cdr_email_form_of reads the columns and
 * writes the readable text as "Name: value" lines, keeping the quality report apart;
 * send_cdr_email wraps both into a multipart body and passes it to send_email_to_user for the
 * account in column u. Nothing is kept between calls, and the row has to stay in place until
 * send_cdr_email has read the account from it at the end.
 */
#include "links/cdr/cdr_email.h"

#include <cstdio>
#include <string>

#include "accounts/account_accessors.h"
#include "core/encoding.h"
#include "core/mime.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "links/cdr/cdr_time.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/send_email.h"

namespace pbx {

namespace {

// HHMMSS: the hours without leading zeros, minutes and seconds as two digits.
std::string cdr_email_hhmmss(int32_t seconds)
{
    // An end time before the connect time gives a negative difference, which is shown as 0:00:00.
    if (seconds < 0)
        seconds = 0;
    char out[32];
    // 3725 seconds give 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds, so
    // 1:02:05.
    std::snprintf(out, sizeof out, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return out;
}

void cdr_email_line(std::string& text, const char* name, const shared_string& value)
{
    text += name;
    text += ": ";
    text.append(value.data(), size_t(value.length()));
    text += "\r\n";
}

} // namespace

cdr_email_form cdr_email_form_of(int32_t row)
{
    indexed_table& rows = tables::cdre;
    const auto col = [&](const char* name) { return rows.get(row, shared_string(name)); };
    const shared_string o = col("o"), f = col("f"), t = col("t"), r = col("r"), y = col("y");
    const shared_string idle = col("idle"), s = col("s"), c = col("c"), e = col("e");
    const shared_string p = col("p"), vq = col("vq"), cmc = col("cmc");
    const int32_t account = col("u").to_int();
    const int32_t domain = col("d").to_int();
    const bool dialled = o.equals("I");

    cdr_email_form form;
    form.subject = "CDR for call with ";
    form.subject.append(dialled ? t : f);

    const shared_string zone = db_neighbours.get_domain_timezone(domain);
    const shared_string utc;
    std::string text;
    cdr_email_line(text, "From", f);
    cdr_email_line(text, "To", t);
    cdr_email_line(text, "Direction", shared_string(dialled ? "O" : "I"));
    cdr_email_line(text, "Type", y);
    cdr_email_line(text, "Domain", tables::domains.get(domain, shared_string("name")));
    cdr_email_line(text, "Extension", account_name_addr(account));
    cdr_email_line(text, "Redirect", r);
    cdr_email_line(text, "LocalTime", cdr_timestamp(uint32_t(s.to_int()), zone));
    cdr_email_line(text, "Start", cdr_timestamp(uint32_t(s.to_int()), utc));
    // An empty c means there is no connect time, so the connect and duration lines are left out
    // instead of being worked out from 0.
    if (!c.empty()) {
        const int32_t seconds = e.to_int() - c.to_int();
        cdr_email_line(text, "Connect", cdr_timestamp(uint32_t(c.to_int()), utc));
        const std::string hhmmss = cdr_email_hhmmss(seconds);
        cdr_email_line(text, "DurationHHMMSS", shared_string(hhmmss.data(), int(hhmmss.size())));
        cdr_email_line(text, "DurationSec", shared_string(seconds));
    }
    cdr_email_line(text, "End", cdr_timestamp(uint32_t(e.to_int()), utc));
    if (!p.empty())
        cdr_email_line(text, "IPAdr", p);
    if (!cmc.empty())
        cdr_email_line(text, "CMC", cmc);
    if (!idle.empty())
        cdr_email_line(text, "Idle", idle);
    form.text = shared_string(text.data(), int(text.size()));
    form.report = vq;
    return form;
}

void send_cdr_email(int32_t row)
{
    static const shared_string encoding_name("Content-Transfer-Encoding");
    static const shared_string base64("base64");
    const cdr_email_form form = cdr_email_form_of(row);
    const shared_string boundary = mime_make_boundary();
    shared_string body("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, encoding_name, base64);
    mime_add_part(body, shared_string("text/plain;charset=\"us-ascii\""), base64_encode(form.text, 18), true);
    // A row without a report gives a mail of one part. Each boundary has to come before the header
    // and content of its part, and the closing boundary comes once, after the last part.
    if (!form.report.empty()) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, encoding_name, base64);
        mime_add_part(body, shared_string("text/plain"), base64_encode(form.report, 18), true);
    }
    mime_end_boundary(body, boundary);

    // The header must carry the same boundary text as the body, or a mail reader cannot split the
    // parts.
    shared_string content_type("multipart/mixed;boundary=\"");
    content_type.append(boundary);
    content_type.append('"');
    mail_header_list headers;
    header_list_set(shared_string("Content-Type"), content_type, headers, true);
    header_list_set(encoding_name, base64, headers, true);
    header_list_set(shared_string("Subject"), form.subject, headers, true);
    send_email_to_user(tables::cdre.get(row, shared_string("u")).to_int(), body, headers);
}

} // namespace pbx
