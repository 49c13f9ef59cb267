#include "db/prompt_languages.h"

#include <vector>

#include "core/files.h"
#include "core/string_lists.h"
#include "db/settings_catalogue.h"

namespace pbx {

string_set optional_prompt_files;

namespace {

// In the order in which they are looked for.
const char* const optional_prompt_names[] = {
    "aa_sales", "aa_support", "aa_accounting", "aa_investor", "aa_public", "aa_complain", "aa_marketing",
    "aa_procurement", "aa_repair", "aa_legal", "aa_reservations", "aa_laundry", "aa_housekeep", "aa_reception",
    "aa_roomservice", "aa_frontdesk", "aa_operator", "aa_customer", "aa_valet", "aa_fitness", "aa_healthclub",
    "aa_bar", "aa_medical", "aa_restaurant", "aa_airline", "aa_bus", "aa_shuttle", "aa_golf", "aa_tour",
    "aa_businesscenter", "aa_store", "aa_massage", "aa_luggage", "aa_concierge", "aa_bell_captain",
    "aa_voicemail", "aa_checkout", "aa_intcall", "aa_emergency", "aa_wakeup", "aa_toroom", "aa_other_inquiries",
    "aa_accounts_payable", "aa_accounts_receivables", "aa_bistro_division", "aa_branch_manager", "aa_equipment",
    "aa_food_service_manager", "aa_not_existing_customer", "aa_office_closed", "aa_place_order",
    "aa_please_note_options", "aa_receiving", "aa_receptionist", "aa_service_call", "aa_shipping",
    "aa_tech_support", "aa_warehouse", "aa_shipping_receiving", "aa_business_operation", "aa_business_dev",
    "aa_procurement2", "aa_std_practices", "aa_hr", "aa_president_office", "aa_national_account",
    "aa_ap_national_account", "aa_for_english", "aa_continue_english", "aa_for_french", "aa_setup_new_account",
    "aa_sales_division", "aa_retail_division", "aa_holiday", "aa_office_hours", "aa_welcome_1", "aa_welcome_2",
    "aa_welcome_3", "aa_welcome_4", "aa_welcome_5", "aa_coffee_operation", "aa_business_dev_national_account",
    "aa_talent_dev", "aa_hr_inquiries", "aa_national_account_billing", "aa_for_previous_menu",
    "aa_welcome_voicemail", "aa_national_procurement", "aa_more_info", "aa_other_sales_inquiries",
    "aa_payroll_benefit", "mb_to_move2", "mb_enter_choice2", "mb_saved2", "mb_to_mark_urgent",
    "mb_to_mark_private",
};

shared_string prompt_path(const shared_string& language, const shared_string& name)
{
    shared_string path("audio_");
    path.append(language);
    path.append('/');
    path.append(name);
    path.append(".wav");
    return path;
}

// A marker or prompt counts when it opens and is not empty; its content is
// not needed.
bool non_empty_file(const shared_string& path) { return file_size(path) > 0; }

void add_word(shared_string& list, const shared_string& word)
{
    if (!list.empty())
        list.append(' ');
    list.append(word);
}

} // namespace

void audio_prompt_file(const shared_string& name, const shared_string& language)
{
    shared_string path = prompt_path(language, name);
    if (non_empty_file(path))
        optional_prompt_files.insert(path);
}

void scan_optional_prompts(const shared_string& language)
{
    for (const char* name : optional_prompt_names)
        audio_prompt_file(shared_string(name), language);
}

void scan_audio_languages()
{
    std::vector<directory_entry> entries;
    list_directory(entries, shared_string("."));
    shared_string tones, audio;
    for (const directory_entry& e : entries) {
        if (!e.is_directory || e.name.length() < 6 || !e.name.left(6).equals("audio_") ||
            e.name.equals("audio_upload"))
            continue;
        shared_string language = e.name.substr_from(6);
        if (language.equals("moh"))
            continue;
        shared_string folder = e.name;
        folder.append('/');
        if (non_empty_file(shared_string::concat(folder, shared_string("ringback.wav"))))
            add_word(tones, language);
        if (non_empty_file(shared_string::concat(folder, shared_string("bi_1.wav")))) {
            add_word(audio, language);
            scan_optional_prompts(language);
        }
    }
    if (!tones.empty())
        global_settings.values[setting_languages_tones] = tones;
    if (!audio.empty())
        global_settings.values[setting_languages_audio] = audio;
}

bool optional_prompt_available(const shared_string& reference, const shared_string& language)
{
    shared_string name = reference.field(1, '/');
    name = name.empty() ? reference : name.field(0, '.');
    return optional_prompt_files.count(prompt_path(language, name)) != 0;
}

shared_string ctrl_codec_list()
{
    struct codec_name {
        const char* word;
        const char* result;
    };
    static const codec_name names[] = {
        {"ulaw", "0"}, {"alaw", "8"}, {"gsm", "3"},  {"g729", "18"},   {"g726", "2"},
        {"g722", "9"}, {"l16", "10"}, {"ilbc", "ilbc"}, {"opus", "opus"},
    };
    shared_string out;
    for (const shared_string& field : split(global_settings.values[setting_codec_preference], ' ')) {
        shared_string word = field.to_lower();
        if (word.empty())
            continue;
        if (word.is_number()) {
            add_word(out, word);
            continue;
        }
        for (const codec_name& n : names)
            if (word.equals(n.word)) {
                add_word(out, shared_string(n.result));
                break;
            }
    }
    return out;
}

} // namespace pbx
