#include "script/graphics/raster_image.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pbx {

namespace {

// Offsets added to the gradient's channels before truncation, taken in
// turn by every graph of the process.
constexpr double graph_dither_table[62] = {-0.2759203665, 0.2262425671, -0.3620652624, 0.4571244650, -0.0580820528, -0.4826583593, 0.4027564432, 0.4304836174, 0.0805830216, 0.1681322119, -0.4077405377, 0.2611513141, -0.2579264201, -0.4598022587, 0.2829972629, -0.1508328137, 0.1208158455, 0.1134993812, -0.3444164541, -0.3105711655, -0.3778752897, -0.4756735951, -0.0129834902, 0.4556035297, -0.4267289646, 0.0402664218, -0.0334194122, 0.0994341806, -0.4028497466, 0.0774226325, -0.2258062063, 0.0553039093, 0.1417415495, -0.0185843561, -0.1418656355, -0.2458309211, 0.4248451881, -0.0456797409, 0.0295579828, -0.4710864250, 0.0079398873, -0.4843353673, -0.3491069410, -0.0266296132, -0.1201995080, -0.4369083053, 0.0857779380, -0.3292768407, 0.0561836327, -0.3486391928, 0.4285609430, 0.2655603721, 0.4477944599, -0.3515967909, -0.1907151459, -0.4512021683, -0.2187519791, 0.3003822550, -0.3162038254, -0.3385208956, 0.4456242826, -0.3385396279};
std::atomic<unsigned> graph_dither_counter{0};

struct graph_point {
    double x, y;
};

// Points with x increasing; a run of equal values keeps only its first and
// last points.
struct polyline {
    std::vector<graph_point> points;

    void append(double x, double y)
    {
        const size_t n = points.size();
        if (n >= 2 && points[n - 1].y == y && points[n - 2].y == y)
            points[n - 1].x = x;
        else
            points.push_back({x, y});
    }

    // The first segment to look at: x(i) <= x < x(i + 1), else 0.
    size_t segment_at(double x) const
    {
        if (points.size() < 2)
            return 0;
        auto it = std::upper_bound(points.begin(), points.end(), x,
                                   [](double v, const graph_point& p) { return v < p.x; });
        if (it == points.begin())
            return 0;
        size_t i = it == points.end() ? points.size() - 2 : size_t(it - points.begin()) - 1;
        // Segments of no width that end at x meet the interval too.
        while (i > 0 && points[i].x >= x)
            --i;
        return i;
    }

    // Lowest and highest points of the segments that meet [x, x + w],
    // clipped to it; false when none meets it.
    bool range(double x, double w, double& low, double& high) const
    {
        bool met = false;
        const double right = x + w;
        for (size_t i = segment_at(x); i + 1 < points.size(); ++i) {
            const graph_point& a = points[i];
            const graph_point& b = points[i + 1];
            if (a.x > right)
                break;
            if (b.x < x)
                continue;
            const double span = b.x - a.x;
            const double x0 = std::max(x, a.x), x1 = std::min(right, b.x);
            const double y0 = span > 0 ? a.y + (b.y - a.y) * (x0 - a.x) / span : a.y;
            const double y1 = span > 0 ? a.y + (b.y - a.y) * (x1 - a.x) / span : b.y;
            const double lo = std::min(y0, y1), hi = std::max(y0, y1);
            if (!met) {
                low = lo;
                high = hi;
                met = true;
            } else {
                low = std::min(low, lo);
                high = std::max(high, hi);
            }
        }
        return met;
    }

    bool above(double x, double w, double y) const
    {
        double low, high;
        return !range(x, w, low, high) || y > high;
    }
    bool below(double x, double w, double y) const
    {
        double low, high;
        if (!range(x, w, low, high))
            return points.size() != 2;
        return y < low;
    }
};

struct stroke_shape {
    enum kind_t { disc = 1, quad = 2 } kind;
    graph_point centre{};
    double radius = 0;
    graph_point corner[4]{};
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;

