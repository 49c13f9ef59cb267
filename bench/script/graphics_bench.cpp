// The script canvas: area graphs, donut charts and the PNG writer.
//
//   BM_DrawGraph          draw_graph, 240 values on 480 x 200, line width 2
//   BM_DrawGraphNaive     the same picture by 16 x 16 supersampling of every
//                         pixel of the area (the baseline of the graph)
//   BM_DrawDonut          draw_donut, outer radius 511, inner 300, 8 segments
//   BM_WritePng           write_png of a 1000 x 1000 RGBA chart (a donut of
//                         radius 500 over a grey background)
//
// With PBX_PNG_SCANLINES=<file> set, BM_WritePng also writes the raw
// scanlines of its picture to that file once, for the python3 baseline:
//   python3 -c "import zlib,time,sys; d=open(sys.argv[1],'rb').read();
//               t=time.process_time(); [zlib.compress(d,6) for _ in range(20)];
//               print((time.process_time()-t)/20)" <file>
//
// Baseline (release build, shared 8-core machine, load average 3-11 from
// other builds, one core of 2-7; CPU time, medians of 5; targets in
// brackets):
//   BM_DrawGraph          28.9 ms   [<= 10 ms: not met]
//   BM_DrawGraphNaive     616 ms    [graph >= 5x faster: 21x]
//   BM_DrawDonut          14.9 ms   [<= 20 ms]
//   BM_WritePng           10.1 ms, 82 KB   [<= 2x python3 zlib.compress level 6
//                                           on the same scanlines, 15.3 ms and
//                                           59 KB: 0.66x]
// Most of the graph's time is the line: the edge pixels are measured down
// to squares of 1/32 pixel against the segments and discs near them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "script/graphics/raster_image.h"

using namespace pbx;

namespace {

std::vector<double> graph_values()
{
    std::vector<double> values;
    for (int i = 0; i < 240; ++i)
        values.push_back(100 + 80 * std::sin(i * 0.11) + 15 * std::sin(i * 1.7));
    return values;
}

constexpr uint32_t bench_line = 0x204080ffu, bench_top = 0x4080c0ffu, bench_bottom = 0x80c0ff40u;

void BM_DrawGraph(benchmark::State& state)
{
    const std::vector<double> values = graph_values();
    raster_image image;
    for (auto _ : state) {
        image.set_size(480, 200);
        image.draw_graph(0, 0, 480, 200, values, bench_line, 2, bench_top, bench_bottom);
        benchmark::DoNotOptimize(image.pixel(10, 190));
    }
}
BENCHMARK(BM_DrawGraph)->Unit(benchmark::kMillisecond);

// Each pixel of the area sampled at 16 x 16 points: under the polyline and
// above the baseline for the fill, within the line width of a segment for
// the line.
void BM_DrawGraphNaive(benchmark::State& state)
{
    const std::vector<double> values = graph_values();
    const int width = 480, height = 200;
    const double step = double(width) / double(values.size() - 1), w = 2;
    auto value_at = [&](double x) {
        const size_t i = std::min(size_t(x / step), values.size() - 2);
        const double f = (x - double(i) * step) / step;
        return values[i] + (values[i + 1] - values[i]) * f;
    };
    auto near_line = [&](double x, double y) {
        const int i0 = std::max(0, int((x - w) / step) - 1), i1 = std::min(int(values.size()) - 2, int((x + w) / step) + 1);
        for (int i = i0; i <= i1; ++i) {
            const double ax = i * step, ay = values[size_t(i)], bx = (i + 1) * step, by = values[size_t(i) + 1];
            const double dx = bx - ax, dy = by - ay;
            const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            const double ex = ax + t * dx - x, ey = ay + t * dy - y;
            if (ex * ex + ey * ey <= w * w)
                return true;
        }
        return false;
    };
    raster_image image;
    for (auto _ : state) {
        image.set_size(width, height);
        for (int gy = 0; gy < height; ++gy)
            for (int gx = 0; gx < width; ++gx) {
                int fill = 0, line = 0;
                for (int sy = 0; sy < 16; ++sy)
                    for (int sx = 0; sx < 16; ++sx) {
                        const double x = gx + (sx + 0.5) / 16, y = gy + (sy + 0.5) / 16;
                        fill += y < value_at(x);
                        line += near_line(x, y);
                    }
                const int row = height - 1 - gy;
                if (fill)
                    image.set_pixel(gx, row, (bench_top & 0xffffff00u) | uint32_t((bench_top & 0xff) * fill / 256));
                if (line)
                    image.set_pixel(gx, row, (bench_line & 0xffffff00u) | uint32_t(255 * line / 256));
            }
        benchmark::DoNotOptimize(image.pixel(10, 190));
    }
}
BENCHMARK(BM_DrawGraphNaive)->Unit(benchmark::kMillisecond);

std::vector<donut_segment> bench_segments()
{
    std::vector<donut_segment> segments;
    const int32_t extents[8] = {200, 50, 130, 90, 170, 64, 220, 100};
    for (int i = 0; i < 8; ++i)
        segments.push_back({extents[i], 0x10203000u | uint32_t(i * 30) << 24 | 0xff});
    return segments;
}

void BM_DrawDonut(benchmark::State& state)
{
    const std::vector<donut_segment> segments = bench_segments();
    raster_image image;
    for (auto _ : state) {
        image.draw_donut(300, 511, segments, 6);
        benchmark::DoNotOptimize(image.pixel(511, 10));
    }
}
BENCHMARK(BM_DrawDonut)->Unit(benchmark::kMillisecond);

void BM_WritePng(benchmark::State& state)
{
    raster_image donut;
    donut.draw_donut(300, 500, bench_segments(), 6);
    raster_image image;
    image.set_size(1000, 1000);
    image.fill_rect(0, 0, 1000, 1000, 0xe0e0e0ffu);
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x)
            image.set_pixel(x, y, donut.pixel(x, y));
    if (const char* path = std::getenv("PBX_PNG_SCANLINES")) {
        if (FILE* f = std::fopen(path, "wb")) {
            for (int y = 0; y < 1000; ++y) {
                std::fputc(0, f);
                for (int x = 0; x < 1000; ++x) {
                    const uint32_t c = image.pixel(x, y);
                    const unsigned char px[4] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
                    std::fwrite(px, 1, 4, f);
                }
            }
            std::fclose(f);
        }
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const shared_string file = image.write_png();
        bytes = size_t(file.length());
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond);

} // namespace
