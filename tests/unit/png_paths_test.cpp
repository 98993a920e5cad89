// The two PNG reading paths held to each other: every file, whole or
// damaged, reads through CL_PNGProvider::load as libpng alone reads it
// (the same pixels, or a refusal with the same message), and the reader's
// own path takes exactly the files it is for. And the writer's row
// filters are the ones libpng chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cl/error.h"
#include "cl/output_file.h"
#include "image/png_reader.h"
#include "image/png_writer.h"
#include "image/providers.h"
#include "support/png_file.h"
#include "support/reader_check.h"
#include "support/run.h"

namespace {

// A load's whole result: the message it was refused with, or the image.
struct Outcome {
  // Empty means that the load succeeded. A refusal leaves the size at 0 x 0 and the pixels empty,
  // because they are filled in only after load returns.
  std::string error;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  // Messages count as well as pixels: two refusals for different reasons are not equal.
  bool operator==(const Outcome& o) const {
    return error == o.error && width == o.width && height == o.height && pixels == o.pixels;
  }
};

// Lets a failed comparison print something readable. Pixels are left out, so two images of one
// size that differ only in colour print the same text.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (!o.error.empty()) return out << "refused: " << o.error;
  return out << o.width << " x " << o.height << " image";
}

Outcome outcome_of(CL_PixelBuffer (*load)(ByteView), const std::vector<uint8_t>& bytes) {
  Outcome o;
  try {
    // Reading through read_pixel makes the comparison one of colours, so the two paths may return
    // buffers of different pixel formats. Only CL_Error counts as a refusal; another exception is
    // not turned into an outcome.
    const CL_PixelBuffer image = load(ByteView{bytes.data(), bytes.size()});
    o.width = image.get_width();
    o.height = image.get_height();
    for (int y = 0; y < o.height; ++y) {
      for (int x = 0; x < o.width; ++x) o.pixels.push_back(image.read_pixel(x, y));
    }
  } catch (const CL_Error& e) {
    o.error = e.message();
  }
  return o;
}

// Whether the reader's own path decodes the file, rather than leaving it
// to libpng.
bool own_path_takes(const std::vector<uint8_t>& bytes) {
  // The own path can decline at two points: while parsing the chunks, or while decoding the image
  // data. Either empty result means that libpng gets the file.
  const std::optional<PlainPng> png = parse_plain_png(ByteView{bytes.data(), bytes.size()});
  return png && decode_plain_png(*png).has_value();
}

int channels(int colour_type) {
  // Samples per pixel by PNG colour type: RGBA 4, RGB 3, grey with alpha 2, and 1 for grey and for
  // palette indices.
  return colour_type == 6 ? 4 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 1;
}

// Smooth ramps, flat runs and noise side by side, so that libpng's writer
// picks every row filter, and rows wide enough for the vector loops.
PngImage picture(int colour_type, int depth, uint32_t width, uint32_t height) {
  PngImage image;
  image.colour_type = colour_type;
  image.bit_depth = depth;
  image.width = width;
  image.height = height;
  const uint32_t max = (1u << depth) - 1;
  // A fixed start value gives the same picture on every run, and the unsigned arithmetic below
  // wraps without undefined behaviour.
  uint32_t noise = 99;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels(colour_type); ++c) {
        noise = noise * 1103515245u + 12345u;
        // Bands are 7 pixels wide and move every 5 rows. In row 0, columns 0 to 6 are ramp, 7 to
        // 13 flat, 14 to 20 noise, and column 21 is ramp again.
        const uint32_t band = (x / 7 + y / 5) % 3;
        const uint32_t v = band == 0   ? (x * 9 + y * 3 + uint32_t(c) * 50)
                           : band == 1 ? 200 + uint32_t(c)
                                       : noise >> 12;
        // Brings the value into the depth's range: 200 stays 200 at 8 bits but becomes 200 % 4 = 0
        // at 2 bits.
        image.samples.push_back(static_cast<uint16_t>(v % (max + 1)));
      }
    }
  }
  if (colour_type == 3) {
    // The palette gets an entry for every value the depth can hold, so no index of a picture falls
    // outside it. Red wraps: entry 100 has 300 - 256 = 44.
    for (uint32_t i = 0; i <= max; ++i) {
      image.palette.push_back({uint8_t(i * 3), uint8_t(255 - i), uint8_t(i / 2 + 7)});
    }
  }
  return image;
}