    bool box_meets(double x, double y, double s) const
    {
        return max_x >= x && min_x <= x + s && max_y >= y && min_y <= y + s;
    }
};

double graph_cross(graph_point o, graph_point a, graph_point b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool graph_in_triangle(graph_point p, graph_point a, graph_point b, graph_point c)
{
    const double d1 = graph_cross(a, b, p), d2 = graph_cross(b, c, p), d3 = graph_cross(c, a, p);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

bool graph_segments_meet(graph_point a, graph_point b, graph_point c, graph_point d)
{
    const double d1 = graph_cross(c, d, a), d2 = graph_cross(c, d, b);
    const double d3 = graph_cross(a, b, c), d4 = graph_cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    auto on = [](graph_point p, graph_point q, graph_point r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
               r.y <= std::max(p.y, q.y);
    };
    return (d1 == 0 && on(c, d, a)) || (d2 == 0 && on(c, d, b)) || (d3 == 0 && on(a, b, c)) ||
           (d4 == 0 && on(a, b, d));
}

bool graph_outside(const stroke_shape& shape, double x, double y, double s)
{
    if (!shape.box_meets(x, y, s))
        return true;
    const graph_point corners[4] = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    if (shape.kind == stroke_shape::disc) {
        const graph_point c = shape.centre;
        if (c.x >= x && c.x <= x + s && c.y >= y && c.y <= y + s)
            return false;
        const double r2 = shape.radius * shape.radius;
        for (const graph_point& p : corners)
            if ((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) < r2)
                return false;
        return true;
    }
    const graph_point* q = shape.corner;
    // Wholly beyond one edge (left of it, the corners running clockwise):
    // no corner inside and no edges meeting, decided at once.
    for (int e = 0; e < 4; ++e) {
        bool beyond = true;
        for (const graph_point& p : corners)
            if (graph_cross(q[e], q[(e + 1) % 4], p) <= 0) {
                beyond = false;
                break;
            }
        if (beyond)
            return true;
    }
    for (const graph_point& p : corners)
        if (graph_in_triangle(p, q[0], q[1], q[2]) || graph_in_triangle(p, q[0], q[2], q[3]))
            return false;
    for (int e = 0; e < 4; ++e)
        for (int k = 0; k < 4; ++k)
            if (graph_segments_meet(q[e], q[(e + 1) % 4], corners[k], corners[(k + 1) % 4]))
                return false;
    return true;
}

bool graph_contains(const stroke_shape& shape, double x, double y, double s)
{
    const graph_point corners[4] = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    if (shape.kind == stroke_shape::disc) {
        const graph_point c = shape.centre;
        const double r2 = shape.radius * shape.radius;
        for (const graph_point& p : corners)
            if ((p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) >= r2)
                return false;
        return true;
    }
    // Corners run clockwise: the inside lies right of every edge.
    for (int e = 0; e < 4; ++e)
        for (const graph_point& p : corners)
            if (graph_cross(shape.corner[e], shape.corner[(e + 1) % 4], p) > 0)
                return false;
    return true;
}

struct shape_list {
    std::vector<stroke_shape> shapes;
    std::vector<const stroke_shape*> selected;

    void add_disc(graph_point c, double r)
    {
        stroke_shape s{stroke_shape::disc};
        s.centre = c;
        s.radius = r;
        s.min_x = c.x - r;
        s.max_x = c.x + r;
        s.min_y = c.y - r;
        s.max_y = c.y + r;
        shapes.push_back(s);
    }
    void add_segment(graph_point a, graph_point b, double w)
    {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length == 0)
            return;
        const graph_point n{w * -dy / length, w * dx / length};
        stroke_shape s{stroke_shape::quad};
        s.corner[0] = {a.x + n.x, a.y + n.y};
        s.corner[1] = {b.x + n.x, b.y + n.y};
        s.corner[2] = {b.x - n.x, b.y - n.y};
        s.corner[3] = {a.x - n.x, a.y - n.y};
        s.min_x = s.max_x = s.corner[0].x;
        s.min_y = s.max_y = s.corner[0].y;
        for (const graph_point& p : s.corner) {
            s.min_x = std::min(s.min_x, p.x);
            s.max_x = std::max(s.max_x, p.x);
            s.min_y = std::min(s.min_y, p.y);
            s.max_y = std::max(s.max_y, p.y);
        }
        shapes.push_back(s);
    }
    void select(double x, double y, double s)
    {
        selected.clear();
        for (const stroke_shape& shape : shapes)
            if (shape.box_meets(x, y, s))
                selected.push_back(&shape);
    }
    enum class verdict { outside, inside, edge };
    // Outside when every shape of the list is outside the square, inside
    // when one contains it.
    static verdict classify(const std::vector<const stroke_shape*>& list, double x, double y, double s)
    {
        bool all_outside = true;
        for (const stroke_shape* shape : list) {
            if (graph_contains(*shape, x, y, s))
                return verdict::inside;
            if (all_outside && !graph_outside(*shape, x, y, s))
                all_outside = false;
        }
        return all_outside ? verdict::outside : verdict::edge;
    }
};

// One call of draw_graph: the image, the graph's place and its polylines.
struct graph_painter {
    raster_image& image;
    int64_t left, top_row; // image column of graph x 0, image row of graph y 0
    double height;
    uint32_t top, bottom, line;
    polyline base, data;
    shape_list shapes;

    uint32_t gradient(double y)
    {
        if (top == bottom)
            return top;
        const unsigned n = (graph_dither_counter.fetch_add(1, std::memory_order_relaxed) + 1) % 62;
        const double offset = graph_dither_table[n];
        const double t = y / height;
        uint32_t out = 0;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const double value = double((bottom >> shift) & 0xff) * (1 - t) + double((top >> shift) & 0xff) * t + offset;
            out |= uint32_t(std::clamp<double>(std::trunc(value), 0, 255)) << shift;
        }
        return out;
    }

    static uint32_t scaled(uint32_t colour, double coverage)
    {
        if (coverage == 1)
            return colour;
        return (colour & 0xffffff00u) | uint32_t(std::round(double(colour & 0xff) * coverage));
    }

    void put(int64_t gx, int64_t gy, uint32_t colour)
    {
        const int64_t x = left + gx, y = top_row - gy;
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
            image.set_pixel(int(x), int(y), colour);
    }

    double area_coverage(double x, double y, double s) const
    {
        constexpr double cell = 1.0 / 16;
        if (s <= cell)
            return data.below(x, cell, y) && base.above(x, cell, y + cell) ? s * s : 0;
        if (data.above(x, s, y) || base.below(x, s, y + s))
            return 0;
        if (base.above(x, s, y) && data.below(x, s, y + s))
            return s * s;
        const double h = s / 2;
        return area_coverage(x, y, h) + area_coverage(x + h, y, h) + area_coverage(x, y + h, h) +
               area_coverage(x + h, y + h, h);
    }

    void fill_square(int64_t gx, int64_t gy, int64_t s)
    {
        if (s == 1) {
            const uint32_t colour = gradient(double(gy));
            put(gx, gy, scaled(colour, area_coverage(double(gx), double(gy), 1)));
            return;
        }
        const double x = double(gx), y = double(gy), side = double(s);
        if (data.above(x, side, y) || base.below(x, side, y + side))
            return;
        if (base.above(x, side, y) && data.below(x, side, y + side)) {
            if (top == bottom) {
                image.fill_rect(left + gx, top_row + 1 - gy - s, s, s, top);
                return;
            }
            for (int64_t row = gy + s - 1; row >= gy; --row)
                for (int64_t col = gx; col < gx + s; ++col)
                    put(col, row, gradient(double(row)));
            return;
        }
        const int64_t h = s / 2;
        fill_square(gx, gy, h);
        fill_square(gx + h, gy, h);
        fill_square(gx, gy + h, h);
        fill_square(gx + h, gy + h, h);
    }

    // The shapes whose boxes meet the square of each depth of the
    // quadtree: a shape whose box misses a square is outside it and all its
    // quarters, so each level tests only what the level above left.
    std::vector<const stroke_shape*> level[16];

    const std::vector<const stroke_shape*>& narrow(int depth, double x, double y, double s)
    {
        std::vector<const stroke_shape*>& list = level[depth];
        list.clear();
        for (const stroke_shape* shape : depth ? level[depth - 1] : shapes.selected)
            if (shape->box_meets(x, y, s))
                list.push_back(shape);
        return list;
    }

    double stroke_coverage(int depth, double x, double y, double s)
    {
        switch (shape_list::classify(narrow(depth, x, y, s), x, y, s)) {
        case shape_list::verdict::inside: return s * s;
        case shape_list::verdict::outside: return 0;
        case shape_list::verdict::edge: break;
        }
        if (s < 1.0 / 16)
            return s * s / 2;
        const double h = s / 2;
        return stroke_coverage(depth + 1, x, y, h) + stroke_coverage(depth + 1, x + h, y, h) +
               stroke_coverage(depth + 1, x, y + h, h) + stroke_coverage(depth + 1, x + h, y + h, h);
    }

    void stroke_square(int depth, int64_t gx, int64_t gy, int64_t s)
    {
        if (s == 1) {
            put(gx, gy, scaled(line, stroke_coverage(depth, double(gx), double(gy), 1)));
            return;
        }
        switch (shape_list::classify(narrow(depth, double(gx), double(gy), double(s)), double(gx), double(gy),
                                     double(s))) {
        case shape_list::verdict::outside: return;
        case shape_list::verdict::inside: image.fill_rect(left + gx, top_row + 1 - gy - s, s, s, line); return;
        case shape_list::verdict::edge: break;
        }
        const int64_t h = s / 2;
        stroke_square(depth + 1, gx, gy, h);
        stroke_square(depth + 1, gx + h, gy, h);
        stroke_square(depth + 1, gx, gy + h, h);
        stroke_square(depth + 1, gx + h, gy + h, h);
    }
};

constexpr int64_t graph_tile = 16;

// The tiles [first, last) of one axis that reach the image: graph units
// 0 .. extent (rounded up to whole tiles), shown at image position
// origin + unit * direction.
void graph_tile_range(int64_t extent, int64_t origin, int direction, int64_t image_size, int64_t& first,
                      int64_t& last)
{
    const int64_t tiles = (extent + graph_tile - 1) / graph_tile;
    // Graph units u with 0 <= origin + u * direction < image_size.
    int64_t lo, hi;
    if (direction > 0) {
        lo = -origin;
        hi = image_size - 1 - origin;
    } else {
        lo = origin - (image_size - 1);
        hi = origin;
    }
    first = std::max<int64_t>(0, lo >= 0 ? lo / graph_tile : -((-lo + graph_tile - 1) / graph_tile));
    last = hi < 0 ? 0 : std::min<int64_t>(tiles, hi / graph_tile + 1);
}

} // namespace

