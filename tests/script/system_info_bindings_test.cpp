// System information, files and settings of system: files confined to
// the root, audio prompt files, settings, dates and zones, the 24-hour
// counters and the version.
#include "script/bindings/system_info_bindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "call/neighbours.h"
#include "core/files.h"
#include "core/settings_reader.h"
#include "core/usage.h"
#include "db/neighbours.h"
#include "db/settings_catalogue.h"
#include "db/settings_store.h"
#include "links/neighbours.h"
#include "net/ip_utils.h"
#include "script/graphics/gray_image.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/neighbours.h"
#include "web/web_session.h"

namespace system_info_bindings_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so no byte is changed on the way. A file that cannot be opened gives an
// empty string and no error, so compare with the expected text and don't take a result as proof
// that the file is there.
std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using system_info_bindings = script_fixture;

// The test names the same files through std::filesystem and through the script, so relative paths
// on both sides start at the working directory, which serves as the root here.
TEST_F(system_info_bindings, files_stay_inside_the_root)
{
    test_support::log_capture log(log_category_script, 9);
    log.also(log_category_general, 9);
    // The process id keeps this folder apart from that of another test process running at the same
    // time.
    const fs::path outside = fs::temp_directory_path() / ("jsys_outside_" + std::to_string(getpid()));
    fs::create_directories(outside);
    // By its text escape/x.txt lies inside the root; only following the link shows that it leads
    // out. The second link, inner/link.txt, does the same for the last part of a name within a
    // real folder.
    fs::create_directory_symlink(outside, "escape");
    fs::create_directories("inner");
    std::ofstream((outside / "secret.txt").string()) << "outside";
    fs::create_symlink(outside / "secret.txt", "inner/link.txt");

    EXPECT_EQ(eval("system.writeFile('inner/a.txt', 'one'); system.readFile('inner/a.txt')"), "one");
    // Two things at once: writeFile creates the missing folders new and new/dir, and the zero byte
    // in the middle neither ends the write nor the read, hence a length of 3.
    EXPECT_EQ(eval("system.writeFile('new/dir/b.bin', new Uint8Array([65, 0, 66])); system.readFile('new/dir/b.bin').length"),
              "3");
    // One name for each way out: absolute, climbing at the start, climbing after a real folder,
    // the parent itself, a linked folder, a path that does not exist below that link, a linked
    // file, and a zero character. The last is spelled as a JavaScript escape, so the script engine
    // and not the C++ literal makes the zero.
    const char* refused[] = {"/etc/hostname", "../x.txt", "inner/../../x.txt", "..", "escape/x.txt",
                             "escape/deeper/x.txt", "inner/link.txt", "a\\u0000b"};
    for (const char* name : refused) {
        clear_log();
        eval(std::string("system.writeFile('") + name + "', 'bad')");
        EXPECT_EQ(eval(std::string("system.readFile('") + name + "')"), "") << name;
        // The log holds the real zero character, not the six characters of the escape. The length
        // 3 has to be passed, because a std::string built from the bare literal would end at the
        // zero and hold just "a".
        std::string shown = name;
        if (shown == "a\\u0000b")
            shown = std::string("a\0b", 3);
        EXPECT_TRUE(log.has("2 Refused file name " + shown, log_category_script)) << name << log.all();
    }
    // Unchanged text proves that none of the writes went through inner/link.txt or the linked
    // folder. With the known file removed, the folder must be empty, which rules out a new x.txt
    // or deeper folder as well.
    EXPECT_EQ(file_text((outside / "secret.txt").string()), "outside");
    fs::remove(outside / "secret.txt");
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(outside);

    clear_log();
    // Inside the root a missing file also reads as empty text, but it is logged at level 6 in the
    // general category, not as a refusal at level 2 in the script category. That is why the
    // capture listens to both.
    EXPECT_EQ(eval("system.readFile('inner/missing.txt')"), "");
    EXPECT_TRUE(log.has("6 Could not read file inner/missing.txt (error code ERROR_FILE_NOT_FOUND)", log_category_general))
        << log.all();
    // Content that is a number raises before anything is created, so no empty n.txt is left
    // behind.
    EXPECT_EQ(eval("try { system.writeFile('inner/n.txt', 5); 'written' } catch (e) { e.name }"), "TypeError");
    EXPECT_FALSE(fs::exists("inner/n.txt"));

    // deleteFile removes files, never folders.
    eval("system.deleteFile('inner/a.txt'); system.deleteFile('new/dir')");
    EXPECT_FALSE(fs::exists("inner/a.txt"));
    EXPECT_TRUE(fs::is_directory("new/dir"));
}

