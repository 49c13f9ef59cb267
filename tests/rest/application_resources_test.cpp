// The settings of attendants and IVR nodes, the conference list, the page
// playback, the music-on-hold sources and the stored images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/neighbours.h"
#include "db/settings_catalogue.h"
#include "records_fixture.h"
#include "rest/records/image_resource.h"
#include "web/connection_table.h"
#include "web/web_pages.h"

namespace application_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// One line of text for each page request, written by the hoot_request hook below.
std::vector<std::string> played;

// Sets up one account of each kind under test and replaces the two call functions that page
// playback needs. One hook creates the message row and the other notes the page request, so the
// test can check rows, file and order without a real call.
class application_resources : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        played.clear();
        attendant = add_typed(domain, "attendants", tables::attendants, "700", {{"timeout", "10"}});
        ivr = add_typed(domain, "ivrnodes", tables::ivrnodes, "710");
        page = add_typed(domain, "hoots", tables::hoots, "720");
        room = add_typed(domain, "conferences", tables::conferences, "730");
        // Creates the message row the way playback expects it: owned by the account, marked new,
        // with a file name made from the row id. Playback then writes the audio to that name.
        call_control.message_create = [](int32_t, int32_t account, const shared_string& type,
                                         const shared_string& extension) {
            const int32_t row = tables::messages.create(false);
            tables::messages.set(row, "user", shared_string(account), false, false);
            tables::messages.set(row, "type", type, false, false);
            tables::messages.set(row, "new", "true", false, false);
            tables::messages.set(row, "filename",
                                 text("recordings/msg" + std::to_string(row) + "." + str(extension)), true, false);
            return row;
        };
        // Notes how many files have been flushed at the moment of paging. This is what makes the
        // order of flush and page visible to the test.
        call_neighbours.hoot_request = [](int32_t account, int32_t, const shared_string& name,
                                          const shared_string& file, int32_t flags) {
            played.push_back(std::to_string(account) + " " + str(name) + " " + str(file) + " " +
                             std::to_string(flags) + " flushed=" + std::to_string(flushed().size()));
            return true;
        };
    }

    // These are account ids. The settings are in a separate table per kind, and row_of leads from
    // the account to its row there.
    int32_t attendant = 0, ivr = 0, page = 0, room = 0;
    // As members, these two are built before SetUp and destroyed after TearDown, so they span the
    // whole time in which the hooks are replaced.
    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<call_object_services> saved_calls_{call_neighbours};
};

