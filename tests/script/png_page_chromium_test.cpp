// A page a person looks at: headless chromium loads a page from python3's
// HTTP server on loopback that shows a donut, a graph and a line of text
// written by the canvas; every image decodes with the size written, and the
// browser's screenshot of the page is a PNG of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/deflate.h"
#include "script/graphics/png_chunk.h"
#include "script/graphics/raster_image.h"
#include "support/run_peer.h"

namespace png_page_chromium_test_cpp {

using namespace pbx;

std::string page_read(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so a missing result shows up as a
    // failed comparison in the test.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void page_write(const std::string& path, const shared_string& bytes)
{
    // Binary mode and the explicit length keep zero bytes and line ends intact. The stream closes
    // on return, so the file is complete before the next step uses it.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), bytes.length());
}

// A palette font: five glyphs of 6 columns, 9 rows, ink on alternate rows.
png_font page_font()
{
    const int width = 30, height = 9;
    shared_string rows;
    for (int y = 0; y < height; ++y) {
        rows.append('\0');
        // Column 5 of each glyph stays blank as spacing. Even rows ink columns 0 to 4 and odd rows
        // only column 0, which gives a comb shape.
        for (int x = 0; x < width; ++x)
            rows.append(char(x % 6 != 5 && (y % 2 == 0 || x % 6 == 0) ? 1 : 0));
    }
    shared_string header = put_be32(width);
    header.append(put_be32(height));
    header.append(shared_string("\x08\x03\x00\x00\x00", 5));
    shared_string file(png_signature, 8);
    file.append(png_write_chunk("IHDR", header));
    file.append(png_write_chunk("PLTE", shared_string("\xff\xff\xff\x00\x00\x00", 6)));
    file.append(png_write_chunk("IDAT", deflate_compress_final(rows)));
    file.append(png_write_chunk("IEND", shared_string()));
    return png_font::load(file);
}

// Port 0 lets the system choose a free port, which the server reports in a file. Both port and
// result are written under a temporary name and then renamed, so a waiting reader finds either no
// file or a whole one. The 0.5 second timeout lets the loop look for done between requests, and
// the 150 second limit ends the server even if done is never written.
const char* const page_server = R"(import http.server, os, sys, time
d = sys.argv[1]
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(s, *a, **k): super().__init__(*a, directory=d, **k)
    def do_POST(s):
        body = s.rfile.read(int(s.headers['Content-Length']))
        open(os.path.join(d, 'result.tmp'), 'wb').write(body)
        os.rename(os.path.join(d, 'result.tmp'), os.path.join(d, 'result'))
        s.send_response(204); s.end_headers()
    def log_message(s, *a): pass
srv = http.server.HTTPServer(('127.0.0.1', 0), H)
srv.timeout = 0.5
open(os.path.join(d, 'port.tmp'), 'w').write(str(srv.server_address[1]))
os.rename(os.path.join(d, 'port.tmp'), os.path.join(d, 'port'))
end = time.time() + 150
while time.time() < end and not os.path.exists(os.path.join(d, 'done')):
    srv.handle_request()
)";

// A failed decode is turned into an ordinary text, so one bad image does not reject the whole
// Promise.all and the report is still posted. Promise.all keeps the order of its input, which
// makes the result comparable as one fixed string.
const char* const page_html = R"(<!DOCTYPE html>
<html><body style="background:#8af">
<img id="donut" src="donut.png"> <img id="graph" src="graph.png"> <img id="text" src="text.png">
<script>
Promise.all(['donut', 'graph', 'text'].map(function (id) {
  var img = document.getElementById(id);
  return img.decode().then(function () { return id + ':' + img.naturalWidth + 'x' + img.naturalHeight; },
                           function () { return id + ':undecodable'; });
})).then(function (r) { fetch('/result', { method: 'POST', body: r.join(',') }); });
</script></body></html>
)";

bool page_wait_for(const std::string& path, int seconds)
{
    // Ten checks a second, each followed by a 100 ms pause; a file that is already there returns
    // at once.
    for (int i = 0; i < seconds * 10; ++i) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(png_page, real_peer_chromium_shows_donut_graph_and_text)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/pbx_png_page_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;

    raster_image donut;
    // No set_size is needed, since the donut sizes its image to twice the outer radius, 180 x 180.
    // The segments add up to 300 + 500 + 224 = 1024.
    donut.draw_donut(40, 90, {{300, 0xd02020ffu}, {500, 0x20a020ffu}, {224, 0x2040d0ffu}}, 8);
    raster_image graph;
    graph.set_size(240, 100);
    std::vector<double> values;
    // The values vary between 50 and 50 + 400 / 11, about 86, and so stay below the graph's height
    // of 100. For i = 1, 37 % 11 = 4 gives about 64.5.
    for (int i = 0; i < 48; ++i)
        values.push_back(50 + 40 * ((i * 37) % 11) / 11.0);
    graph.draw_graph(0, 0, 240, 100, values, 0x000000ffu, 2, 0xff8000ffu, 0xffff0040u);
    raster_image text;
    text.set_size(120, 20);
    text.fill_rect(0, 0, 120, 20, 0xffffffffu);
    const png_font font = page_font();
    // Stop here if the font was not decoded as built, because the glyph offsets below rely on its
    // 30 columns.
    ASSERT_EQ(font.width, 30);
    for (int i = 0; i < 5; ++i)
        text.draw_glyph(font, 4 + 8 * i, 5, 0x000000ffu, 6 * i, 6, font.height);

    // The page, its images and the server script must all be on disk before the server starts.
    page_write(dir + "/donut.png", donut.write_png());
    page_write(dir + "/graph.png", graph.write_png());
    page_write(dir + "/text.png", text.write_png());
    page_write(dir + "/index.html", shared_string(page_html));
    page_write(dir + "/server.py", shared_string(page_server));

    {
        // exec replaces the shell with python3, so the process held here is the server itself.
        peer::process server("exec python3 " + dir + "/server.py " + dir);
        ASSERT_TRUE(page_wait_for(dir + "/port", 30)) << "the HTTP server did not start";
        const std::string url = "http://127.0.0.1:" + page_read(dir + "/port") + "/index.html";
        // HOME and the profile directory keep the browser's files inside the test's directory, and
        // timeout bounds a browser that hangs. Its error output is merged into browser.out for the
        // failure message below.
        const peer::result browser =
            peer::run("HOME=" + dir + " timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars" +
                          " --user-data-dir=" + dir + "/profile --window-size=800,300 --virtual-time-budget=10000" +
                          " --screenshot=" + dir + "/shot.png " + url + " 2>&1",
                      "");
        // This is an EXPECT so that a missing result does not skip writing done, which tells the
        // server to stop.
        EXPECT_TRUE(page_wait_for(dir + "/result", 30)) << browser.out;
        page_write(dir + "/done", shared_string("1"));
        server.wait(10000);
    }
    // The sizes are those the browser decoded: 2 * 90 for the donut, and the set_size values for
    // the other two.
    EXPECT_EQ(page_read(dir + "/result"), "donut:180x180,graph:240x100,text:120x20");
    const std::string shot = page_read(dir + "/shot.png");
    EXPECT_GT(shot.size(), 1000u);
    EXPECT_EQ(shot.substr(0, 8), std::string(png_signature, 8));
    peer::remove_dir(dir);
}

} // namespace png_page_chromium_test_cpp
