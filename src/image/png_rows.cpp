/*
 * Turns rows of PNG samples into their filtered form and back, where a byte is kept as its
 * difference, modulo 256, from a prediction made of its left, upper and upper-left neighbours.
 * Filtering works out five candidates, sums their weights and copies out the lightest; unfiltering
 * adds the prediction back from front to back, as it needs neighbours already restored. The SSE2
 * blocks must give the same bytes as the scalar loops, which finish a row or do it alone.
 */
#include "image/png_rows.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The predictor of the Paeth filter: of left, above and upper left, the
// one nearest to left + above - upper left, in that order on ties.
inline uint8_t paeth(int a, int b, int c) {
  // The estimate a + b - c cancels out of each distance: its distance from a is b - c. With a =
  // 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is returned.
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// What a filtered byte adds to the sum the filter choice compares: its
// distance from zero as a signed byte.
inline size_t weight(uint8_t v) { return v < 128 ? v : 256u - v; }

#if defined(__SSE2__)

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// The sum of the weights of 16 filtered bytes, in the two halves.
inline __m128i weights16(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  // The unsigned minimum of v and -v is weight(v): 0xFE gives min(254, 2) = 2, and 0x80 stays 128.
  // The SAD against zero then adds up each group of 8 bytes.
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline size_t total(__m128i sums) {
  // Reads the low 32 bits of each half as a signed int, so a half must stay below 2^31; a block of
  // 16 bytes adds at most 8 x 128 = 1024 to it.
  return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// floor((a + b) / 2) per byte: the rounded-up average, less the bit that
// rounded it.
inline __m128i floor_average(__m128i a, __m128i b) {
  // For 3 and 4 the average rounds up to 4, the lowest bits differ, and taking 1 off gives 3.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of 8 samples held in 16-bit lanes.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
  // Differences need 16 bits: b - c and a - c span -255 to 255, and their sum, a + b - 2c, reaches
  // 510 either way.
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  __m128i pa = abs16(bc);
  const __m128i pb = abs16(ac);
  const __m128i pc = abs16(_mm_add_epi16(bc, ac));
  // b where pb < pa, and pa takes the smaller; then c where pc is smaller
  // still: the same choice as paeth() above.
  const __m128i take_b = _mm_cmpgt_epi16(pa, pb);
  __m128i pred = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, a));
  pa = _mm_min_epi16(pa, pb);
  const __m128i take_c = _mm_cmpgt_epi16(pa, pc);
  return _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, pred));
}

inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo =
      paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i hi =
      paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  // Each predictor is one of the input samples, so 0 to 255, and the saturating pack changes none.
  return _mm_packus_epi16(lo, hi);
}

#endif

}  // namespace

void filter_rgba_row(const uint8_t* row, const uint8_t* above, size_t length, uint8_t* scratch,
                     uint8_t* out) {
  uint8_t* sub = scratch;
  uint8_t* up = scratch + length;
  uint8_t* average = scratch + 2 * length;
  uint8_t* paeth_row = scratch + 3 * length;
  size_t sums[5] = {0, 0, 0, 0, 0};
  const auto add_weights = [&](size_t j) {
    sums[0] += weight(row[j]);
    sums[1] += weight(sub[j]);
    sums[2] += weight(up[j]);
    sums[3] += weight(average[j]);
    sums[4] += weight(paeth_row[j]);
  };

  // The first pixel has nothing to its left.
  const size_t first = length < 4 ? length : 4;
  for (size_t i = 0; i < first; ++i) {
    sub[i] = row[i];
    up[i] = static_cast<uint8_t>(row[i] - above[i]);
    average[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
    paeth_row[i] = static_cast<uint8_t>(row[i] - above[i]);  // paeth(0, b, 0) is b
    add_weights(i);
  }
  size_t i = first;
#if defined(__SSE2__)
  __m128i acc[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                    _mm_setzero_si128(), _mm_setzero_si128()};
  // All neighbours come from unfiltered rows, so 16 bytes can be done at once; i starts at 4 here,
  // which keeps i - 4 inside the row.
  for (; i + 16 <= length; i += 16) {
    const __m128i x = load16(row + i);
    const __m128i a = load16(row + i - 4);
    const __m128i b = load16(above + i);
    const __m128i c = load16(above + i - 4);
    const __m128i s = _mm_sub_epi8(x, a);
    const __m128i u = _mm_sub_epi8(x, b);
    const __m128i v = _mm_sub_epi8(x, floor_average(a, b));
    const __m128i p = _mm_sub_epi8(x, paeth16(a, b, c));
    store16(sub + i, s);
    store16(up + i, u);
    store16(average + i, v);
    store16(paeth_row + i, p);
    acc[0] = _mm_add_epi64(acc[0], weights16(x));
    acc[1] = _mm_add_epi64(acc[1], weights16(s));
    acc[2] = _mm_add_epi64(acc[2], weights16(u));
    acc[3] = _mm_add_epi64(acc[3], weights16(v));
    acc[4] = _mm_add_epi64(acc[4], weights16(p));
  }
  for (int f = 0; f < 5; ++f) sums[f] += total(acc[f]);
#endif
  // A 24-byte row leaves 4 bytes here with SSE2 and 20 without; a row of 4 bytes or fewer leaves
  // none.
  for (; i < length; ++i) {
    const uint8_t a = row[i - 4], b = above[i], c = above[i - 4];
    sub[i] = static_cast<uint8_t>(row[i] - a);
    up[i] = static_cast<uint8_t>(row[i] - b);
    average[i] = static_cast<uint8_t>(row[i] - ((a + b) >> 1));
    paeth_row[i] = static_cast<uint8_t>(row[i] - paeth(a, b, c));
    add_weights(i);
  }

  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sums[f] < sums[best]) best = f;
  }
  // The order must match sums and PngFilter, as the index is also written as the filter byte.
  const uint8_t* chosen[5] = {row, sub, up, average, paeth_row};
  out[0] = static_cast<uint8_t>(best);
  std::memcpy(out + 1, chosen[best], length);
}

