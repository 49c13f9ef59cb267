#pragma once
// What the call tests against real SIP peers share beside the running
// program (exchange_process.h): the rows of the routing fixture saved as
// files of the data root, a phone registered with digest by sipp, and the
// prompt files of the trunk call leg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>

#include "core/shared_string.h"
#include "db/schema.h"
#include "support/run_peer.h"
#include "../presence/sipp_answers.h"

namespace call_test {

// The rows of the table, saved so that the program reads them at its start.
inline void save_rows(pbx::table& t, std::initializer_list<int32_t> rows)
{
    for (const int32_t row : rows)
        t.write_row(row, false);
}

// The domain with its aliases.
inline void save_domain(int32_t domain)
{
    pbx::tables::domains.write_row(domain, false);
    for (const int32_t alias : pbx::tables::domain_alias.list("domain", pbx::shared_string(domain)))
        pbx::tables::domain_alias.write_row(alias, false);
}

// The account, its row of its type's table (rows) and its aliases.
inline void save_account(int32_t account, pbx::table& rows)
{
    pbx::tables::users.write_row(account, false);
    if (const int32_t row = pbx::tables::users.get(account, "id").to_int(); row > 0)
        rows.write_row(row, false);
    for (const int32_t alias : pbx::tables::user_alias.list("user", pbx::shared_string(account)))
        pbx::tables::user_alias.write_row(alias, false);
}

// Registers a phone with digest from its port: sipp with the users file
// (field 0 the account, field 1 its "[authentication ...]"). Empty when
// the registration went through, else what sipp said.
inline std::string register_phone(int sip_udp, const std::string& users_file, int phone_port)
{
    peer::process registering("sipp 127.0.0.1:" + std::to_string(sip_udp) + " -sf " +
                              presence_test::register_auth_scenario() + " -inf " + users_file +
                              " -t u1 -i 127.0.0.1 -p " + std::to_string(phone_port) + " -m 1 -timeout 20s -nostdin");
    if (!registering.wait(30000))
        return "sipp did not end:\n" + registering.output();
    return registering.exited_cleanly() ? std::string() : registering.output();
}

// The prompt files of the trunk call leg, the music and the tones in the
// data root, made with sox: a tenth of a second of tone each, so that each
// prompt ends quickly.
inline void make_prompts(const std::string& root)
{
    const std::string tone = root + "/tone.wav";
    peer::run("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 0.1 sine 440 2>&1", "");
    const char* const prompts[] = {
        "bi_press_1", "bi_press_2", "busy", "code_pound_confirm", "ex_disconnected", "ex_do_not_call1",
        "ex_do_not_call2", "ex_do_not_call3", "ex_empty", "ex_enter_access_code", "ex_enter_customer_id",
        "ex_enter_extension_number", "ex_enter_number", "ex_not_allowed", "ex_permission", "ex_wrong_id",
        "ex_wrong_pin_try_again", "ex_your_credit", "mb_enter_callback_number", "mb_use_caller_id",
        "mb_use_other_caller_id", "pb_hold", "ringback",
    };
    std::filesystem::create_directories(root + "/audio_en");
    std::filesystem::create_directories(root + "/audio_moh");
    for (const char* prompt : prompts)
        std::filesystem::copy_file(tone, root + "/audio_en/" + prompt + ".wav");
    std::filesystem::copy_file(tone, root + "/audio_moh/noise.wav");
    std::filesystem::copy_file(tone, root + "/moh.wav");
}

} // namespace call_test