// Equal outcomes do not tell which path read the file, since load falls back on libpng. Tests that
// care ask own_path_takes as well.
void expect_same_outcome(const std::vector<uint8_t>& bytes) {
  EXPECT_EQ(outcome_of(CL_PNGProvider::load, bytes),
            outcome_of(CL_PNGProvider::load_with_libpng, bytes));
}

TEST(PngPathsTest, EveryKindOfFileReadsAsLibpngReadsIt) {
  struct Kind {
    int colour_type;
    std::vector<int> depths;
  };
  // These are all the pairs of colour type and bit depth that PNG allows.
  const Kind kinds[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  for (const Kind& kind : kinds) {
    for (const int depth : kind.depths) {
      for (const bool interlaced : {false, true}) {
        // With and without a transparency chunk where the type takes one.
        for (const bool transparency : {false, true}) {
          // Types 4 and 6 carry a full alpha channel, and PNG forbids a transparency chunk beside
          // it.
          if (transparency && (kind.colour_type == 4 || kind.colour_type == 6)) continue;
          // A width of 37 leaves the last byte of a row partly used at depths below 8: at 1 bit,
          // 37 pixels take 4 full bytes and 5 bits of a fifth.
          PngImage image = picture(kind.colour_type, depth, 37, 11);
          image.interlaced = interlaced;
          // Palette entries beyond the listed alpha values stay opaque.
          if (transparency && kind.colour_type == 3) image.palette_alpha = {0, 128, 255, 7};
          // The transparent grey is taken from the picture itself, so at least one pixel must turn
          // transparent.
          if (transparency && kind.colour_type == 0) image.transparent = {image.samples[5]};
          if (transparency && kind.colour_type == 2) {
            image.transparent = {image.samples[0], image.samples[1], image.samples[2]};
          }
          SCOPED_TRACE("colour type " + std::to_string(kind.colour_type) + ", depth " +
                       std::to_string(depth) + (interlaced ? ", interlaced" : "") +
                       (transparency ? ", tRNS" : ""));
          const std::vector<uint8_t> bytes = encode_png(image);
          const Outcome libpng = outcome_of(CL_PNGProvider::load_with_libpng, bytes);
          // libpng must accept the file first; otherwise two equal refusals would pass as
          // agreement.
          ASSERT_EQ(libpng.error, "");
          EXPECT_EQ(outcome_of(CL_PNGProvider::load, bytes), libpng);
          // The own path is for 8-bit files without interlacing, with or without transparency. A
          // wider or narrower own path has to change this condition too.
          EXPECT_EQ(own_path_takes(bytes), depth == 8 && !interlaced);
        }
      }
    }
  }
}

// --- damaged and unusual files --------------------------------------------

std::vector<uint8_t> idat_stream(const std::vector<PngChunk>& chunks) {
  // The IDAT chunks together carry one zlib stream, which may be cut anywhere, so it makes sense
  // only once joined.
  std::vector<uint8_t> stream;
  for (const PngChunk& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}

// The chunks with the IDAT chunks replaced by the stream cut into pieces
// of piece bytes (0: one chunk).
std::vector<PngChunk> with_stream(const std::vector<PngChunk>& chunks,
                                  const std::vector<uint8_t>& stream, size_t piece = 0) {
  std::vector<PngChunk> out;
  bool placed = false;
  for (const PngChunk& c : chunks) {
    if (c.type != "IDAT") {
      out.push_back(c);
      continue;
    }
    // The whole new stream goes where the first IDAT chunk stood; the later ones are dropped. The
    // index of the first IDAT therefore stays valid in the result.
    if (placed) continue;
    placed = true;
    // A stream of 250 bytes with piece = 100 becomes chunks of 100, 100 and 50. An empty stream
    // gives no chunk at all, as the loop never starts.
    const size_t step = piece ? piece : stream.size();
    for (size_t at = 0; at < stream.size(); at += step) {
      const size_t n = std::min(step, stream.size() - at);
      out.push_back(
          {"IDAT", std::vector<uint8_t>(stream.begin() + long(at), stream.begin() + long(at + n))});
    }
  }
  return out;
}

size_t index_of(const std::vector<PngChunk>& chunks, const std::string& type) {
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == type) return i;
  }
  throw std::runtime_error("no " + type);
}

