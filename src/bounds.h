// The pixel rule and the rectangle helpers both modes are built from.
#pragma once

#include <cstdint>

#include "cl/rect.h"
#include "image/pixel_buffer.h"

struct BoundsResult {
  Rect rect;
  bool found = false;  // the image holds at least one opaque pixel
};

// What counts as an empty pixel besides alpha 0: the user's colour key,
// when one was given, and faint pixels up to the alpha threshold. Passed to
// every step that measures, so that no deep code reads the global settings.
struct PixelRule {
  bool use_colour_key = false;
  uint32_t colour_key = 0;  // carries alpha 255
  // Pixels whose alpha is at most this count as empty too (--alpha); 0
  // leaves only alpha 0 empty.
  uint32_t alpha_threshold = 0;
};

// True when the colour counts as empty: alpha at most the rule's threshold
// (so alpha 0 always), or exactly the colour key when the rule has one.
bool is_transparent(uint32_t colour, const PixelRule& rule);

// The smallest rect holding every opaque pixel; for a blank image, the
// image's centre point (W / 2, H / 2, W / 2, H / 2) with found false.
BoundsResult find_opaque_bounds(const CL_PixelBuffer& image, const PixelRule& rule);

// The same for the part of the image inside `area`, which must lie inside
// the image, as if that part were an image of its own: the rect is in the
// area's coordinates, and a blank area gives the area's centre point.
BoundsResult find_opaque_bounds(const CL_PixelBuffer& image, const Rect& area,
                                const PixelRule& rule);

Rect union_rect(const Rect& a, const Rect& b);

// Fills every 32-bit word of every row with the colour's pixel value.
void clear_buffer(CL_PixelBuffer* pPixelBuffer, uint32_t colour);