TEST_F(system_info_bindings, audio_files_are_one_folder_deep_and_rescan_on_the_marker_files)
{
    // The file in sub really exists, so the false for audio_en/sub/x.wav below comes from its
    // depth and not from a missing file. Likewise sounds_x.wav exists at the root, and the name
    // sounds/x.wav does not reach it.
    fs::create_directories("audio_en/sub");
    std::ofstream("audio_en/ringback.wav") << "RIFF";
    std::ofstream("audio_en/sub/x.wav") << "RIFF";
    std::ofstream("sounds_x.wav") << "RIFF";
    struct case_ {
        const char* name;
        const char* has;
    } cases[] = {
        {"audio_en/ringback.wav", "true"}, {"audio_en/missing.wav", "false"}, {"sounds/x.wav", "false"},
        {"audio_en/sub/x.wav", "false"},   {"audio_en", "false"},             {"audio_en/sub", "false"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(eval(std::string("system.hasAudioFile('") + c.name + "')"), c.has) << c.name;

    // A known starting value. audio_yy gets its bi_1.wav straight from the test, so the setting
    // stays "en" until a script call causes a rescan.
    ctrl_write_setting(setting_languages_audio, shared_string("en"));
    fs::create_directories("audio_yy");
    std::ofstream("audio_yy/bi_1.wav") << "RIFF";
    eval("system.addAudioFile('audio_yy/hello.wav', 'RIFF hello')");
    EXPECT_EQ(file_text("audio_yy/hello.wav"), "RIFF hello");
    // Adding hello.wav is no reason to rescan, even though its folder already holds a bi_1.wav.
    EXPECT_EQ(str(ctrl_read_registry(setting_languages_audio)), "en");
    eval("system.addAudioFile('audio_zz/bi_1.wav', 'RIFF')");
    EXPECT_EQ(file_text("audio_zz/bi_1.wav"), "RIFF");
    // Adding audio_zz/bi_1.wav found yy too, a folder no script call had announced. So the folders
    // are scanned anew, and it is not just the language of the added file that gets appended.
    EXPECT_NE(str(ctrl_read_registry(setting_languages_audio)).find("yy"), std::string::npos);
    EXPECT_NE(str(ctrl_read_registry(setting_languages_audio)).find("zz"), std::string::npos);
    // Names that are no prompt file are not written.
    eval("system.addAudioFile('other/bi_1.wav', 'x'); system.addAudioFile('audio_zz/a/b.wav', 'x')");
    EXPECT_FALSE(fs::exists("other/bi_1.wav"));
    EXPECT_FALSE(fs::exists("audio_zz/a/b.wav"));
}

TEST_F(system_info_bindings, settings_read_write_and_throw_for_unknown_names)
{
    // The three spellings of the name in this test reach the same setting, so letter case does not
    // matter.
    EXPECT_EQ(eval("system.setting('SESSION_TIMEOUT')"), str(ctrl_read_registry(setting_session_timeout)));
    // With a second argument the call writes and returns undefined, not the old or new value.
    EXPECT_EQ(eval("typeof system.setting('session_timeout', '1800')"), "undefined");
    EXPECT_EQ(str(ctrl_read_registry(setting_session_timeout)), "1800");
    EXPECT_EQ(eval("system.setting('Session_Timeout')"), "1800");
    // What is thrown for an unknown name is no Error object but the last argument itself: the
    // value 5 when writing, the name when reading. Only a call without arguments raises a
    // TypeError.
    EXPECT_EQ(eval("try { system.setting('no_such_setting', 5); 'none' } catch (e) { typeof e + ':' + e }"),
              "number:5");
    EXPECT_EQ(eval("try { system.setting('no_such_setting'); 'none' } catch (e) { e }"), "no_such_setting");
    EXPECT_EQ(eval("try { system.setting(); 'none' } catch (e) { e.name }"), "TypeError");
}

TEST_F(system_info_bindings, dates_and_zones)
{
    // The epoch was a Thursday, so wday 4 means that Sunday counts as 0. The month starts at 1,
    // the week at 0.
    EXPECT_EQ(eval("JSON.stringify(system.date('', 0))"),
              "{\"year\":1970,\"month\":1,\"day\":1,\"hours\":0,\"minutes\":0,\"seconds\":0,\"wday\":4,\"week\":0,"
              "\"milliseconds\":0}");
    // A negative count is a time after 2038.
    EXPECT_EQ(eval("system.date('', -1).year"), "2106");
    // Without a count the current time is used, so only bounds can be checked.
    EXPECT_EQ(eval("var d = system.date(''); d.year >= 2024 && d.milliseconds < 1000"), "true");

    // Zones come from the provisioning tables through the seams.
    test_support::seam_override local(web_neighbours.get_localtime3,
                                      [](uint32_t seconds, const char* zone, plat::broken_time& t) {
                                          // The sum is widened to 64 bits before it is multiplied,
                                          // as present-day seconds times 1000 do not fit into 32
                                          // bits.
                                          plat::utc_time(uint64_t(seconds + (std::string(zone) == "Plus1" ? 3600 : 0)) * 1000, t);
                                          return true;
                                      });
    // Saturday 3 January 1970, 23:30 UTC: Sunday already one hour east.
    EXPECT_EQ(eval("var p = system.date('Plus1', 3 * 86400 - 1800); p.hours + ':' + p.wday + ':' + p.week"), "0:0:1");
    EXPECT_EQ(eval("var u = system.date('', 3 * 86400 - 1800); u.hours + ':' + u.wday + ':' + u.week"), "23:6:0");

    ctrl_write_setting(242, shared_string("Default/Zone"));
    test_support::seam_override domain_zone(db_neighbours.get_domain_timezone, [](int32_t domain) {
        return shared_string(domain == 1 ? "Domain/One" : "Default/Zone");
    });
    // The made-up zone name carries both ids, so the result shows which domain and account the
    // binding passed on.
    test_support::seam_override account_zone(call_neighbours.get_account_timezone_in_domain,
                                             [](int32_t domain, int32_t account) {
                                                 return shared_string(("Account/" + std::to_string(domain) + "/" +
                                                                       std::to_string(account)).c_str());
                                             });
    const int32_t d = add_domain("zone.example");
    const int32_t other = add_domain("other.example");
    const int32_t a = add_account(d, "extensions", "50");
    const int32_t stranger = add_account(other, "extensions", "51");
    // The domain seam answers Domain/One for id 1 alone, so the checks below hold only if the
    // first domain got that id.
    ASSERT_EQ(d, 1);
    const std::string ds = std::to_string(d), as = std::to_string(a);
    EXPECT_EQ(eval("system.timeZone()"), "Default/Zone");
    EXPECT_EQ(eval("system.timeZone('zone.example')"), "Domain/One");
    EXPECT_EQ(eval("system.timeZone(" + ds + ", " + as + ")"), "Account/" + ds + "/" + as);
    EXPECT_EQ(eval("system.timeZone('zone.example', '50')"), "Account/" + ds + "/" + as);
    // An account that is not in the domain leads to the default zone, not to the zone of the
    // domain: domain 1 alone would give Domain/One. An unknown name is treated the same way.
    EXPECT_EQ(eval("system.timeZone(" + ds + ", " + std::to_string(stranger) + ")"), "Default/Zone");
    EXPECT_EQ(eval("system.timeZone(" + ds + ", 'nobody')"), "Default/Zone");
}

TEST_F(system_info_bindings, counters_accounts_addresses_and_version)
{
    // The value is recorded for the present moment, and the newest of the 240 values is the last
    // one, so it shows up at index 239 as well as in max.
    global_usage_by_name("calls_global").set_max(7, ticks_now());
    EXPECT_EQ(eval("var r = system.resource('global', 'calls_global'); r.data.length + ':' + r.max + ':' + r.data[239]"),
              "240:7:7");
    // A call that lacks the scope still gets a complete object with 240 zeros, so scripts can draw
    // it without a check.
    EXPECT_EQ(eval("var z = system.resource('calls_global'); z.data.length + ':' + z.max + ':' +"
                   " z.data.every(function(v) { return v === 0; })"),
              "240:0:true");
    const int32_t d = add_domain("count.example");
    domain_usage_entry(d, "calls").set_max(3, ticks_now());
    EXPECT_EQ(eval("system.resource('domain', 'count.example', 'calls').max"), "3");
    EXPECT_EQ(eval("system.resource('domain', 'count.example', 'nothing').max"), "0");
    // The seam gets the real PNG writer, because mos returns an image as bytes and not an object
    // with data and max. Bytes 1 to 3 of a PNG file spell its name.
    test_support::seam_override png(links_neighbours.write_gray_png, gray_image::write_png);
    EXPECT_EQ(eval("var p = system.resource('global', 'mos'); (p instanceof Uint8Array) + ':' +"
                   " String.fromCharCode(p[1], p[2], p[3])"),
              "true:PNG");

    const int32_t a = add_account(d, "extensions", "60");
    EXPECT_EQ(eval("system.findUser(" + std::to_string(d) + ", '60')"), std::to_string(a));
    // Text is looked up as a domain name, even when it consists of digits, so the id in quotes
    // finds nothing. A missing user name gives 0 too.
    EXPECT_EQ(eval("system.findUser('" + std::to_string(d) + "', '60')"), "0");
    EXPECT_EQ(eval("system.findUser(" + std::to_string(d) + ")"), "0");

    // Static, because the lambda below captures nothing and can still reach variables of static
    // storage. The start value -1 tells a call that never happened from one for domain 0.
    static std::string peer_seen;
    static int32_t domain_seen = -1;
    test_support::seam_override address(call_control.get_pbx_address, [](int32_t domain, const shared_string& peer) {
        domain_seen = domain;
        peer_seen = str(peer);
        return shared_string("pbx.count.example");
    });
    EXPECT_EQ(eval("system.pbxAddress({domain: 'count.example'})"), "pbx.count.example");
    EXPECT_EQ(domain_seen, d);
    // The options name no peer, yet the callback gets a value of four raw bytes and not an empty
    // string.
    EXPECT_EQ(peer_seen, std::string("\x08\x08\x08\x08", 4));
    EXPECT_EQ(eval("try { system.pbxAddress(5) } catch (e) { e.name }"), "TypeError");

    EXPECT_EQ(eval("system.macInfo()"), str(utils::get_mac_info()));
    // The pattern is the layout of the __DATE__ macro, where a day below ten is padded with a
    // space. The expected platform name ties this check to Linux.
    EXPECT_EQ(eval("var v = system.version(); v.version + ':' + v.arch + ':' + /^[A-Z][a-z]{2} [ 0-9]\\d \\d{4}$/.test(v.build)"),
              "66.0:Linux:true");
}

} // namespace

} // namespace system_info_bindings_test_cpp