// The list is taken by value, so the caller's chunks stay as they were and one good list serves
// many cases.
std::vector<PngChunk> inserted(std::vector<PngChunk> chunks, size_t at, PngChunk chunk) {
  chunks.insert(chunks.begin() + long(at), std::move(chunk));
  return chunks;
}

// The file with one byte of the named chunk's CRC flipped.
std::vector<uint8_t> bad_crc(const std::vector<PngChunk>& chunks, const std::string& type) {
  std::vector<uint8_t> file = join_png(chunks);
  // The PNG signature takes the first 8 bytes. Each chunk is then a 4-byte length, a 4-byte type,
  // the data and a 4-byte CRC, so the CRC of a 13-byte IHDR starts at 8 + 8 + 13 = 29.
  size_t pos = 8;
  for (const PngChunk& c : chunks) {
    // Only the first chunk of that type is damaged, and the flipped bit lies in the CRC, so the
    // chunk's data stays correct.
    if (c.type == type) {
      file[pos + 8 + c.data.size()] ^= 0x40;
      return file;
    }
    pos += 12 + c.data.size();
  }
  throw std::runtime_error("no " + type);
}

// The rows of an image, filtered with filter None, inflated.
std::vector<uint8_t> raw_rows(const PngImage& image, size_t rows) {
  // Counts one byte per sample, so it fits 8-bit images only.
  const size_t row = size_t{image.width} * channels(image.colour_type);
  std::vector<uint8_t> out;
  for (size_t y = 0; y < rows; ++y) {
    out.push_back(0);
    for (size_t i = 0; i < row; ++i) {
      // The row number wraps round, so more rows than the image has can be asked for: row height
      // repeats row 0.
      out.push_back(static_cast<uint8_t>(image.samples[(y % image.height) * row + i]));
    }
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<uint8_t> bytes;
  bool own_path;  // whether the own path reads it
};

std::vector<Case> damaged_cases(const PngImage& image) {
  const std::vector<PngChunk> good = split_png(encode_png(image));
  const std::vector<uint8_t> stream = idat_stream(good);
  const size_t idat = index_of(good, "IDAT");
  std::vector<uint8_t> bad_adler = stream;
  // A zlib stream ends with the four bytes of its Adler-32, so this spoils the checksum and leaves
  // the compressed data whole.
  bad_adler.back() ^= 1;
  std::vector<uint8_t> trailing = stream;
  trailing.insert(trailing.end(), {1, 2, 3});
  const std::vector<uint8_t> no_adler(stream.begin(), stream.end() - 4);
  std::vector<uint8_t> small_window = zlib_compress(raw_rows(image, image.height));
  small_window[0] = 0x08;  // a window of 256 bytes
  // The two header bytes, read as one big-endian number, must be a multiple of 31. 0x0800 is 2048,
  // which leaves 2, so the second byte is 29 and 2077 = 67 x 31.
  small_window[1] = static_cast<uint8_t>(31 - (0x08 * 256) % 31);
  std::vector<uint8_t> bad_filter = raw_rows(image, image.height);
  // PNG defines the filter types 0 to 4, so 5 in front of the first row names no filter.
  bad_filter[0] = 5;
  const PngChunk text{"tEXt", {'k', 0, 'v'}};

  // The last member says whether the own path takes the file, not whether it loads. Where it is
  // false, libpng decides, and the test compares only that both give the same result.
  std::vector<Case> cases = {
      {"as written", join_png(good), true},
      {"bad IHDR CRC", bad_crc(good, "IHDR"), false},
      {"bad IDAT CRC", bad_crc(with_stream(good, stream, 100), "IDAT"), false},
      {"bad IEND CRC", bad_crc(good, "IEND"), false},
      {"bad CRC of a skipped chunk", bad_crc(inserted(good, 1, text), "tEXt"), true},
      {"stream in one-byte chunks", join_png(with_stream(good, stream, 1)), true},
      {"empty IDAT chunks",
       join_png(inserted(inserted(with_stream(good, stream, 50), idat, {"IDAT", {}}), idat + 2,
                         {"IDAT", {}})),
       true},
      {"bad Adler-32", join_png(with_stream(good, bad_adler)), false},
      {"bytes after the stream", join_png(with_stream(good, trailing)), false},
      {"no Adler-32", join_png(with_stream(good, no_adler)), false},
      {"a row short", join_png(with_stream(good, zlib_compress(raw_rows(image, image.height - 1)))),
       false},
      {"a row too many",
       join_png(with_stream(good, zlib_compress(raw_rows(image, image.height + 1)))), false},
      {"filter byte 5", join_png(with_stream(good, zlib_compress(bad_filter))), false},
      // zlib, as libpng drives it, may refuse distances past a small
      // window; the own path takes such a stream only when the window
      // holds all of the image data.
      {"window of 256 bytes", join_png(with_stream(good, small_window)),
       raw_rows(image, image.height).size() <= 256},
      {"IDAT split by another chunk",
       join_png(inserted(with_stream(good, stream, stream.size() / 2), idat + 1, text)), false},
      {"chunk before IHDR", join_png(inserted(good, 0, text)), false},
      {"unknown critical chunk", join_png(inserted(good, 1, {"CRIT", {1}})), false},
      {"chunk type not letters", join_png(inserted(good, 1, {"te#t", {1}})), false},
      {"second IHDR", join_png(inserted(good, 1, good[0])), false},
      {"IEND with data",
       join_png(inserted(std::vector<PngChunk>(good.begin(), good.end() - 1), good.size() - 1,
                         {"IEND", {0}})),
       false},
      {"no IEND", join_png(std::vector<PngChunk>(good.begin(), good.end() - 1)), false},
      {"bytes after IEND",
       [&] {
         // The damage is behind the last chunk, where reading has already ended, so the own path
         // still takes the file.
         std::vector<uint8_t> f = join_png(good);
         f.insert(f.end(), {9, 9, 9});
         return f;
       }(),
       true},
      {"no IDAT", join_png({good[0], {"IEND", {}}}), false},
      {"large skipped chunk",
       join_png(inserted(good, 1, {"zzZz", std::vector<uint8_t>(kPngChunkMemoryMax + 1, 7)})),
       false},
  };
  for (Case& c : cases) c.name += " (colour type " + std::to_string(image.colour_type) + ")";
  return cases;
}

TEST(PngPathsTest, DamagedFilesFareAsInLibpng) {
  PngImage grey = picture(0, 8, 40, 9);
  grey.transparent = {grey.samples[3]};
  PngImage palette = picture(3, 8, 40, 9);
  palette.palette_alpha = {0, 50};
  // The 3 x 2 RGB image inflates to 2 x (1 + 9) = 20 bytes and is the one that fits the 256-byte
  // window. The RGBA image has 9 x 161 = 1449 bytes, the grey and palette ones 9 x 41 = 369.
  for (const PngImage& image : {picture(6, 8, 40, 9), picture(2, 8, 3, 2), grey, palette}) {
    for (const Case& c : damaged_cases(image)) {
      SCOPED_TRACE(c.name);
      expect_same_outcome(c.bytes);
      EXPECT_EQ(own_path_takes(c.bytes), c.own_path);
    }
  }
}

TEST(PngPathsTest, PaletteAndTransparencyRulesAreLibpngs) {
  PngImage image = picture(3, 8, 20, 3);
  image.palette_alpha = {10, 20};
  std::vector<PngChunk> good = split_png(encode_png(image));
  const size_t plte = index_of(good, "PLTE"), trns = index_of(good, "tRNS");
  // 300 bytes are 100 entries, while the flat band of the picture uses index 200, so the case is
  // sure to occur.
  good[plte].data.resize(300);  // indices past its 100 entries read black
  const size_t idat = index_of(good, "IDAT");
  std::vector<PngChunk> long_trns = good;
  // One alpha value more than the palette's 100 entries.
  long_trns[trns].data.assign(101, 1);
  std::vector<PngChunk> swapped = good;
  std::swap(swapped[plte], swapped[trns]);

  PngImage rgb = picture(2, 8, 20, 3);
  rgb.transparent = {rgb.samples[0], rgb.samples[1], rgb.samples[2]};
  const std::vector<PngChunk> rgb_chunks = split_png(encode_png(rgb));
  PngImage grey = picture(0, 8, 20, 3);
  grey.transparent = {grey.samples[0]};
  std::vector<PngChunk> grey_chunks = split_png(encode_png(grey));
  // A value above any 8-bit sample, of which libpng warns; its low byte is
  // the first pixel's.
  grey_chunks[index_of(grey_chunks, "tRNS")].data[0] = 1;
  const Case cases[] = {
      {"as written", join_png(good), true},
      {"tRNS longer than the palette", join_png(long_trns), false},
      {"tRNS before PLTE", join_png(swapped), false},
      {"second tRNS", join_png(inserted(good, trns, good[trns])), false},
      {"second PLTE", join_png(inserted(good, plte, good[plte])), false},
      {"tRNS after IDAT", join_png(inserted(good, idat + 1, good[trns])), false},
      {"RGB with a suggested palette",
       join_png(inserted(rgb_chunks, 1, {"PLTE", {1, 2, 3, 4, 5, 6}})), true},
      {"PLTE in a grey image",
       join_png(inserted(split_png(encode_png(picture(0, 8, 5, 2))), 1, {"PLTE", {1, 2, 3}})),
       false},
      {"RGB tRNS", join_png(rgb_chunks), true},
      {"grey tRNS above 255", join_png(grey_chunks), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_outcome(c.bytes);
    EXPECT_EQ(own_path_takes(c.bytes), c.own_path);
  }
  std::vector<PngChunk> no_plte = good;
  // The tRNS chunk stands behind PLTE and goes first; erasing PLTE first would move it and make
  // the index trns wrong.
  no_plte.erase(no_plte.begin() + long(trns));
  no_plte.erase(no_plte.begin() + long(plte));
  expect_same_outcome(join_png(no_plte));
  // Names the message itself, so that the test does not rest on agreement between the two paths
  // alone.
  EXPECT_EQ(outcome_of(CL_PNGProvider::load, join_png(no_plte)).error,
            "IDAT: Missing PLTE before IDAT");
}

TEST(PngPathsTest, EveryPrefixOfAFileTheOwnPathReadsIsRefused) {
  // Pieces of 40 bytes put several chunk bounds into the file, so prefixes end inside chunks,
  // between them and inside their headers.
  const std::vector<uint8_t> file =
      join_png(with_stream(split_png(encode_png(picture(6, 8, 8, 4))),
                           idat_stream(split_png(encode_png(picture(6, 8, 8, 4)))), 40));
  // Were the whole file left to libpng, the prefixes would say nothing about the own path.
  ASSERT_TRUE(own_path_takes(file));
  EXPECT_TRUE(reader_check::every_prefix_refused(CL_PNGProvider::load, file));
  // Starts at 0, so the empty file is compared too. The check above asks that each prefix is
  // refused; this one asks that the message is libpng's.
  for (size_t n = 0; n < file.size(); ++n) {
    const std::vector<uint8_t> prefix(file.begin(), file.begin() + long(n));
    ASSERT_EQ(outcome_of(CL_PNGProvider::load, prefix),
              outcome_of(CL_PNGProvider::load_with_libpng, prefix))
        << n << " bytes";
  }
}

// --- the writer -----------------------------------------------------------

TEST(PngPathsTest, WriterChoosesLibpngsRowFilters) {
  // libpng's defaults filter each row adaptively; the writer's rows, once
  // inflated, are byte for byte the ones libpng compresses. Rows of noise,
  // ramps across, ramps down and smooth slopes make it choose every filter.
  PngImage image = picture(6, 8, 61, 40);
  uint32_t noise = 5;
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t i = 0; i < 61 * 4; ++i) {
      noise = noise * 1103515245u + 12345u;
      const uint32_t x = i / 4, c = i % 4;
      // One formula serves three rows in turn: rows 0 to 2 are noise, 3 to 5 a ramp across, 6 to 8
      // a ramp down, then the two slopes, and from row 15 on noise again.
      const uint32_t kinds[5] = {noise >> 24, x * 3 + c, y * 5 + c * 9, (x * x + y * y) / 9 + c,
                                 x * y / 4 + c};
      image.samples[y * 61 * 4 + i] = static_cast<uint16_t>(kinds[(y / 3) % 5] & 0xFF);
    }
  }
  // Inflating undoes the compression but not the filtering, so each row still has its filter byte
  // in front and the compressor's settings do not matter.
  const std::vector<uint8_t> libpng_rows = zlib_inflate(idat_stream(split_png(encode_png(image))));
  CL_PixelBuffer buffer(61, 40);
  for (size_t i = 0; i < image.samples.size(); ++i) {
    // The samples can be copied straight through because both sides hold R, G, B, A in 61 x 4 =
    // 244 bytes a row, without padding.
    buffer.get_data()[i] = static_cast<uint8_t>(image.samples[i]);
  }
  std::vector<uint8_t> ours(filtered_rows_size(61, 40));
  filter_png_rows(buffer, 0, 40, ours.data());
  EXPECT_EQ(ours, libpng_rows);
  std::vector<int> filters_used(5);
  // Each output row is a filter byte and 244 filtered bytes, so the filter of row y stands at y x
  // 245.
  for (size_t y = 0; y < 40; ++y) filters_used[ours[y * (61 * 4 + 1)]] = 1;
  // Guards the test itself: if a changed picture no longer led to every filter, the comparison
  // above would pass while checking less.
  EXPECT_EQ(filters_used, (std::vector<int>{1, 1, 1, 1, 1})) << "not every filter was chosen";

  // Stripes filtered apart give the same rows.
  std::vector<uint8_t> striped(ours.size());
  filter_png_rows(buffer, 0, 13, striped.data());
  // The arguments are first row and row count, 13 + 27 = 40. Row 13 starts a stripe but not the
  // image, so its filters must still work against the pixels of row 12.
  filter_png_rows(buffer, 13, 27, striped.data() + filtered_rows_size(61, 13));
  EXPECT_EQ(striped, ours);
}

