#pragma once
// The fixture of the feature-code tests: a domain with its feature codes,
// extension 40 and a call owned by it as "starcode" with one leg. What the
// call port is told to play is kept as "play <port> [<file>] <flags> <code>
// <reason>"; the fakes of the seams record into `seen`.
#include <string>

#include "app_fixture.h"
#include "apps/starcode/neighbours.h"
#include "apps/starcode/star_code.h"
#include "presence/dialog_neighbours.h"
#include "support/seam_override.h"

namespace star_test {

using namespace apps_test;
using call_test::note;
using pbx::shared_string;

// The folders of the played file written back as the prompt list names them
// ("audio_en/x.wav" as "$a/x.wav", "audio_moh/x.wav" as "$m/x.wav").
inline std::string star_dialog_line(const test_support::dialog_state& d)
{
    std::string file = d.file;
    if (file.rfind("audio_en/", 0) == 0)
        file = "$a/" + file.substr(9);
    else if (file.rfind("audio_moh/", 0) == 0)
        file = "$m/" + file.substr(10);
    std::string flags = d.loop ? "loop" : d.report_end ? "end" : "-";
    return "play " + d.port + " [" + file + "] " + flags + " " + std::to_string(d.code) + " " + d.reason;
}

class star_fixture : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        seen.keep_dialog_states(star_dialog_line);
        d_ = domain("a.example.com", {{"country_code", "1"},
                                      {"area_code", "212"},
                                      {"code_trace", "*69"},
                                      {"code_white", "*30"},
                                      {"code_black", "*31"},
                                      {"code_dnc", "*32"},
                                      {"code_bcide", "*67"},
                                      {"code_bcidd", "*68"},
                                      {"code_cfr", "*83"},
                                      {"code_sa", "*84"},
                                      {"code_cfat", "*70"},
                                      {"code_cfad", "*73"},
                                      {"code_cfbd", "*91"},
                                      {"code_cfnd", "*93"},
                                      {"code_dnde", "*78"},
                                      {"code_dndd", "*79"},
                                      {"code_roomcleaned", "*88"},
                                      {"code_clrvm", "*99"},
                                      {"code_banoe", "*35"},
                                      {"code_banod", "*36"},
                                      {"code_vme", "*50"},
                                      {"code_vmd", "*51"},
                                      {"code_cfaa", "*80"},
                                      {"code_cfae", "*72"},
                                      {"code_cfbe", "*90"},
                                      {"code_cfne", "*92"},
                                      {"code_retrieve", "*86"},
                                      {"code_credit", "*44"},
                                      {"code_cm", "*45"}});
        ext_ = account(d_, "extensions", "40", {{"email_address", ""}});
        pbx::accounts_neighbours.email_extension_status = [](int32_t account) {
            note({"email_extension_status", num(account)});
        };
        pbx::accounts_neighbours.mwi_notify_account = [](int32_t account, int32_t registration) {
            note({"mwi_notify_account", num(account), num(registration)});
        };
        pbx::dialog_neighbours.check_auto_callback = [](int32_t account) {
            note({"check_auto_callback", num(account)});
        };
    }

    // A call of extension 40 owned as "starcode", with its caller leg.
    int32_t star_call(const std::map<std::string, std::string>& slots = {},
                      const std::map<std::string, std::string>& leg_columns = {})
    {
        std::map<std::string, std::string> columns = slots;
        columns["type"] = "starcode";
        columns["iu"] = num(ext_);
        const int32_t call = call_object(d_, columns);
        leg_ = leg(call, "caller-1", leg_columns);
        return call;
    }
    // Runs the code on a new call; gives the call.
    int32_t dial(const std::string& code, bool flag = false)
    {
        const int32_t call = star_call();
        pbx::star_code object(call);
        object.process(text(code), flag);
        return call;
    }
    std::string setting(const char* name) const
    {
        return str(pbx::get_account_setting(ext_, shared_string(name)));
    }
    void set_domain(const char* column, const std::string& value)
    {
        pbx::tables::domains.set(d_, shared_string(column), text(value), false, false);
    }
    // An unheard call recording of the extension (column e) or of another
    // account (column a); with a call record key when given.
    static int32_t recording(int32_t owner, bool extension = true, const std::string& cdr_key = "")
    {
        return call_test::call_rows::row(pbx::tables::recs, {{extension ? "e" : "a", num(owner)},
                                                             {"f", "recordings/rec.wav"},
                                                             {"c", cdr_key}});
    }
    static std::string slot(int32_t call, const char* column) { return get(pbx::tables::cobjs, call, column); }
    static bool has(const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); }
    static std::string all()
    {
        std::string out;
        for (const std::string& l : seen)
            out += l + "\n";
        return out;
    }
    // The lines of seen that begin with the prefix.
    static std::vector<std::string> lines(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& l : seen)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    int32_t d_ = 0;
    int32_t ext_ = 0;
    int32_t leg_ = 0;
    test_support::seam_override<pbx::star_code_neighbours> saved_star_{pbx::star_code_hooks};
    test_support::seam_override<pbx::dialog_state_services> saved_dialog_{pbx::dialog_neighbours};
};

} // namespace star_test