TEST_F(application_resources, settings_list_every_column_and_take_strings)
{
    const answer got = call(domain_admin(), "GET", "/rest/attendant/700@pbx.test/settings");
    EXPECT_EQ(got.status, 200);
    // Every column and "primary", in byte-wise order, all strings.
    std::vector<std::string> names;
    // The names come from the table itself, so a column added later is expected in the answer
    // without a change here.
    for (const auto& [name, index] : tables::attendants.columns())
        names.push_back(str(name));
    names.push_back("primary");
    std::sort(names.begin(), names.end());
    // Position 1 is just after the opening brace.
    size_t at = 1;
    for (const std::string& name : names) {
        const std::string key = "\"" + name + "\":\"";
        EXPECT_EQ(got.body.compare(at, key.size(), key), 0) << name << " at " << got.body.substr(at, 40);
        // Looks for the closing quote, comma and opening quote between two members, then steps 2
        // on to the next key. In "a":"x","b":"y" it finds the quote after x and lands on the one
        // before b. After the last member the position becomes the end of the body, where a
        // further expected key would fail to match.
        at = got.body.find("\",\"", at);
        at = at == std::string::npos ? got.body.size() : at + 2;
    }
    EXPECT_NE(got.body.find("\"primary\":\"700\""), std::string::npos);
    EXPECT_NE(got.body.find("\"timeout\":\"10\""), std::string::npos);

    const std::string path = "/rest/attendant/700@pbx.test/settings";
    // Only the timeout is stored. The unknown name is skipped, and so is the operator, a real
    // column given a number instead of a string. The answer is an empty object either way.
    EXPECT_EQ(call(domain_admin(), "POST", path, "{\"timeout\":\"20\",\"bogus\":\"x\",\"operator\":123}").body, "{}");
    EXPECT_EQ(str(tables::attendants.get(row_of(attendant), "timeout")), "20");
    EXPECT_EQ(str(tables::attendants.get(row_of(attendant), "operator")), "");
    EXPECT_FALSE(tables::attendants.has_column("bogus"));

    // An array and a string are valid JSON too, but only an object counts as settings.
    for (const char* body : {"[1,2]", "not json", "\"text\""}) {
        SCOPED_TRACE(body);
        env->log->clear();
        EXPECT_EQ(call(domain_admin(), "PUT", path, body).status, 404);
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for attendant settings")) << env->log->all();
    }
    EXPECT_EQ(str(tables::attendants.get(row_of(attendant), "timeout")), "20");
    // The method is refused with 404 for the domain's own administrator, whereas another domain's
    // administrator gets 403.
    EXPECT_EQ(call(domain_admin(), "DELETE", path).status, 404);
    EXPECT_EQ(call(other_admin(), "GET", path).status, 403);

    const std::string ivr_path = "/rest/ivrnode/710@pbx.test/settings";
    // IVR nodes follow the same rules but have their own table and their own log line.
    EXPECT_EQ(call(domain_admin(), "POST", ivr_path, "{\"wavfile\":\"recordings/x.wav\"}").body, "{}");
    EXPECT_EQ(str(tables::ivrnodes.get(row_of(ivr), "wavfile")), "recordings/x.wav");
    env->log->clear();
    EXPECT_EQ(call(domain_admin(), "POST", ivr_path, "[]").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for IVR node settings")) << env->log->all();
}

// The schedule row holds text only, and the list turns some of it into other values: the
// moderator's account id into the alias "40", and start and end into numbers. "soon" is no number
// and reads as 0, while record stays the string "true".
TEST_F(application_resources, conference_list_reads_numbers_and_the_moderators_alias)
{
    const std::string path = "/rest/conference/730@pbx.test/list";
    EXPECT_EQ(call(domain_admin(), "GET", path).body, "[]");
    const int32_t s = tables::schedules.create(false);
    tables::schedules.set(s, "id", shared_string(room), false, false);
    tables::schedules.set(s, "name", "Weekly", false, false);
    tables::schedules.set(s, "moderator", shared_string(alice), false, false);
    tables::schedules.set(s, "start", "soon", false, false);
    tables::schedules.set(s, "end", "1700000000", false, false);
    tables::schedules.set(s, "status", "planned", false, false);
    tables::schedules.set(s, "record", "true", true, false);
    EXPECT_EQ(call(domain_admin(), "GET", path).body,
              "[{\"name\":\"Weekly\",\"mod\":\"40\",\"start\":0,\"end\":1700000000,\"status\":\"planned\","
              "\"rec\":\"true\"}]");
    EXPECT_EQ(call(domain_admin(), "POST", path).status, 404);
}

// Refused uploads come first and must leave neither a message row nor a page request. Then one
// good upload is followed through the row, the file, the page request and the list.
TEST_F(application_resources, page_playback_queues_writes_flushes_then_pages)
{
    const std::string path = "/rest/page/720@pbx.test/playback";
    const std::string tone = wav_of(1, 800);
    // The same audio is accepted by POST below, so it is the method that is refused here.
    EXPECT_EQ(call(domain_admin(), "PUT", path, tone).status, 404);
    EXPECT_EQ(call(domain_admin(), "POST", path, "no wave").status, 404);
    EXPECT_EQ(call(domain_admin(), "POST", path, wav_16k_stereo(800)).status, 404);
    EXPECT_EQ(tables::messages.count("user", shared_string(page)), 0);
    EXPECT_TRUE(played.empty());

    EXPECT_EQ(call(domain_admin(), "POST", path, tone).body, "true");
    const resultset rows = tables::messages.list("user", shared_string(page));
    const int32_t m = *rows.begin();
    const std::string file = "recordings/msg" + std::to_string(m) + ".wav";
    EXPECT_EQ(read_data_file(file), tone);
    // "flushed=1" shows that the file had been flushed before the page request was made.
    EXPECT_EQ(played, std::vector<std::string>{std::to_string(page) + " 720 " + file + " 0 flushed=1"});
    const std::string call_id = str(tables::messages.get(m, "callid"));
    // Eight characters and then "@pbx", twelve in all.
    EXPECT_EQ(call_id.size(), 12u);
    EXPECT_EQ(call_id.substr(8), "@pbx");

    const answer list = call(domain_admin(), "GET", path);
    // The page account stands as both caller and callee of its own recording.
    const std::string from = str(account_name_addr(page));
    shared_string from_json;
    format_text(from_json, "%j", 1, format_arg_string(text(from)));
    // The hook created the row with new set to "true", so "to_be_played" was put there by the
    // playback request.
    EXPECT_EQ(list.body, "[{\"from\":" + str(from_json) + ",\"to\":" + str(from_json) +
                             ",\"new\":\"to_be_played\",\"urgent\":\"\",\"filename\":\"" + file +
                             "\",\"callid\":\"" + call_id + "\"}]");
}

// ---- music on hold ----

class moh_resource : public records_fixture {
protected:
    // Adds a source directly to the table. An empty domain makes it a system source, otherwise the
    // text is the id of the owning domain.
    int32_t add_source(const std::string& in_domain, const std::string& type, const std::string& file)
    {
        const int32_t row = tables::mohs.create(false);
        tables::mohs.set(row, "domain", text(in_domain), false, false);
        tables::mohs.set(row, "type", text(type), false, false);
        tables::mohs.set(row, "file", text(file), true, false);
        return row;
    }
};

// A domain sees the system's sources and its own, but not those of another domain.
TEST_F(moh_resource, lists_own_and_system_sources_after_maxsize)
{
    web_test::settings[setting_max_tcp_length] = "5000000";
    const int32_t system = add_source("", "file", "music.wav");
    const int32_t own = add_source(std::to_string(domain), "rtp", "");
    add_source(std::to_string(other_domain), "file", "other.wav");
    const answer a = call(domain_admin(), "GET", "/rest/domain/pbx.test/moh");
    ASSERT_EQ(a.status, 200);
    // The 19 characters are the brace, the quoted name, the colon, the seven digits and the comma,
    // so maxsize has to be the first member.
    EXPECT_EQ(a.body.substr(0, 19), "{\"maxsize\":5000000,");
    const size_t s = a.body.find("\"" + std::to_string(system) + "\":{\"name\":\"\",\"file\":\"music.wav\"");
    const size_t o = a.body.find("\"" + std::to_string(own) + "\":{");
    EXPECT_NE(s, std::string::npos);
    EXPECT_LT(s, o);
    EXPECT_EQ(a.body.find("other.wav"), std::string::npos);
    EXPECT_NE(a.body.find("\"keys\":\"\",\"keyp\":\"\"}}"), std::string::npos);

    // With no sources left maxsize stands alone, without a trailing comma.
    tables::mohs.clear();
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/moh").body, "{\"maxsize\":5000000}");
}

// The path decides the scope: through a domain path only that domain's sources can be changed or
// deleted. Files on disk are checked as well, because deleting a source also deletes its audio.
TEST_F(moh_resource, changes_and_deletions_stay_in_the_callers_scope)
{
    const int32_t system = add_source("", "file", "music.wav");
    write_data_file("audio_moh/music.wav", "m");
    write_data_file("audio_upload/moh-4.wav", "u");
    write_data_file("keep.wav", "k");

    // The domain in the body is ignored in favour of the one in the path, and the volume is
    // dropped because it is a number and not a string.
    const answer made = call(domain_admin(), "POST", "/rest/domain/pbx.test/moh",
                             "{\"name\":\"Jazz\",\"type\":\"file\",\"domain\":\"99\",\"volume\":5}");
    const int32_t row = std::stoi(made.body);
    EXPECT_EQ(str(tables::mohs.get(row, "domain")), std::to_string(domain));
    EXPECT_EQ(str(tables::mohs.get(row, "name")), "Jazz");
    EXPECT_EQ(str(tables::mohs.get(row, "volume")), "");

    // A system source through the domain path: nothing changes.
    const std::string sys = std::to_string(system);
    // The id comes back although nothing was changed, so the table has to be read to see it. A
    // deletion that does nothing answers "0" instead.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/moh?id=" + sys, "{\"name\":\"Mine\"}").body, sys);
    EXPECT_EQ(str(tables::mohs.get(system, "name")), "");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/moh?id=" + sys).body, "0");
    EXPECT_TRUE(tables::mohs.exists(system));
    EXPECT_TRUE(data_file_exists("audio_moh/music.wav"));

    // A file name set by a domain administrator deletes nothing outside the
    // audio folders.
    const std::string own = std::to_string(row);
    for (const char* name : {"../keep.wav", "/work/x.wav", "keep.wav/.."}) {
        // The name goes straight into the table, so the request below meets it as a value already
        // stored.
        tables::mohs.set(row, "file", name, true, false);
        EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/moh?id=" + own, "{\"type\":\"file\"}").body, own);
    }
    // Below the folder audio_moh this path would lead up to keep.wav: x/.. cancels out and the
    // second .. leaves the folder. The row is deleted, but the file has to stay.
    tables::mohs.set(row, "file", "x/../../keep.wav", true, false);
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/moh?id=" + own).body, own);
    EXPECT_FALSE(tables::mohs.exists(row));
    EXPECT_EQ(read_data_file("keep.wav"), "k");

    // Through the system path the domain can be changed. That moves the source into the domain,
    // whose administrator may then delete it together with its file.
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/moh?id=" + sys, "{\"domain\":\"" + std::to_string(domain) + "\"}").body,
              sys);
    EXPECT_EQ(str(tables::mohs.get(system, "domain")), std::to_string(domain));
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/moh?id=" + sys).body, sys);
    EXPECT_FALSE(data_file_exists("audio_moh/music.wav"));

    // A name that starts with audio_upload/ is used as it stands, while the bare "music.wav" above
    // belongs to the folder audio_moh.
    const int32_t upload = add_source("", "file", "audio_upload/moh-4.wav");
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/moh?id=" + std::to_string(upload)).body,
              std::to_string(upload));
    EXPECT_FALSE(data_file_exists("audio_upload/moh-4.wav"));
    // Without an id there is nothing to delete, which is answered with "0" and not with an error.
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/moh").body, "0");
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/moh").status, 404);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/moh").status, 403);
}

