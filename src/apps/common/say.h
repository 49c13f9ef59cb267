#pragma once
// Spoken numbers, digit strings, phone numbers, times of day, dates and key
// prompts as play lists: prompt entries joined by single blanks, never a
// leading or trailing blank, for a call port to play in order.
//
// The entries are building-block prompts of the caller's language folder
// ("$a/bi_7.wav", "$a/bi_oclock.wav", "$a/mb_and.wav"; "$a" is resolved
// when the list is played), or of an explicit folder ("audio_de/bi_7.wav")
// where a language code is given to say_characters and press_key_prompt;
// "space10" is a second of silence between a date and its time, and the
// bare entry "space" stands between the groups of a phone number.
//
//     say_number(24, "de")  // "$a/bi_4.wav $a/mb_and.wav $a/bi_20.wav"
//     say_time("13:45", "en") // "$a/bi_1.wav $a/bi_40.wav $a/bi_5.wav $a/bi_pm.wav"
//
// Only say_number (German "de": units before the tens, joined by "and") and
// say_time ("en", "au", "uk": the 12-hour form) change their rules by the
// language; codes are compared exactly.
//
// Pure functions of their arguments except say_phone_number (the domain's
// country and area codes) and say_date (the zone's local time). Nothing
// fails: texts without digits read as 0, numbers beyond 999999 (either
// sign) say nothing, characters without a prompt are skipped.
//
// Any thread; the callers run them in the control half.
#include <cstdint>

#include "core/shared_string.h"
#include "core/time_ms.h"

namespace pbx {

// -999999 .. 999999; the empty list beyond.
shared_string say_number(int32_t number, const shared_string& language);
// One prompt per digit and per "#", "*", "+", "-", "."; other characters
// say nothing. The empty language means the caller's folder "$a".
shared_string say_characters(const shared_string& text, const shared_string& language);
// The number in its global form, laid out as the domain's country writes
// it, said group by group with "space" between the groups and between the
// chunks of three or four characters inside a group.
shared_string say_phone_number(int32_t domain, const shared_string& number);
// Integer part, "dot" and fraction part ("2.5": two, dot, five; the
// fraction's leading zeros are not said).
shared_string say_decimal(const shared_string& amount, const shared_string& language);
// "$a/bi_press_<digit>.wav" for 0 .. 9; the empty text otherwise.
shared_string press_prompt(int32_t digit);
// The prompt that says press and the key ("#" pound, "*" star, any other
// text as it stands).
shared_string press_key_prompt(const shared_string& key, const shared_string& language);
// A time of day "hh:mm" (further ":" fields ignored).
shared_string say_time(const shared_string& time, const shared_string& language);
// say_time of the fourth blank-separated field of a numeric local date text
// ("2024 03 07 14:05:00 5").
shared_string say_time_field(const shared_string& local_date, const shared_string& language);
// The date of t as seen from now in the zone: today, yesterday, the month
// and day this year, or the month, day and year; then its time of day.
shared_string say_date(time_ms t, time_ms now, const shared_string& language, const shared_string& zone);

} // namespace pbx
