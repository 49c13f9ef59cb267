// What callers hear on an exchange that a new user has just set up: the
// real telmond of this build starts on a data directory that holds only
// where it listens, and its first start puts the prompts, tones and music
// that ship with it into the data root. Everything else is made through the
// REST API as the administration pages make it: the domain "localhost",
// extensions 40 to 44 (41 with its mailbox ticked, the others without), an
// auto attendant, an agent group whose only agent is not there and a
// conference room. baresip phones call each other and record what they
// hear; sox decodes the recordings, and the tests look for the tones
// (ringback, the beep, the entry chime), for speech where a prompt plays
// and for music where a caller waits.
//
// audible_calls_without_prompts runs the no-mailbox and the voicemail call
// of audible_calls on an exchange whose prompt folders an administrator
// removed after the first start: every prompt is skipped with a log line
// naming it, and the calls still go on to their end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/exchange_calls.h"
#include "support/exchange_fixture.h"
#include "support/fresh_exchange.h"
#include "support/free_ports.h"
#include "support/run_peer.h"

namespace audible_calls_test_cpp {

namespace {

using exchange::read_file;
using rest_test::python_json;

const char* const attendant = "800";
const char* const agent_group = "820";  // its agent 44 never logs in
const char* const room = "830";

// The tone a caller speaks when it leaves a message, and the tone of a
// called phone.
constexpr int caller_hz = 700;
constexpr int callee_hz = 1200;

// What a phone heard: its recording as 16-bit samples at 8000 Hz (sox
// decodes it), and levels of stretches of it.
class heard {
public:
    explicit heard(const std::string& wav)
    {
        if (wav.empty())
            return;
        const peer::result r = peer::run("sox '" + wav + "' -t raw -r 8000 -c 1 -b 16 -e signed-integer -L - 2>/dev/null", "");
        samples_.resize(r.out.size() / 2);
        for (size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = int16_t(uint16_t(uint8_t(r.out[2 * i])) | uint16_t(uint8_t(r.out[2 * i + 1])) << 8);
    }

    double seconds() const { return double(samples_.size()) / rate; }

    // The RMS of the stretch (full scale 1).
    double loudness(double from, double to) const
    {
        const auto [a, b] = span(from, to);
        double sum = 0;
        for (size_t i = a; i < b; ++i)
            sum += double(samples_[i]) * samples_[i];
        return b > a ? std::sqrt(sum / double(b - a)) / 32768 : 0;
    }

    // The amplitude of the frequency in the stretch (full scale 1), by one
    // bin of the discrete Fourier transform (Goertzel).
    double tone(double hz, double from, double to) const
    {
        const auto [a, b] = span(from, to);
        if (b <= a)
            return 0;
        const double k = 2 * std::cos(2 * M_PI * hz / rate);
        double s1 = 0, s2 = 0;
        for (size_t i = a; i < b; ++i) {
            const double s0 = samples_[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        return 2 * std::sqrt(std::max(power, 0.0)) / double(b - a) / 32768;
    }

    // The start of the first stretch of window seconds, from `from` on in
    // steps of half a window, where the frequency reaches the amplitude;
    // -1 when none does.
    double first_tone(double hz, double amplitude, double from = 0, double window = 0.2) const
    {
        for (double at = from; at + window <= seconds(); at += window / 2)
            if (tone(hz, at, at + window) >= amplitude)
                return at;
        return -1;
    }

    // The same for the loudness: the first stretch at least that loud, and
    // the first one below it.
    double first_sound(double rms, double from = 0, double window = 0.25) const
    {
        for (double at = std::max(from, 0.0); at + window <= seconds(); at += window / 2)
            if (loudness(at, at + window) >= rms)
                return at;
        return -1;
    }
    double first_quiet(double rms, double from = 0, double window = 0.25) const
    {
        for (double at = std::max(from, 0.0); at + window <= seconds(); at += window / 2)
            if (loudness(at, at + window) < rms)
                return at;
        return -1;
    }

private:
    static constexpr double rate = 8000;

    std::pair<size_t, size_t> span(double from, double to) const
    {
        const size_t a = std::min(samples_.size(), size_t(std::max(0.0, from) * rate));
        const size_t b = std::min(samples_.size(), size_t(std::max(0.0, to) * rate));
        return {a, std::max(a, b)};
    }

    std::vector<int16_t> samples_;
};

// Speech: loud enough, and none of the test's tones, the beep or the
// ringback in it.
bool speech(const heard& h, double from, double to)
{
    for (const double hz : {double(caller_hz), double(callee_hz), 1000.0, 440.0, 480.0})
        if (h.tone(hz, from, to) >= 0.02)
            return false;
    return h.loudness(from, to) > 0.02;
}

class audible_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_up(false); }
    static void TearDownTestSuite()
    {
        if (pbx_)
            EXPECT_EQ(pbx_->stop(), 0) << "telmond did not end well:\n" << pbx_->output();
        pbx_.reset();
        api_.reset();
        if (!dir_.empty())
            peer::remove_dir(dir_);
        if (data_.media_begin > 0)
            net_test::release_udp_range(data_.media_begin, data_.media_end - data_.media_begin + 1);
        dir_.clear();
        data_ = exchange::data();
        setup_failure_.clear();
        web_passwords_.clear();
    }
    void SetUp() override { ASSERT_EQ(setup_failure_, "") << log(); }

    // The exchange of the suite, set up through REST; without_prompts: the
    // folders of the prompts and sounds are removed once it has started.
    static void set_up(bool without_prompts)
    {
        std::string name = "/tmp/audible_calls_XXXXXX";
        if (!mkdtemp(name.data())) {
            setup_failure_ = "no directory";
            return;
        }
        dir_ = name;
        // Every phone of the suite is challenged once from 127.0.0.1.
        data_ = fresh_exchange::make_data(dir_, {{"blacklist_attempts", "1000"}});
        if (data_.root.empty()) {
            setup_failure_ = "no data directory";
            return;
        }
        pbx_ = std::make_unique<exchange::running>(data_);
        if (!pbx_->wait_listening()) {
            setup_failure_ = "telmond did not listen:\n" + pbx_->output();
            return;
        }
        const std::string admin = rest_test::initial_admin(pbx_->output());
        if (admin.empty()) {
            setup_failure_ = "no initial administrator password:\n" + pbx_->output();
            return;
        }
        api_ = std::make_unique<fresh_exchange::rest>(data_.http, admin, dir_);
        setup_failure_ = made_through_rest();
        if (without_prompts && setup_failure_.empty()) {
            std::error_code ec;
            for (const char* folder : {"/audio_en", "/audio_moh"})
                std::filesystem::remove_all(data_.root + folder, ec);
            if (std::filesystem::exists(data_.root + "/audio_en") || std::filesystem::exists(data_.root + "/audio_moh"))
                setup_failure_ = "the prompt folders were not removed";
        }
    }

    // The domain, its accounts and settings as the pages make them; the
    // empty text when every answer was the expected one.
    static std::string made_through_rest()
    {
        std::string failures;
        const auto expect = [&failures](const std::string& got, const std::string& wanted, const std::string& what) {
            if (got != wanted)
                failures += what + ": " + got + "\n";
        };
        expect(api_->send("POST", "/rest/system/domains", "[\"localhost\"]"), "\"ok\"", "the domain");
        // The new-account form writes whether the mailbox is ticked; 41's
        // answers after four seconds of ringing.
        for (int n = 40; n <= 44; ++n) {
            const std::string number = std::to_string(n);
            data_.passwords[number] = exchange::random_password() + "-5Kq";
            web_passwords_[number] = exchange::random_password() + "-3Vw";
            expect(api_->send("POST", "/rest/domain/localhost/addacc",
                              "{\"type\":\"extensions\",\"account_ext\":\"" + number + "\",\"password\":\"" +
                                  data_.passwords[number] + "\",\"web_pass\":\"" + web_passwords_[number] + "\"}"),
                   "{}", "extension " + number);
            expect(api_->send("POST", "/rest/domain/localhost/user_settings/" + number,
                              n == 41 ? "{\"mb_enable\":\"true\",\"mb_timeout\":\"4\"}" : "{\"mb_enable\":\"false\"}"),
                   "{}", "the mailbox of " + number);
        }
        const std::pair<const char*, std::pair<const char*, const char*>> groups[] = {
            {attendant, {"attendants", "{}"}},
            {agent_group, {"acds", "{\"all_agents\":\"44\"}"}},
            {room, {"conferences", "{\"name\":\"Room\"}"}},
        };
        for (const auto& [number, kind] : groups) {
            expect(api_->send("POST", "/rest/domain/localhost/addacc",
                              "{\"type\":\"" + std::string(kind.first) + "\",\"account\":\"" + number + "\"}"),
                   "{}", std::string(kind.first) + " " + number);
            expect(api_->send("POST", "/rest/domain/localhost/user_settings/" + std::string(number), kind.second), "{}",
                   std::string("the settings of ") + number);
        }
        // An extension that nobody answers rings for eight seconds.
        expect(api_->send("POST", "/rest/system/config", "{\"max_ring_duration\":\"8\"}"), "{}", "the ring time");
        return failures;
    }

    static std::string log() { return read_file(data_.root + "/telmond.log"); }
    // Waits (at most 10 s) for the text in the exchange's log, which its
    // logging thread writes a little later.
    static bool logged(const std::string& text) { return peer::wait_for_text_in_file(data_.root + "/telmond.log", text, 10000); }

    // A phone of the number that answers as told and sends the WAV file
    // (silence when empty) for at most seconds.
    static std::unique_ptr<exchange_calls::phone> phone(const std::string& number, const std::string& source,
                                                        const std::string& answer, int seconds,
                                                        const std::vector<std::string>& modules = {})
    {
        exchange_calls::phone_options o = exchange_calls::options(number, source);
        o.answer_mode = answer;
        o.seconds = seconds;
        o.modules = modules;
        return std::make_unique<exchange_calls::phone>(dir_, data_, o);
    }
    // A tone file of the suite's folder (made once).
    static std::string tone_file(int hz, int seconds)
    {
        const std::string path = dir_ + "/tone-" + std::to_string(hz) + "-" + std::to_string(seconds) + ".wav";
        if (!std::filesystem::exists(path))
            exchange_calls::make_tone_wav(path, hz, seconds);
        return path;
    }
    // The REST answer of the number's own pages (its web session).
    static std::string user_get(const std::string& number, const std::string& path)
    {
        const std::string session = exchange::web_login(data_, number + "@localhost", web_passwords_[number]);
        return peer::run("exec curl -s --max-time 20 -b 'session=" + session + "' 'http://127.0.0.1:" +
                             std::to_string(data_.http) + path + "'",
                         "")
            .out;
    }

    // 40 calls 42, which has no mailbox and whose phone rings without
    // being answered: 40 hears ringback during the 183 (when the tones are
    // there) and, once the ring time is over, the exchange ends the call
    // with 480; the calls page lists it as not answered, 42's history as
    // missed.
    static void unanswered_without_mailbox(bool prompts)
    {
        const auto callee = phone("42", "", "manual", 60);
        const auto caller = phone("40", "", "auto", 60);
        ASSERT_TRUE(callee->wait_registered() && caller->wait_registered()) << callee->output() << caller->output();
        const auto dialled = std::chrono::steady_clock::now();
        caller->dial("42");
        ASSERT_TRUE(callee->wait_for("Incoming call from", 10000)) << callee->output();
        ASSERT_TRUE(caller->wait_for("session closed: 480 Temporarily Unavailable", 30000)) << caller->output();
        const double rang = std::chrono::duration<double>(std::chrono::steady_clock::now() - dialled).count();
        // The ring time and a few seconds, never an open call.
        EXPECT_LT(rang, 8 + 6) << caller->output();
        EXPECT_NE(caller->output().find("183 Session Progress"), std::string::npos) << caller->output();

        const heard h(caller->recording());
        if (prompts) {
            ASSERT_GT(h.seconds(), 2.0) << caller->output();
            EXPECT_GT(h.tone(440, 0.2, 1.8), 0.05) << caller->recording();
            EXPECT_GT(h.tone(480, 0.2, 1.8), 0.05) << caller->recording();
        } else {
            EXPECT_LT(h.loudness(0, h.seconds()), 0.005) << caller->recording();
            EXPECT_TRUE(logged("Media: Cannot play audio_en/ringback.wav (no such file), skipped")) << log();
        }

        // The calls page: the newest call is 40's to 42, not answered.
        const std::string cdrs = api_->get("/rest/domain/localhost/cdrs?page=1&size=25");
        EXPECT_EQ(python_json(cdrs, "c = max(d, key=lambda c: float(c[\"start\"]))\n"
                                    "print(\"sip:40@\" in c[\"from\"], \"sip:42@\" in c[\"to\"], repr(c[\"connect\"]), end=\"\")"),
                  "True True ''")
            << cdrs;
        // 42's history: the call from 40, missed.
        const std::string history = user_get("42", "/rest/user/self/history?page=1&size=25");
        EXPECT_EQ(python_json(history, "print([(c[\"from-number\"], c[\"call_type\"]) for c in d[\"data\"]], d[\"missed\"], end=\"\")"),
                  "[('40', 'm')] 1")
            << history;
    }

    // 40 calls 41, whose mailbox takes calls after four seconds of ringing;
    // the exchange offers 40, an extension of its own, a call-back first,
    // and key 2 leaves a message: 40 hears the greeting and the beep, and
    // its tone is stored as a message. 41's phone is told of it (the
    // message summary), 41's voicemail page lists it and plays it, and 41
    // dialling its own number reaches its mailbox, which speaks and plays
    // the message.
    static void voicemail(bool prompts)
    {
        const auto owner = phone("41", "", "manual", 90, {"mwi.so"});
        const auto caller = phone("40", tone_file(caller_hz, 60), "auto", 60);
        ASSERT_TRUE(owner->wait_registered() && caller->wait_registered()) << owner->output() << caller->output();
        caller->dial("41");
        ASSERT_TRUE(owner->wait_for("Incoming call from", 10000)) << owner->output();
        ASSERT_TRUE(caller->wait_for("Call established", 20000)) << caller->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        caller->keys("2");
        // The greeting and the beep take about nine seconds; then five
        // seconds of message.
        std::this_thread::sleep_for(std::chrono::seconds(14));
        caller->hang_up();
        ASSERT_TRUE(caller->wait_call_ended()) << caller->output();

        const heard h(caller->recording());
        ASSERT_GT(h.seconds(), 10.0) << caller->output();
        if (prompts) {
            // Ringback while it rang, then the call-back offer and the
            // greeting, and the beep after them.
            EXPECT_GT(h.tone(440, 0.2, 1.8), 0.05) << caller->recording();
            const double beep = h.first_tone(1000, 0.1, 4);
            ASSERT_GT(beep, 0) << caller->recording();
            const double spoken = h.first_sound(0.02, 4);
            ASSERT_GT(spoken, 0) << caller->recording();
            EXPECT_LT(spoken + 3, beep) << caller->recording();
            EXPECT_TRUE(speech(h, spoken, spoken + 2)) << caller->recording();
        } else {
            EXPECT_LT(h.loudness(0, h.seconds()), 0.005) << caller->recording();
            for (const char* name : {"audio_en/aa_no_answer.wav", "audio_en/mb_leave_msg_after_tone.wav",
                                     "audio_moh/mb_beep.wav"})
                EXPECT_TRUE(logged(std::string("Media: Cannot play ") + name + " (no such file), skipped"))
                    << name << "\n" << log();
        }

        // The message summary that the exchange sends 41's phone.
        EXPECT_TRUE(owner->wait_for("Voice-Message: 1/0", 15000)) << owner->output();

        // 41's voicemail page: one new message, whose WAV holds 40's tone.
        const std::string messages = user_get("41", "/rest/user/self/messages?page=1&size=10");
        ASSERT_EQ(python_json(messages, "print(len(d), [m[\"isnew\"] for m in d.values()], end=\"\")"), "1 ['true']")
            << messages;
        const std::string id = python_json(messages, "print(\" \".join(d.keys()), end=\"\")");
        const std::string session = exchange::web_login(data_, "41@localhost", web_passwords_["41"]);
        const std::string stored = dir_ + "/message-" + id + (prompts ? "" : "-silent") + ".wav";
        const peer::result fetched =
            peer::run("exec curl -s --max-time 20 -o '" + stored + "' -w '%{http_code}' -b 'session=" + session +
                          "' 'http://127.0.0.1:" + std::to_string(data_.http) + "/rest/user/self/message/" + id + "'",
                      "");
        EXPECT_EQ(fetched.out, "200");
        EXPECT_TRUE(exchange_calls::near(exchange_calls::dominant_frequency(stored), caller_hz)) << stored;

        // 41 dials its own number: its mailbox asks for a name first (none
        // is recorded), key 2 goes on without one, the mailbox tells of the
        // new message and plays it.
        owner->dial("41");
        ASSERT_TRUE(owner->wait_for("Call established", 10000)) << owner->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        owner->keys("2");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        owner->hang_up();
        ASSERT_TRUE(owner->wait_call_ended()) << owner->output();
        const heard menu(owner->recording());
        ASSERT_GT(menu.seconds(), 8.0) << owner->output();
        if (prompts) {
            const double asked = menu.first_sound(0.02);
            ASSERT_GE(asked, 0) << owner->recording();
            EXPECT_TRUE(speech(menu, asked, asked + 1.5)) << owner->recording();
        }
        EXPECT_GT(menu.first_tone(caller_hz, 0.1, 2.5, 0.5), 0) << owner->recording();
    }

    static inline std::string dir_, setup_failure_;
    static inline exchange::data data_;
    static inline std::unique_ptr<exchange::running> pbx_;
    static inline std::unique_ptr<fresh_exchange::rest> api_;
    static inline std::map<std::string, std::string> web_passwords_;
};

class audible_calls_without_prompts : public audible_calls {
protected:
    static void SetUpTestSuite() { set_up(true); }
};

} // namespace

// The first start made the data root's folders of the prompts and sounds
// from what ships with the program, every file alike, and the language
// scan found their language: the system settings offer English prompts and
// tones.
TEST_F(audible_calls, the_first_start_puts_the_prompts_into_the_data_root)
{
    for (const char* folder : {"audio_en", "audio_moh"}) {
        const std::string shipped = std::string(PBX_BINARY_DIR) + "/audio/" + folder;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(read_file(data_.root + "/" + folder + "/" + name), read_file(entry.path().string())) << name;
            ++files;
        }
        EXPECT_GT(files, folder == std::string("audio_en") ? 300 : 10) << folder;
    }
    const std::string config = api_->get("/rest/system/config");
    EXPECT_EQ(python_json(config, "print(d[\"languages_audio\"], d[\"languages_tones\"], end=\"\")"), "en en") << config;
}

TEST_F(audible_calls, an_unanswered_extension_without_mailbox_rings_back_and_then_ends_unavailable)
{
    unanswered_without_mailbox(true);
}

TEST_F(audible_calls, voicemail_greets_beeps_records_notifies_and_plays_back)
{
    voicemail(true);
}

// 40 calls the auto attendant: it welcomes 40 and asks for an extension
// (speech from the answer on); the keys 4, 3 and # put 40 through to 43,
// whose phone answers, and 40 hears 43's tone.
TEST_F(audible_calls, the_auto_attendant_speaks_and_puts_the_keys_through)
{
    const auto callee = phone("43", tone_file(callee_hz, 40), "auto", 40);
    const auto caller = phone("40", "", "auto", 40);
    ASSERT_TRUE(callee->wait_registered() && caller->wait_registered()) << callee->output() << caller->output();
    caller->dial(attendant);
    ASSERT_TRUE(caller->wait_for("Call established", 10000)) << caller->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    caller->keys("43#");
    ASSERT_TRUE(callee->wait_for("Call established", 15000)) << callee->output() << "\n" << log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    caller->hang_up();
    ASSERT_TRUE(caller->wait_call_ended()) << caller->output();

    const heard h(caller->recording());
    ASSERT_GT(h.seconds(), 6.0) << caller->output();
    // "Welcome.", a pause, "Please enter the extension number."
    const double welcome = h.first_sound(0.02);
    ASSERT_GE(welcome, 0) << caller->recording();
    EXPECT_TRUE(speech(h, welcome, welcome + 0.5)) << caller->recording();
    const double pause = h.first_quiet(0.005, welcome);
    ASSERT_GT(pause, welcome) << caller->recording();
    const double menu = h.first_sound(0.02, pause);
    ASSERT_GT(menu, pause + 0.3) << caller->recording();
    EXPECT_TRUE(speech(h, menu, menu + 1.5)) << caller->recording();
    EXPECT_GT(h.first_tone(callee_hz, 0.1, menu), 0) << caller->recording();
}

// Music where a caller waits: 43 answers 40 and puts the call on hold, and
// 40 hears the music on hold where it heard silence; in the agent group,
// whose agent is not there, 40 waits in the queue with music.
TEST_F(audible_calls, music_plays_on_hold_and_in_the_agent_group_queue)
{
    {
        const auto callee = phone("43", "", "auto", 40);
        const auto caller = phone("40", "", "auto", 40);
        ASSERT_TRUE(callee->wait_registered() && caller->wait_registered()) << callee->output() << caller->output();
        caller->dial("43");
        ASSERT_TRUE(caller->wait_for("Call established", 10000)) << caller->output();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        callee->hold();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        caller->hang_up();
        ASSERT_TRUE(caller->wait_call_ended()) << caller->output();
        const heard h(caller->recording());
        ASSERT_GT(h.seconds(), 5.0) << caller->output();
        const double music = h.first_sound(0.02, 0.5);
        EXPECT_GT(music, 1.0) << caller->recording();
        EXPECT_GT(h.loudness(music, music + 2), 0.02) << caller->recording();
        // Music, not the ringback tone (whose 480 Hz no note of the music
        // has).
        EXPECT_LT(h.tone(480, music, music + 2), 0.01) << caller->recording();
    }
    {
        const auto caller = phone("40", "", "auto", 40);
        ASSERT_TRUE(caller->wait_registered()) << caller->output();
        caller->dial(agent_group);
        ASSERT_TRUE(caller->wait_for("Call established", 10000)) << caller->output();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        caller->hang_up();
        ASSERT_TRUE(caller->wait_call_ended()) << caller->output();
        const heard h(caller->recording());
        ASSERT_GT(h.seconds(), 5.0) << caller->output();
        EXPECT_GT(h.loudness(1, 5), 0.02) << caller->recording();
    }
}

// 40 enters the conference room and is welcomed; when 43 enters, 40
// hears the chime of the entry (E, then C).
TEST_F(audible_calls, a_conference_chimes_when_a_caller_enters)
{
    const auto first = phone("40", "", "auto", 40);
    const auto second = phone("43", "", "auto", 40);
    ASSERT_TRUE(first->wait_registered() && second->wait_registered()) << first->output() << second->output();
    first->dial(room);
    ASSERT_TRUE(first->wait_for("Call established", 10000)) << first->output();
    const auto entered = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(9));
    const double joined = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
    second->dial(room);
    ASSERT_TRUE(second->wait_for("Call established", 10000)) << second->output();
    std::this_thread::sleep_for(std::chrono::seconds(9));
    second->hang_up();
    first->hang_up();
    ASSERT_TRUE(first->wait_call_ended()) << first->output();

    const heard h(first->recording());
    ASSERT_GT(h.seconds(), 15.0) << first->output();
    const double welcome = h.first_sound(0.02);
    ASSERT_GE(welcome, 0) << first->recording();
    EXPECT_TRUE(speech(h, welcome, welcome + 1.2)) << first->recording();
    const double chime = h.first_tone(659.26, 0.05, joined);
    ASSERT_GT(chime, 0) << first->recording();
    EXPECT_GT(h.first_tone(523.25, 0.05, chime), chime) << first->recording();
}

TEST_F(audible_calls_without_prompts, an_unanswered_extension_without_mailbox_still_ends_unavailable)
{
    unanswered_without_mailbox(false);
}

TEST_F(audible_calls_without_prompts, voicemail_still_records_notifies_and_plays_back)
{
    voicemail(false);
}

} // namespace audible_calls_test_cpp
