// Placeholder so the tree links while this file is being written.
#include "bounds.h"
#include "cl/error.h"

bool is_transparent(uint32_t) { return false; }
BoundsResult find_opaque_bounds(const CL_PixelBuffer&) { return {}; }
Rect union_rect(const Rect& a, const Rect&) { return a; }
void clear_buffer(CL_PixelBuffer*, uint32_t) {}
CL_PixelBuffer cut_cell(int32_t, int32_t, const CL_PixelBuffer&, int32_t, int32_t) { throw CL_Error("cut_cell not built yet"); }
