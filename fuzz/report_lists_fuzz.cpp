// The report mails on stored call rows whose parties come from outside
// (SIP From and To with any display name) and whose times may be damaged:
// one "cdr" row with a trunk and an extension leg, one "cdre" row and one
// "cdri" row, then the domain's CDR report, the extension's history and the
// IVR node's history in the form the first byte picks. The rest of the
// input is split at line feeds: the domain's name, from, to, start,
// connect, end, idle/duration. No relay is set: each mail is composed in
// full and then not queued. The target looks for crashes and undefined
// behaviour in the list builders, the time texts and the party texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings_reader.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "fuzz_tables.h"
#include "mail/reports/reports.h"
#include "mail/smtp/email_message.h"
#include "web/web_pages.h"

namespace report_lists_fuzz_cpp {

using namespace pbx;

namespace {

shared_string report_fuzz_text(const std::string& s) { return shared_string(s.data(), int(s.size())); }

shared_string report_fuzz_settings(int index)
{
    return index == setting_email_from ? shared_string("pbx@x.test") : default_settings_reader(index);
}

uint64_t report_fuzz_clock() { return uint64_t(1709596800 + 12 * 3600) * 1000; }

struct report_fuzz_setup {
    int32_t domain = 0, extension = 0, node = 0, trunk = 0;
    report_fuzz_setup()
    {
        ctrl_read_registry = report_fuzz_settings;
        report_clock_ms = report_fuzz_clock;
        fuzz_tables::define_catalogue_columns();
        domain = fuzz_tables::add_row(tables::domains, {{"name", shared_string("pbx.test")}});
        const shared_string domain_text(domain);
        extension = fuzz_tables::add_row(tables::users, {{"type", shared_string("extensions")}, {"domain", domain_text}});
        node = fuzz_tables::add_row(tables::users, {{"type", shared_string("ivrnodes")}, {"domain", domain_text}});
        trunk = fuzz_tables::add_row(tables::trunks, {{"name", shared_string("T")}});
        for (const char* page : {"email_cdr.htm", "email_usr_cdr.htm", "email_ivr_cdr.htm"})
            builtin_pages[shared_string(page)] =
                shared_string("<html><title>R</title>{ssi variable history}{ssi variable total_duration}</html>");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static report_fuzz_setup once;
    if (size < 1 || size > 4096)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= rest.size() && lines.size() < 7) {
        size_t end = rest.find('\n', at);
        if (end == std::string::npos)
            end = rest.size();
        lines.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    lines.resize(7);
    static const char* const forms[] = {"html", "txt", "inline"};
    const shared_string form(forms[data[0] % 3]);
    const shared_string day("20240305");
    tables::domains.set(once.domain, "name", report_fuzz_text(lines[0]), false, false);
    tables::domains.set(once.domain, "cdr_trunks", (data[0] & 4) ? "true" : "false", false, false);

    const int32_t call = tables::cdr.create(false);
    tables::cdr.set(call, "i", "c", false);
    tables::cdr.set(call, "d", shared_string(once.domain), false);
    tables::cdr.set(call, "f", report_fuzz_text(lines[1]), false);
    tables::cdr.set(call, "t", report_fuzz_text(lines[2]), false);
    tables::cdr.set(call, "t0", report_fuzz_text(lines[3]), false);
    tables::cdr.set(call, "t1", report_fuzz_text(lines[4]), false);
    tables::cdr.set(call, "t2", report_fuzz_text(lines[5]), false);
    tables::cdr.set(call, "y", day, false);
    const int32_t trunk_leg = tables::cdrt.create(false);
    tables::cdrt.set(trunk_leg, "cid", "c", false);
    tables::cdrt.set(trunk_leg, "i", (data[0] & 8) ? shared_string(once.trunk) : shared_string("0"), false);
    const int32_t leg = tables::cdre.create(false);
    for (const auto& [column, value] : {std::pair{"cid", std::string("c")}, {"sd", "20240305"},
                                        {"u", std::to_string(once.extension)}, {"f", lines[1]}, {"t", lines[2]},
                                        {"s", lines[3]}, {"c", lines[4]}, {"e", lines[5]}, {"idle", lines[6]}})
        tables::cdre.set(leg, column, report_fuzz_text(value), false);
    const int32_t ivr = tables::cdri.create(false);
    for (const auto& [column, value] : {std::pair{"ds", std::string("20240305")}, {"u", std::to_string(once.node)},
                                        {"f", lines[1]}, {"t", lines[2]}, {"s", lines[3]}, {"dt", lines[6]},
                                        {"e", std::to_string(once.extension)}})
        tables::cdri.set(ivr, column, report_fuzz_text(value), false);

    const shared_string to("a@x.test");
    send_cdr_report(once.domain, to, 1, form);
    send_history_reports(once.domain, once.extension, to, 1, form);
    send_history_reports(once.domain, once.node, to, 1, form);
    (void)cdr_party_text(once.domain, report_fuzz_text(lines[1]));

    tables::cdr.remove(call);
    tables::cdrt.remove(trunk_leg);
    tables::cdre.remove(leg);
    tables::cdri.remove(ivr);
    return 0;
}

} // namespace report_lists_fuzz_cpp
