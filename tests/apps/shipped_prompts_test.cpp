// Every prompt, tone and sound the exchange plays ships with this build
// (the folder "audio" beside the program) in the form the media engine
// plays best, and the language scan finds the shipped language.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "apps/common/say.h"
#include "core/text_utils.h"
#include "db/prompt_languages.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "media/shipped_audio.h"
#include "media/wav_files.h"

namespace shipped_prompts_test_cpp {

using namespace pbx;

namespace {

const std::string shipped = std::string(PBX_BINARY_DIR) + "/audio";

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shipped file of a play-list entry ("$a/bi_7.wav", "$m/mb_beep.wav",
// "$t/ringback.wav") in the English folders; empty for a pause.
std::string shipped_file(const std::string& entry)
{
    if (entry.rfind("space", 0) == 0)
        return std::string();
    const std::string folder = entry.rfind("$m/", 0) == 0 ? "audio_moh" : "audio_en";
    return shipped + "/" + folder + "/" + entry.substr(3);
}

// The entries of play lists.
void add_entries(std::set<std::string>& out, const shared_string& list)
{
    for (const shared_string& entry : split_words(list, ' '))
        out.insert(std::string(view_of(entry)));
}

} // namespace

// Every "$a/...", "$m/..." and "$t/..." name in the source of the
// exchange.
TEST(shipped_prompts, every_prompt_the_code_names_ships)
{
    std::set<std::string> entries;
    for (const auto& file : std::filesystem::recursive_directory_iterator(std::string(PBX_SOURCE_DIR) + "/src")) {
        if (!file.is_regular_file() || (file.path().extension() != ".cpp" && file.path().extension() != ".h"))
            continue;
        const std::string text = read(file.path().string());
        // "$a/", "$m/" or "$t/", a name of [a-z0-9_] and ".wav"
        for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
            if (at + 3 >= text.size() || std::string("amt").find(text[at + 1]) == std::string::npos ||
                text[at + 2] != '/')
                continue;
            size_t end = at + 3;
            while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                         std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            if (end > at + 3 && text.compare(end, 4, ".wav") == 0)
                entries.insert(text.substr(at, end + 4 - at));
        }
    }
    ASSERT_GT(entries.size(), 250u);
    for (const std::string& entry : entries)
        EXPECT_TRUE(std::filesystem::exists(shipped_file(entry))) << entry;
}

// The numbers, dates, times, keys and signs the spoken-number helpers put
// together.
TEST(shipped_prompts, every_building_block_of_spoken_numbers_and_dates_ships)
{
    std::set<std::string> entries;
    for (int32_t n = -99; n <= 2100; ++n)
        add_entries(entries, say_number(n, shared_string("en")));
    for (int32_t n : {9999, 12345, 100000, 999999})
        add_entries(entries, say_number(n, shared_string("en")));
    for (int hour = 0; hour < 24; ++hour)
        for (int minute = 0; minute < 60; ++minute) {
            const std::string t = std::to_string(hour) + ":" + std::to_string(minute);
            add_entries(entries, say_time(shared_string(t.c_str()), shared_string("en")));
        }
    // Every day of a leap year, said from a day of the next year (month,
    // day and year), and today and yesterday.
    constexpr uint64_t day_ms = 24 * 3600 * 1000ull;
    const uint64_t first_of_2024 = 1704067200000ull;
    const time_ms now(first_of_2024 + 400 * day_ms);
    for (uint64_t d = 0; d < 366; ++d)
        add_entries(entries, say_date(time_ms(first_of_2024 + d * day_ms + 3600000), now, shared_string("en"),
                                      shared_string()));
    add_entries(entries, say_date(now, now, shared_string("en"), shared_string()));
    add_entries(entries, say_date(time_ms(now.value - day_ms), now, shared_string("en"), shared_string()));
    add_entries(entries, say_characters(shared_string("0123456789#*+-."), shared_string()));
    for (int32_t digit = 0; digit <= 9; ++digit)
        add_entries(entries, press_prompt(digit));
    for (const char* key : {"#", "*"})
        add_entries(entries, press_key_prompt(shared_string(key), shared_string()));
    add_entries(entries, say_decimal(shared_string("12.5"), shared_string("en")));

    std::set<std::string> missing;
    for (const std::string& entry : entries) {
        const std::string file = shipped_file(entry);
        if (!file.empty() && !std::filesystem::exists(file))
            missing.insert(entry);
    }
    std::string listed;
    for (const std::string& m : missing)
        listed += m + " ";
    EXPECT_EQ(listed, "");
    // The ordinals of every day and the twelve months were among them.
    EXPECT_TRUE(entries.count("$a/bi_31th.wav") && entries.count("$a/bi_dec.wav"));
}

// mono, 8000 samples a second, 16-bit PCM, and more than a moment of
// sound: what the media engine plays without converting.
TEST(shipped_prompts, every_shipped_file_is_pcm_at_8000_hz)
{
    int files = 0;
    for (const char* folder : {"audio_en", "audio_moh"})
        for (const auto& file : std::filesystem::directory_iterator(shipped + "/" + folder)) {
            const std::string bytes = read(file.path().string());
            const shared_string content(bytes.data(), int(bytes.size()));
            EXPECT_TRUE(check_wav_header(content)) << file.path();
            shared_string data;
            int32_t format = 0;
            wav_parse(content, data, format);
            EXPECT_EQ(format, 1) << file.path();
            // a fifth of a second at the least (the shortest tick tone)
            EXPECT_GE(data.length(), 3200) << file.path();
            ++files;
        }
    EXPECT_GT(files, 400);
}

// The data root made from the shipped files is English for the prompts
// and the tones, with the optional prompts of the mailbox menus.
TEST(shipped_prompts, the_language_scan_finds_the_shipped_language)
{
    std::string name = "/tmp/shipped_prompts_XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const std::string dir = name;
    ASSERT_GT(install_shipped_audio(shipped, dir).copied, 400);

    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    global_settings.values[setting_languages_audio] = shared_string("xx");
    global_settings.values[setting_languages_tones] = shared_string("xx");
    scan_audio_languages();
    EXPECT_EQ(std::string(view_of(global_settings.values[setting_languages_audio])), "en");
    EXPECT_EQ(std::string(view_of(global_settings.values[setting_languages_tones])), "en");
    for (const char* prompt : {"$a/mb_to_move2.wav", "$a/mb_enter_choice2.wav", "$a/mb_to_mark_urgent.wav",
                               "$a/mb_to_mark_private.wav", "aa_sales"})
        EXPECT_TRUE(optional_prompt_available(shared_string(prompt), shared_string("en"))) << prompt;
    ASSERT_EQ(::chdir(previous), 0);
    reset_settings_to_defaults();
    std::filesystem::remove_all(dir);
}

} // namespace shipped_prompts_test_cpp
