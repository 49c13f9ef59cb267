#pragma once
// The canvas functions of `system`: scripts create images under integer
// handles, draw rectangles, inserted PNG pictures, donut charts, area
// graphs and text in bitmap fonts on them, and serialise them as PNG.
//
// Every function but pngCreate, pngDestruct and pngFont acts on the image
// whose handle is the property "id" of `this`; an unknown handle does
// nothing (pngSerialize then answers an empty Uint8Array). Colours are
// buffers of red, green, blue and alpha; any other value raises the
// engine's type error. Fonts are kept by name for the life of the process.
#include <cstddef>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace pbx {

class raster_image;

int js_png_create(duk_context* ctx);
int js_png_destruct(duk_context* ctx);
int js_png_size(duk_context* ctx);
int js_png_color(duk_context* ctx);
int js_png_fill(duk_context* ctx);
int js_png_insert(duk_context* ctx);
int js_png_serialize(duk_context* ctx);
int js_png_donut(duk_context* ctx);
int js_png_graph(duk_context* ctx);
int js_png_font(duk_context* ctx);
int js_png_write(duk_context* ctx);

// Live images (tests: pngDestruct frees), and the image of a handle or
// nullptr.
size_t png_image_count();
raster_image* png_image_of(double handle);

} // namespace pbx
