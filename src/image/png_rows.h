// The row filters of PNG's filter method 0, both ways: choosing and
// applying a filter for each row the writer compresses, and undoing the
// filter of each row the reader inflates. Rows hold 8-bit samples; bpp is
// the bytes of one pixel (1 to 4). Above the first row, callers pass a row
// of zeros.
#pragma once

#include <cstddef>
#include <cstdint>

enum PngFilter : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

// Filters one RGBA row (bpp 4) of length bytes with every filter and
// writes the one whose output has the least sum of absolute values, read
// as signed bytes, to out: its filter byte, then length bytes. Ties go to
// the filter that comes first, so this is the rule libpng uses by default,
// and the same bytes on every platform. above is the row above; scratch
// holds 4 x length bytes.
void filter_rgba_row(const uint8_t* row, const uint8_t* above, size_t length, uint8_t* scratch,
                     uint8_t* out);

// Undoes filter on one row of length bytes from in into out (which may be
// in itself, or lie before it, as long as it ends no later than in does),
// with above the row above as it was before filtering, which must not
// overlap out. False for a filter byte above 4.
bool unfilter_row(uint8_t filter, const uint8_t* in, const uint8_t* above, size_t length,
                  size_t bpp, uint8_t* out);
