/*
 * Checks how installed prompt languages are found and how the codec preference is turned into a
 * list. The scan tests lay out audio_ folders under relative paths, call scan_audio_languages and
 * read the language settings or ask optional_prompt_available. Files must be written before the
 * scan, because the answers come from what it recorded. The codec test needs no files: it sets the
 * preference and reads ctrl_codec_list.
 */
#include "db/prompt_languages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "data_root.h"

namespace prompt_languages_test_cpp {

using namespace pbx;
using db_test::write_file;

namespace {

class prompt_languages : public db_test::data_root {};

TEST_F(prompt_languages, scan_counts_folders_with_non_empty_markers)
{
    // The two markers count separately: ringback.wav puts a language in the tones setting,
    // bi_1.wav in the audio setting, so "de" with bi_1.wav alone appears in the second only.
    write_file("audio_en/ringback.wav", "RIFF");
    write_file("audio_en/bi_1.wav", "RIFF");
    write_file("audio_de/bi_1.wav", "RIFF");
    write_file("audio_fr/ringback.wav", "");
    write_file("audio_fr/bi_1.wav", "");
    // Full markers do not make "moh" or "upload" a language.
    write_file("audio_moh/ringback.wav", "RIFF");
    write_file("audio_moh/bi_1.wav", "RIFF");
    write_file("audio_upload/ringback.wav", "RIFF");
    write_file("audio_upload/bi_1.wav", "RIFF");
    // A plain file with a fitting name and a folder with a capital "A" must both be passed over.
    write_file("audio_x", "RIFF");
    write_file("Audio_it/bi_1.wav", "RIFF");
    scan_audio_languages();
    EXPECT_EQ(value(setting_languages_tones), "en");
    // Folders in name order.
    EXPECT_EQ(value(setting_languages_audio), "de en");
}

TEST_F(prompt_languages, scan_without_markers_keeps_the_settings)
{
    // A value no scan would produce here, so finding it afterwards shows that the setting was not
    // overwritten with an empty list.
    global_settings.values[setting_languages_tones] = "xx";
    write_file("audio_en/ringback.wav", "");
    std::filesystem::create_directory("audio_de");
    scan_audio_languages();
    EXPECT_EQ(value(setting_languages_tones), "xx");
    EXPECT_EQ(value(setting_languages_audio), "en");
}

TEST_F(prompt_languages, optional_prompt_found_only_when_non_empty)
{
    const shared_string ref("$a/mb_to_move2.wav");
    write_file("audio_en/bi_1.wav", "RIFF");
    write_file("audio_en/mb_to_move2.wav", "RIFF");
    write_file("audio_de/bi_1.wav", "RIFF");
    write_file("audio_de/mb_to_move2.wav", "");
    write_file("audio_es/mb_to_move2.wav", "RIFF"); // no bi_1.wav: not scanned
    // The files are already there, but nothing is found until a scan has run.
    EXPECT_FALSE(optional_prompt_available(ref, shared_string("en")));
    scan_audio_languages();
    EXPECT_TRUE(optional_prompt_available(ref, shared_string("en")));
    EXPECT_TRUE(optional_prompt_available(shared_string("mb_to_move2"), shared_string("en")));
    EXPECT_FALSE(optional_prompt_available(ref, shared_string("de")));
    EXPECT_FALSE(optional_prompt_available(ref, shared_string("es")));
    EXPECT_FALSE(optional_prompt_available(shared_string("$a/mb_saved2.wav"), shared_string("en")));
    // Deleted later: still listed.
    std::filesystem::remove("audio_en/mb_to_move2.wav");
    // Even a second scan does not take back a prompt found by an earlier one.
    scan_audio_languages();
    EXPECT_TRUE(optional_prompt_available(ref, shared_string("en")));
}

TEST_F(prompt_languages, codec_list)
{
    struct case_ {
        const char* preference;
        const char* list;
    };
    // Names match in any letter case and become payload numbers, except opus and ilbc, which stay
    // names. Unknown words are dropped, numbers pass through and repeats stay: "PCMU opus ulaw
    // G722 0" loses PCMU and gives "opus 0 9 0".
    const case_ cases[] = {
        {"opus 0 8 9 18", "opus 0 8 9 18"},
        {"", ""},
        {"PCMU opus ulaw G722 0", "opus 0 9 0"},
        {"G729  ULAW", "18 0"},
        {"alaw gsm g726 l16 iLBC speex", "8 3 2 10 ilbc"},
        {" -5 101 ", "-5 101"},
        {"g729a 1x", ""},
    };
    for (const case_& c : cases) {
        global_settings.values[setting_codec_preference] = c.preference;
        EXPECT_EQ(text_of(ctrl_codec_list()), c.list) << c.preference;
    }
}

} // namespace

} // namespace prompt_languages_test_cpp