TEST(PngPathsTest, ChunkBoundsDoNotDependOnThePieces) {
  std::vector<uint8_t> stream(3'000'000);
  // The pattern shifts slowly along the stream, so bytes lost, repeated or moved at a chunk bound
  // change the file.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + i / 1000);
  const auto written = [&](const std::vector<ByteView>& pieces) {
    TempDir dir;
    OutputFile out(dir.file("x.png"));
    EXPECT_TRUE(out.open());
    EXPECT_TRUE(write_png_chunks(out.stream(), 5, 6, pieces));
    // The file must be committed before it is read back, as only then does it stand under its own
    // name.
    out.commit();
    return dir.read("x.png");
  };
  const std::vector<uint8_t> whole = written({ByteView{stream.data(), stream.size()}});
  // Pieces of 1, 1,500,000 and 1,499,999 bytes make up the same 3,000,000. The single byte in
  // front shifts every later bound, so chunks that followed the pieces would differ.
  const std::vector<uint8_t> pieces =
      written({ByteView{stream.data(), 1}, ByteView{stream.data() + 1, 1'500'000},
               ByteView{stream.data() + 1'500'001, stream.size() - 1'500'001}});
  EXPECT_EQ(whole, pieces);
  std::vector<std::string> types;
  for (const PngChunk& c : split_png(whole)) types.push_back(c.type);
  // The single piece alone already comes out as three IDAT chunks, so the split is made by size
  // and not by the number of pieces.
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IDAT", "IDAT", "IEND"}));
}

}  // namespace