bool unfilter_row(uint8_t filter, const uint8_t* in, const uint8_t* above, size_t length,
                  size_t bpp, uint8_t* out) {
  const size_t first = length < bpp ? length : bpp;
  switch (filter) {
    case kFilterNone:
      if (out != in) std::memmove(out, in, length);
      return true;
    case kFilterSub:
      if (out != in) std::memmove(out, in, first);
      // Runs front to back because each byte adds the restored one bpp before it. The cast wraps,
      // so 250 + 10 gives 4.
      for (size_t i = first; i < length; ++i) {
        out[i] = static_cast<uint8_t>(in[i] + out[i - bpp]);
      }
      return true;
    case kFilterUp: {
      size_t i = 0;
#if defined(__SSE2__)
      // out ends no later than in, so each store lands on bytes already read.
      for (; i + 16 <= length; i += 16) {
        store16(out + i, _mm_add_epi8(load16(in + i), load16(above + i)));
      }
#endif
      for (; i < length; ++i) out[i] = static_cast<uint8_t>(in[i] + above[i]);
      return true;
    }
    case kFilterAverage:
      for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(in[i] + (above[i] >> 1));
#if defined(__SSE2__)
      // One pixel a step, as each needs the restored pixel to its left, kept in a. Steps load and
      // store 4 whole bytes, so length must be a multiple of 4.
      if (bpp == 4) {
        __m128i a = load4(out);
        for (size_t i = 4; i < length; i += 4) {
          a = _mm_add_epi8(load4(in + i), floor_average(a, load4(above + i)));
          store4(out + i, a);
        }
        return true;
      }
#endif
      for (size_t i = first; i < length; ++i) {
        out[i] = static_cast<uint8_t>(in[i] + ((out[i - bpp] + above[i]) >> 1));
      }
      return true;
    case kFilterPaeth:
      // paeth(0, b, 0) is b.
      for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(in[i] + above[i]);
#if defined(__SSE2__)
      if (bpp == 4) {
        const __m128i zero = _mm_setzero_si128();
        __m128i a = _mm_unpacklo_epi8(load4(out), zero);
        __m128i c = _mm_unpacklo_epi8(load4(above), zero);
        for (size_t i = 4; i < length; i += 4) {
          const __m128i b = _mm_unpacklo_epi8(load4(above + i), zero);
          const __m128i x = _mm_unpacklo_epi8(load4(in + i), zero);
          // The mask wraps the sum modulo 256 before the pack, which would clamp it: 200 + 100 =
          // 300 must become 44, not 255.
          a = _mm_and_si128(_mm_add_epi16(x, paeth8(a, b, c)), _mm_set1_epi16(0xFF));
          store4(out + i, _mm_packus_epi16(a, a));
          c = b;
        }
        return true;
      }
#endif
      for (size_t i = first; i < length; ++i) {
        out[i] = static_cast<uint8_t>(in[i] + paeth(out[i - bpp], above[i], above[i - bpp]));
      }
      return true;
    default:
      // Nothing has been written to out here. decode_plain_png checks every row's filter byte
      // before its first call, so it ignores the result.
      return false;
  }
}
