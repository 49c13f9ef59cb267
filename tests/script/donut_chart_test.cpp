// Donut charts: the quarter-disc mask, full rings and pies, the gaps
// between segments, a ring of one pixel and the empty space around it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "script/graphics/raster_image.h"

namespace donut_chart_test_cpp {

using namespace pbx;

constexpr uint32_t donut_red = 0xff0000ffu, donut_blue = 0x0000ffffu;

TEST(donut_chart, quarter_disc_of_radius_8)
{
    const int expected[8][8] = {
        {255, 255, 255, 255, 255, 255, 255, 18}, {255, 255, 255, 255, 255, 255, 255, 186},
        {255, 255, 255, 255, 255, 255, 255, 101}, {255, 255, 255, 255, 255, 255, 49, 25},
        {255, 255, 255, 255, 255, 43, 78, 0},     {255, 255, 255, 255, 24, 103, 0, 0},
        {255, 255, 255, 49, 78, 0, 0, 0},         {18, 186, 101, 25, 0, 0, 0, 0},
    };
    coverage_mask mask(8, 8);
    mask.quarter_disc(8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(int(mask.at(x, y)), expected[y][x]) << x << "," << y;
}

TEST(donut_chart, half_planes_split_by_area_and_multiply)
{
    // Slope 1 (45 degrees): above the diagonal 255, below 0, the diagonal
    // bytes half; the steep form with the values swapped is the transpose.
    coverage_mask flat(6, 6), steep(6, 6);
    flat.half_plane(65536, 255, 0);
    steep.half_plane_steep(65536, 255, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const int expected = y > x ? 255 : y < x ? 0 : 127;
            EXPECT_NEAR(int(flat.at(x, y)), expected, 1) << x << "," << y;
            EXPECT_EQ(steep.at(y, x), flat.at(x, y)) << x << "," << y;
        }
    coverage_mask product(6, 6);
    product.half_plane(65536, 255, 255);
    product.multiply(flat);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(product.at(x, y), flat.at(x, y));
}

// The angle of a pixel's centre, in 1/1024 of a turn clockwise from 12
// o'clock, and its distance from the ring's centre.
void donut_polar(int x, int y, int outer, double& angle, double& distance)
{
    const double dx = x + 0.5 - outer, dy = y + 0.5 - outer;
    distance = std::hypot(dx, dy);
    angle = std::atan2(dx, -dy) * 512 / M_PI;
    if (angle < 0)
        angle += 1024;
}

struct donut_span {
    double from, to; // angles, from < to
    uint32_t colour; // 0: empty
};

// Every pixel well inside the ring and well inside a span has the span's
// colour; every pixel well outside the ring is empty. The masks' edges lie
// up to a pixel inside the true circles.
void expect_ring(const raster_image& image, int inner, int outer, const std::vector<donut_span>& spans)
{
    ASSERT_EQ(image.width(), 2 * outer);
    ASSERT_EQ(image.height(), 2 * outer);
    int checked = 0;
    for (int y = 0; y < 2 * outer; ++y)
        for (int x = 0; x < 2 * outer; ++x) {
            double angle, distance;
            donut_polar(x, y, outer, angle, distance);
            const uint32_t c = image.pixel(x, y);
            if (distance > outer + 1 || (inner > 0 && distance < inner - 2)) {
                ASSERT_EQ(c, 0u) << x << "," << y;
                continue;
            }
            if (distance < inner + 1 || distance > outer - 2)
                continue;
            const double margin = 163 / distance + 0.5; // a pixel's width in angle
            for (const donut_span& span : spans)
                if (angle > span.from + margin && angle < span.to - margin) {
                    ASSERT_EQ(c, span.colour) << x << "," << y << " angle " << angle;
                    ++checked;
                }
        }
    EXPECT_GT(checked, 0);
}

TEST(donut_chart, segments_fill_the_ring_with_their_gaps)
{
    struct case_ {
        const char* what;
        int inner, outer, spacing;
        std::vector<donut_segment> segments;
        std::vector<donut_span> spans;
    } cases[] = {
        {"one segment, spacing ignored", 60, 100, 40, {{1024, donut_red}}, {{-1, 1025, donut_red}}},
        {"pie", 0, 90, 0, {{1024, donut_blue}}, {{-1, 1025, donut_blue}}},
        {"two halves with gaps at 12 and 6 o'clock",
         40,
         120,
         16,
         {{512, donut_red}, {512, donut_blue}},
         {{8, 504, donut_red}, {520, 1016, donut_blue}, {-1, 8, 0}, {504, 520, 0}, {1016, 1025, 0}}},
        {"a quarter at 45 degrees and the rest cut at a full turn",
         30,
         80,
         0,
         {{128, donut_red}, {672, donut_blue}, {800, donut_red}},
         {{0, 128, donut_red}, {128, 800, donut_blue}, {800, 1024, donut_red}}},
        {"less than a turn leaves the rest empty", 50, 70, 0, {{300, donut_blue}}, {{0, 300, donut_blue}, {300, 1024, 0}}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        raster_image image;
        image.set_size(5, 5);
        image.fill_rect(0, 0, 5, 5, donut_red);
        image.draw_donut(c.inner, c.outer, c.segments, c.spacing);
        expect_ring(image, c.inner, c.outer, c.spans);
    }
}

TEST(donut_chart, ring_of_one_pixel_and_largest_ring)
{
    raster_image image;
    image.draw_donut(49, 50, {{1024, donut_red}}, 0);
    int inked = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            double angle, distance;
            donut_polar(x, y, 50, angle, distance);
            if (image.pixel(x, y) != 0) {
                ++inked;
                EXPECT_GT(distance, 47.0) << x << "," << y;
                EXPECT_LT(distance, 51.0) << x << "," << y;
            }
        }
    // About the ring's circumference times its width of one pixel.
    EXPECT_GT(inked, 250);
    EXPECT_LT(inked, 800);
    for (int x : {0, 99})
        EXPECT_NE(image.pixel(x, 50), 0u);
    EXPECT_EQ(image.pixel(3, 50), 0u);

    image.draw_donut(0, 511, {{1024, donut_blue}}, 0);
    EXPECT_EQ(image.width(), 1022);
    EXPECT_EQ(image.pixel(511, 511), donut_blue);
    EXPECT_EQ(image.pixel(0, 0), 0u);
}

} // namespace donut_chart_test_cpp