// ---- images ----

class image_resource : public records_fixture {
protected:
    // Replaces the built-in pages by short texts that differ from each other, so a body tells
    // which picture was served. The version tag gets a known start value.
    void SetUp() override
    {
        records_fixture::SetUp();
        // Pages and tag are globals shared with other tests, so they are copied before the first
        // change and put back in TearDown.
        saved_pages_ = builtin_pages;
        saved_version_ = web_pages_version;
        builtin_pages[shared_string("img/logo.svg")] = "<svg>logo</svg>";
        builtin_pages[shared_string("img/attendant.png")] = "attendant-png";
        builtin_pages[shared_string("img/nophoto.png")] = "nophoto-png";
        web_pages_version = "1A2B3C";
    }
    void TearDown() override
    {
        builtin_pages = saved_pages_;
        web_pages_version = saved_version_;
        records_fixture::TearDown();
    }
    // Sends a GET with a chosen Host header, which decides the domain when the request has no
    // session. Further header lines are appended as given, so each must bring its own line end.
    answer get_image(http_request& c, const std::string& path, const std::string& host = "pbx.test",
                     const std::string& header_lines = "")
    {
        c.host = text(host);
        c.headers.append(text(header_lines));
        return call(c, "GET", path);
    }
    std::map<shared_string, shared_string> saved_pages_;
    shared_string saved_version_;
};