double graph_dither_entry(int n)
{
    return graph_dither_table[n % 62];
}

void raster_image::draw_graph(int x, int y, int width, int height, const std::vector<double>& values,
                              uint32_t line_colour, int line_width, uint32_t top_colour, uint32_t bottom_colour)
{
    if (values.size() < 2 || width <= 0 || height <= 0)
        return;
    graph_painter painter{*this, x, int64_t(height_) - 1 + y, double(height), top_colour, bottom_colour, line_colour,
                          {}, {}, {}, {}};
    painter.base.append(0, 0);
    painter.base.append(width, 0);
    const double step = double(width) / double(values.size() - 1);
    for (size_t i = 0; i < values.size(); ++i)
        painter.data.append(double(i) * step, values[i]);

    int64_t col_first, col_last, row_first, row_last;
    graph_tile_range(width, x, 1, width_, col_first, col_last);
    graph_tile_range(height, painter.top_row, -1, height_, row_first, row_last);

    for (int64_t ty = row_first; ty < row_last; ++ty)
        for (int64_t tx = col_first; tx < col_last; ++tx)
            painter.fill_square(tx * graph_tile, ty * graph_tile, graph_tile);

    if (line_width < 1)
        return;
    const std::vector<graph_point>& points = painter.data.points;
    for (const graph_point& p : points)
        painter.shapes.add_disc(p, line_width);
    for (size_t i = 0; i + 1 < points.size(); ++i)
        painter.shapes.add_segment(points[i], points[i + 1], line_width);
    for (int64_t ty = row_first; ty < row_last; ++ty)
        for (int64_t tx = col_first; tx < col_last; ++tx) {
            painter.shapes.select(double(tx * graph_tile), double(ty * graph_tile), double(graph_tile));
            painter.stroke_square(0, tx * graph_tile, ty * graph_tile, graph_tile);
        }
}

} // namespace pbx
