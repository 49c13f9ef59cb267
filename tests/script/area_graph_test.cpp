// Area graphs: exact fill coverage at the edges (the spill past the width
// up to the tile boundary included), the diagonal's cells, the stroked
// line with its round ends, the dithered gradient and the clipping of huge
// graphs to the image.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "script/graphics/raster_image.h"

namespace area_graph_test_cpp {

using namespace pbx;

constexpr uint32_t graph_green = 0x00ff00ffu, graph_white = 0xffffffffu;

int alpha(const raster_image& image, int column, int graph_row)
{
    return int(image.pixel(column, image.height() - 1 - graph_row) & 0xff);
}

TEST(area_graph, level_values_fill_their_rows_and_spill_to_the_tile_edge)
{
    raster_image image;
    image.set_size(130, 100);
    image.draw_graph(0, 0, 100, 100, {50, 50}, graph_white, 0, graph_green, graph_green);
    // Graph rows and the last column painted in full; the next column holds
    // its partial value (0: empty).
    struct case_ {
        int first_row, last_row, last_full, next_alpha;
    } cases[] = {
        {16, 47, 111, 0}, {4, 15, 103, 0}, {2, 3, 101, 0}, {1, 1, 100, 0}, {48, 48, 100, 0},
        {0, 0, 99, 86},   {49, 49, 99, 86},
    };
    for (const case_& c : cases)
        for (int row = c.first_row; row <= c.last_row; ++row) {
            for (int column = 0; column <= c.last_full; ++column)
                ASSERT_EQ(image.pixel(column, 99 - row), graph_green) << column << "," << row;
            EXPECT_EQ(alpha(image, c.last_full + 1, row), c.next_alpha) << row;
            EXPECT_EQ(alpha(image, c.last_full + 2, row), 0) << row;
        }
    EXPECT_EQ(image.pixel(100, 99), 0x00ff0056u); // 86 of 256 cells: alpha round(255 * 86 / 256)
    for (int column = 0; column < 130; ++column)
        ASSERT_EQ(image.pixel(column, 99 - 50), 0u) << column;
}

TEST(area_graph, diagonal_pixels_count_120_of_256_cells)
{
    raster_image image;
    image.set_size(100, 100);
    image.draw_graph(0, 0, 100, 100, {0, 100}, graph_white, 0, graph_green, graph_green);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(alpha(image, i, i), 120) << i;
        if (i + 1 < 100) {
            EXPECT_EQ(alpha(image, i, i + 1), 0) << i;
            EXPECT_EQ(image.pixel(i + 1, 99 - i), graph_green) << i;
        }
    }
}

TEST(area_graph, values_above_the_height_stop_at_the_tile_row)
{
    raster_image image;
    image.set_size(40, 60);
    image.draw_graph(0, 0, 20, 20, {200, 200}, graph_white, 0, graph_green, graph_green);
    EXPECT_EQ(image.pixel(5, 59 - 31), graph_green);
    EXPECT_EQ(image.pixel(5, 59 - 32), 0u);
}

TEST(area_graph, line_is_twice_its_width_with_round_ends)
{
    struct case_ {
        int line_width;
        int full_rows[2]; // graph rows fully inked at column 50
        int empty_rows[2]; // at most the half-counted 1/32 squares along the edge
    } cases[] = {{0, {-1, -1}, {49, 50}}, {1, {49, 50}, {48, 51}}, {2, {48, 51}, {47, 52}}};
    for (const case_& c : cases) {
        raster_image image;
        image.set_size(120, 100);
        // A transparent fill: only the line shows.
        image.draw_graph(0, 0, 100, 100, {50, 50}, graph_white, c.line_width, 0, 0);
        for (int row = c.full_rows[0]; row >= 0 && row <= c.full_rows[1]; ++row)
            EXPECT_EQ(image.pixel(50, 99 - row), graph_white) << c.line_width << " row " << row;
        for (int row : c.empty_rows)
            EXPECT_LE(alpha(image, 50, row), 4) << c.line_width << " row " << row;
        if (c.line_width == 0)
            EXPECT_EQ(image.pixel(50, 99 - 49), 0u);
        if (c.line_width == 1) {
            // The round end at x = 100: a quarter disc in each of the two
            // pixels beside it, about pi/4 of each.
            for (int row : {49, 50}) {
                EXPECT_GT(alpha(image, 100, row), 170) << row;
                EXPECT_LT(alpha(image, 100, row), 230) << row;
            }
            EXPECT_EQ(image.pixel(101, 99 - 49), 0u);
        }
    }
}

TEST(area_graph, different_colours_dither_the_gradient)
{
    EXPECT_DOUBLE_EQ(graph_dither_entry(0), -0.2759203665);
    EXPECT_DOUBLE_EQ(graph_dither_entry(1), 0.2262425671);
    EXPECT_DOUBLE_EQ(graph_dither_entry(2), -0.3620652624);
    for (int n = 0; n < 62; ++n) {
        EXPECT_GT(graph_dither_entry(n), -0.5);
        EXPECT_LT(graph_dither_entry(n), 0.5);
    }
    // Grey 100 at the bottom to 101 at the top: without a dither the
    // bottom row would be 100 throughout.
    raster_image image;
    image.set_size(16, 16);
    image.draw_graph(0, 0, 16, 16, {16, 16}, graph_white, 0, 0x656565ffu, 0x646464ffu);
    int low = 0, mid = 0;
    for (int x = 0; x < 16; ++x) {
        const uint32_t red = image.pixel(x, 15) >> 24;
        EXPECT_TRUE(red == 99 || red == 100) << red;
        low += red == 99;
        mid += red == 100;
        const uint32_t a = image.pixel(x, 15) & 0xff; // 255 plus an offset, truncated
        EXPECT_TRUE(a == 254 || a == 255) << a;
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(mid, 0);
}

TEST(area_graph, huge_graphs_are_clipped_to_the_image)
{
    struct case_ {
        int x, y, width, height;
    } cases[] = {
        {0, 0, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {-1000000000, 0, INT32_MAX, 50},
        {0, -2000000000, 64, INT32_MAX},
    };
    for (const case_& c : cases) {
        raster_image image;
        image.set_size(64, 48);
        const auto start = std::chrono::steady_clock::now();
        image.draw_graph(c.x, c.y, c.width, c.height, {1e9, 0, 5e8, -3, 1e12}, graph_white, 3, graph_green, 0x0000ffffu);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "hang guard";
    }
}

} // namespace area_graph_test_cpp