TEST_F(image_resource, lookup_goes_from_account_to_domain_to_system_then_built_in)
{
    // The three uploads in this test have different bodies, "SYS", "DOM" and "ME", so each answer
    // shows at which level the search ended.
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/image?category=logo&resolution=x&type=image/png", "SYS").body,
              "true");
    // The domain has no logo yet, so the system's is used.
    EXPECT_EQ(get_image(no_session(), "/rest/system/image?category=logo&resolution=x").body, "SYS");
    EXPECT_EQ(call(domain_admin(), "PUT", "/rest/domain/pbx.test/image?category=logo&resolution=x&type=image/png",
                   "DOM")
                  .body,
              "true");
    // The Host header names the domain of an anonymous request.
    EXPECT_EQ(get_image(no_session(), "/rest/system/image?category=logo&resolution=x").body, "DOM");
    // The other domain has stored no logo and still gets the system's.
    EXPECT_EQ(get_image(no_session(), "/rest/system/image?category=logo&resolution=x", "other.test").body, "SYS");
    // The resolution has to match a stored image. "y" matches none, so the built-in logo is
    // served.
    EXPECT_EQ(get_image(no_session(), "/rest/system/image?category=logo&resolution=y").body, "<svg>logo</svg>");

    const int32_t attendant = add_typed(domain, "attendants", tables::attendants, "700");
    (void)attendant;
    // With no stored picture the kind of account picks the built-in one: an attendant has its own,
    // an extension gets the general one.
    EXPECT_EQ(get_image(domain_admin(), "/rest/domain/pbx.test/image?category=picture&resolution=150x150&ext=700").body,
              "attendant-png");
    EXPECT_EQ(get_image(domain_admin(), "/rest/domain/pbx.test/image?category=picture&resolution=150x150&ext=40").body,
              "nophoto-png");
    // The built-in picture is served for 150x150, but at 64x64 there is nothing to fall back on.
    EXPECT_EQ(get_image(domain_admin(), "/rest/domain/pbx.test/image?category=picture&resolution=64x64&ext=40").status,
              404);
    EXPECT_EQ(call(domain_admin(), "PUT",
                   "/rest/domain/pbx.test/account/40/image?category=picture&resolution=150x150&type=image/jpeg", "ME")
                  .body,
              "true");
    EXPECT_EQ(get_image(domain_admin(), "/rest/domain/pbx.test/image?category=picture&resolution=150x150&ext=40").body,
              "ME");
}

