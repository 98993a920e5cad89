// Clean edges for filtered textures: clearing the colour key and bleeding
// colour into transparent pixels, on one area of a 32-bit buffer at a time.
//
// Both work on a buffer in the program's 32-bit format (bytes R, G, B, A)
// and on an area of it: the whole output image in sequence mode, one cell's
// slot of a rebuilt sheet in frame-sheet mode. Nothing outside the area is
// read or written, so slots bled one after the other never mix colours.
//
// Both require a non-null buffer in the 32-bit format and an area inside it
// (0 <= left <= right <= width, 0 <= top <= bottom <= height); a call that
// breaks this ends the program through cl_assert before touching a pixel.
// An empty area does nothing.
#pragma once

#include <cstdint>

#include "cl/rect.h"
#include "image/pixel_buffer.h"
#include "output_settings.h"

// Every fully opaque pixel of the area whose colour is exactly colour_key
// (0xAARRGGBB) becomes 0, 0, 0, 0. The key carries alpha 255, as the pixel
// rule holds it; a key of any other alpha matches no pixel.
void clear_key(CL_PixelBuffer* pPixelBuffer, const Rect& area, uint32_t colour_key);

// Runs `rounds` rounds of bleeding over the area. A pixel is filled when its
// alpha is above 0 or an earlier round filled it. In each round, every pixel
// of alpha 0 not yet filled that has n >= 1 filled 8-neighbours inside the
// area takes, per channel, (sum over those neighbours + n / 2) / n of their
// red, green and blue from before the round, and counts as filled from then
// on. Alpha never changes; pixels no round reaches keep their bytes.
// Rounds of 0 or fewer do nothing.
//
// The work follows the frontier, so it costs about one pass over the area
// plus a few operations per pixel filled, however many rounds are asked for.
// Working memory is one byte per pixel of the area plus four per pixel of
// alpha 0 in it, freed on return; std::bad_alloc when it cannot be had.
void bleed(CL_PixelBuffer* pPixelBuffer, const Rect& area, int rounds);

// The edge work the settings ask for, on one area of an output once it is
// cut: the colour key cleared (--clear-key), then the rounds of bleeding
// (--bleed). Both modes call this alone: sequence mode on the whole output
// image, frame-sheet mode on each cell's slot. Nothing without either.
void apply_edge_settings(CL_PixelBuffer* pPixelBuffer, const Rect& area,
                         const OutputSettings& settings);

// True when apply_edge_settings changes any pixel: without that, an
// output is its cut alone.
bool edge_settings_change_pixels(const OutputSettings& settings);

// True when the settings change pixels under an alpha channel, which an
// image type without one (JPEG) would lose.
bool edge_settings_need_alpha(const OutputSettings& settings);

// The most working memory apply_edge_settings holds for an area of width x
// height pixels, for the memory budget: bleeding's, at most five bytes a
// pixel; none without bleeding.
uint64_t edge_settings_bytes(int64_t width, int64_t height, const OutputSettings& settings);