// Follows one image through two uploads, a conditional request and its deletion, and checks the
// version tag after each change.
TEST_F(image_resource, uploads_count_versions_move_the_tag_and_answer_304_exactly)
{
    const std::string path = "/rest/domain/pbx.test/image?category=logo&resolution=64&type=image/png";
    shared_string tag = web_pages_version;
    EXPECT_EQ(call(domain_admin(), "POST", path, "one").body, "true");
    // The new tag is computed from the old tag followed by the uploaded bytes, so it depends on
    // all changes before it.
    EXPECT_EQ(str(web_pages_version), str(web_pages_version_of(shared_string::concat(tag, "one"))));
    tag = web_pages_version;
    // The same bytes again still move the tag, because the old tag is part of the input. The row
    // is reused and its version goes up to 2.
    EXPECT_EQ(call(domain_admin(), "POST", path, "one").body, "true");
    EXPECT_NE(str(web_pages_version), str(tag));
    const resultset rows = tables::images.list("category", "logo");
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(str(tables::images.get(*rows.begin(), "version")), "2");

    const answer first = get_image(domain_admin(), "/rest/domain/pbx.test/image?category=logo&resolution=64");
    EXPECT_EQ(first.header("Content-Type"), "image/png");
    EXPECT_EQ(first.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(first.header("Content-Disposition"), "");
    const std::string modified = first.header("Last-Modified");
    http_request& c = domain_admin();
    c.host = "pbx.test";
    // Sends back exactly the time the first answer gave, which must count as not modified.
    c.headers.append(text("If-Modified-Since: " + modified + "\r\n"));
    // Dispatched directly, because this connection already carries the prepared header.
    rest_dispatch(c, "GET", "/rest/domain/pbx.test/image", "", "", "pbx.test", "category=logo&resolution=64");
    EXPECT_EQ(you.count(), 1);
    const answer again = you.only();
    // The whole header block is compared: no Content-Type, a length of 0, and a Date equal to the
    // Last-Modified time.
    EXPECT_EQ(again.status_line + "\r\n" + again.headers,
              "HTTP/1.1 304 Not Modified\r\nDate: " + modified + "\r\nContent-Length: 0\r\nServer: PBX/66.0 (Win32)\r\n");

    tag = web_pages_version;
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/image?category=logo&resolution=64").body, "true");
    EXPECT_EQ(tables::images.list("category", "logo").size(), 0u);
    // A deletion has no body, so the category and resolution, "logo" and "64", go into the tag
    // instead.
    EXPECT_EQ(str(web_pages_version), str(web_pages_version_of(shared_string::concat(tag, "logo64"))));
}

// Four picture types are shown in place. Any other type in the list that can be stored, SVG and an
// empty one among them, is delivered as a sandboxed attachment, because HTML and SVG can carry
// script.
TEST_F(image_resource, stored_types_never_run_in_the_exchanges_origin)
{
    struct type_case {
        std::string type;
        bool stored;
        bool attachment;
    };
    // The last three types decode to a carriage return and line feed, a line feed and a tab. They
    // are refused because the type is later written into a response header, where a line end would
    // start a header of its own.
    const std::vector<type_case> cases = {
        {"image/png", true, false},     {"image/jpeg", true, false},    {"image/gif", true, false},
        {"image/webp", true, false},    {"text/html", true, true},      {"image/svg+xml", true, true},
        {"", true, true},               {"image/png%0D%0AX-Evil:%201", false, false},
        {"image/png%0Ax", false, false}, {"a%09b", false, false},
    };
    for (const type_case& k : cases) {
        SCOPED_TRACE(k.type);
        // Starts each case without images, so that a refused upload is seen as 404 and not hidden
        // by the previous case's image.
        tables::images.clear();
        const answer up = call(domain_admin(), "PUT",
                               "/rest/domain/pbx.test/image?category=c&resolution=r&type=" + k.type, "<b>x</b>");
        // A refused type is answered with "false" in the body.
        EXPECT_EQ(up.body, k.stored ? "true" : "false");
        const answer down = get_image(domain_admin(), "/rest/domain/pbx.test/image?category=c&resolution=r");
        if (!k.stored) {
            EXPECT_EQ(down.status, 404);
            continue;
        }
        EXPECT_EQ(down.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(down.header("Content-Disposition"), k.attachment ? "attachment" : "");
        EXPECT_EQ(down.header("Content-Security-Policy"), k.attachment ? "sandbox" : "");
        EXPECT_EQ(down.headers.find("X-Evil"), std::string::npos);
    }
}

TEST_F(image_resource, who_may_read_and_store_images)
{
    // Domain administrators keep their own domain's images; a user only the
    // pictures of the own account; the system images need system rights.
    EXPECT_EQ(call(domain_admin(), "PUT", "/rest/domain/pbx.test/image?category=c&resolution=r&type=image/png", "d")
                  .status,
              200);
    // The administrator of another domain has the right role but the wrong domain.
    EXPECT_EQ(call(other_admin(), "PUT", "/rest/domain/pbx.test/image?category=c&resolution=r", "x").status, 403);
    EXPECT_EQ(call(domain_admin(), "PUT", "/rest/system/image?category=c&resolution=r", "x").status, 403);
    // A user's own rights are enough for the own account's picture. Carol, a user of the same
    // domain, is turned away from it below.
    EXPECT_EQ(call(user_of(alice), "PUT", "/rest/domain/pbx.test/account/40/image?category=p&resolution=r", "a")
                  .body,
              "true");
    EXPECT_EQ(call(user_of(carol), "PUT", "/rest/domain/pbx.test/account/40/image?category=p&resolution=r", "c")
                  .status,
              403);
    // Without a session the domain path is closed, although the system path answers anonymous
    // requests in the lookup test.
    EXPECT_EQ(get_image(no_session(), "/rest/domain/pbx.test/image?category=c&resolution=r").status, 403);
    // This caller may use the path, so the unknown method gives 404.
    EXPECT_EQ(call(domain_admin(), "PATCH", "/rest/domain/pbx.test/image?category=c&resolution=r").status, 404);
}

} // namespace application_resources_test_cpp
