// Sequence mode end to end: every input measured, cut to the one shared
// rect with its transparent border, and written as PNG under its output
// name. Each test compares the whole console text, the exit status and the
// files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/run.h"
#include "support/tga_file.h"

namespace {

// Runs the real program on small images in a temporary directory and compares all it printed, its
// exit status and the files left behind. A test writes its inputs with put or dir.write, calls
// run_trellisan on dir.path(), then checks the text before the images, since a wrong rect shows up
// there first. GoogleTest builds a new fixture for each test, so no test sees the files of
// another. Expected pixels are worked out from the images built in memory, not from files the
// program may have replaced.
class SequenceRun : public testing::Test {
 protected:
  void put(const std::string& name, const TestImage& image) { dir.write(name, png_rgba(image)); }

  // The PNG output, checked to be 8-bit RGBA before it is decoded.
  TestImage output(const std::string& name) const {
    // These checks are EXPECT, not ASSERT, because ASSERT returns without a value and so does not
    // compile in a function that returns an image. After a wrong header the decoding still goes
    // ahead.
    const std::vector<uint8_t> file = dir.read(name);
    const PngHeader info = png_header(file);
    EXPECT_EQ(info.bit_depth, 8) << name;
    EXPECT_EQ(info.colour_type, 6) << name;
    return decode_png(file);
  }

  void expect_image(const std::string& name, const TestImage& expected) const {
    // The sizes must match before the loops run, because they index the actual image by the
    // expected width and height. A failed ASSERT leaves only this helper; the calling test goes on
    // to its next check.
    const TestImage actual = output(name);
    ASSERT_EQ(actual.width, expected.width) << name;
    ASSERT_EQ(actual.height, expected.height) << name;
    for (int y = 0; y < expected.height; ++y) {
      for (int x = 0; x < expected.width; ++x) {
        ASSERT_EQ(actual.at(x, y), expected.at(x, y)) << name << " at " << x << ", " << y;
      }
    }
  }

  // Holds the files of one test. Tests that loop over several cases make a TempDir for each case
  // instead, so that a listing shows only the files of that case.
  TempDir dir;
};

// Four 24 x 20 frames, each drawn in its own rect; their union is
// [4, 3, 18, 16].
struct Frame {
  const char* name;
  int left, top, right, bottom;
};
// No frame spans the union alone: left 4 and bottom 16 come from the fourth, top 3 from the
// second, right 18 from the third. A run that took the rect of any single frame would therefore
// fail.
const Frame kBirds[] = {{"Birds0001.png", 5, 4, 12, 10},
                        {"Birds0002.png", 8, 3, 15, 9},
                        {"Birds0003.png", 6, 6, 18, 12},
                        {"Birds0004.png", 4, 5, 10, 16}};

TEST_F(SequenceRun, TypicalRunCropsEveryFrameToTheSharedRectWithABorder) {
  std::vector<TestImage> frames;
  for (int i = 0; i < 4; ++i) {
    const Frame& f = kBirds[i];
    frames.push_back(marked_image(24, 20, f.left, f.top, f.right, f.bottom, i));
    // Transparent pixels inside the shared rect keep their colour bytes.
    frames.back().set(f.left == 4 ? 17 : 4, 15, 0x00123456);
    // The extra pixel has alpha 0, so it must not widen the frame's own rect. It sits in row 15,
    // the last row of the shared rect. The first three frames end above that row and take x 4; the
    // fourth is drawn there from x 4 to 9, so it takes x 17, the last shared column.
    put(f.name, frames.back());
  }

  // The star counts as part of the prefix length: "Birds*" is six characters, so Birds0001.png
  // loses "Birds0" and ".png", and the "001" left over gives CroppedBirds001.png.
  const RunResult r = run_trellisan(dir.path(), {"Birds*", "-o", "CroppedBirds", "-p", "2"});

  // The order of the text is part of the check: every input is measured, then the shared rect is
  // printed, and only then does the first output get its line.
  std::string expected = std::string(kBanner) + "Found 4 images to process.\n";
  for (const Frame& f : kBirds) {
    expected += std::string(f.name) + " - " + rect_line("Rect", f.left, f.top, f.right, f.bottom);
  }
  expected += rect_line("Final bounding Rect", 4, 3, 18, 16);
  for (const char* out : {"CroppedBirds001.png", "CroppedBirds002.png", "CroppedBirds003.png",
                          "CroppedBirds004.png"}) {
    expected += "Writing " + std::string(out) + "...\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
  // Comparing the whole listing also catches stray files, such as a temporary one left behind, and
  // shows that the inputs are still there under their names.
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{"Birds0001.png", "Birds0002.png", "Birds0003.png",
                                      "Birds0004.png", "CroppedBirds001.png", "CroppedBirds002.png",
                                      "CroppedBirds003.png", "CroppedBirds004.png"}));
  // 14 x 13 plus 2 on every side; the border is transparent black.
  for (int i = 0; i < 4; ++i) {
    expect_image("CroppedBirds00" + std::to_string(i + 1) + ".png",
                 crop_into(frames[i], 4, 3, 18, 16, 18, 17, 2, 2));
  }
}

TEST_F(SequenceRun, PaddingZeroHoldsOnlySourcePixels) {
  const TestImage a = marked_image(16, 16, 2, 3, 9, 7, 1);
  const TestImage b = marked_image(16, 16, 5, 1, 12, 5, 2);
  put("a1.png", a);
  put("a2.png", b);

  // Without -p the padding is 0. The union [2, 1, 12, 7] is 10 x 6, and that is exactly the output
  // size.
  const RunResult r = run_trellisan(dir.path(), {"a", "-o", "c"});

  EXPECT_EQ(r.out, std::string(kBanner) + "Found 2 images to process.\n" + "a1.png - " +
                       rect_line("Rect", 2, 3, 9, 7) + "a2.png - " +
                       rect_line("Rect", 5, 1, 12, 5) +
                       rect_line("Final bounding Rect", 2, 1, 12, 7) +
                       "Writing c1.png...\nWriting c2.png...\n");
  EXPECT_EQ(r.status, 0);
  expect_image("c1.png", crop_into(a, 2, 1, 12, 7, 10, 6, 0, 0));
  expect_image("c2.png", crop_into(b, 2, 1, 12, 7, 10, 6, 0, 0));
}

TEST_F(SequenceRun, NamesDropThePrefixLengthAndFourCharactersWhateverTheInputType) {
  const TestImage png = marked_image(8, 6, 2, 1, 5, 4, 1);
  put("Birds.png", png);
  TestImage tga_image = marked_image(8, 6, 1, 1, 7, 5, 2);
  // The .tga and .TGA files get the same bytes, so one expected image serves both and only the
  // case of the extension differs.
  TgaImage tga;
  tga.width = 8;
  tga.height = 6;
  tga.pixels = tga_image.pixels;
  dir.write("Birds0001.tga", tga_file(tga));
  dir.write("Birds0002.TGA", tga_file(tga));
  // A JPEG is opaque edge to edge, so the shared rect is the whole image.
  dir.write("Birds0003.jpeg", encode_jpeg(flat_jpeg_input(8, 6, 3, 90, 90, 90)));

  const RunResult r = run_trellisan(dir.path(), {"Birds", "-o", "CroppedBirds"});

  // The cut is always four characters, whatever the extension's length. Birds.png minus "Birds"
  // and ".png" leaves nothing, giving CroppedBirds.png. Birds0003.jpeg leaves "0003.jpeg", and
  // dropping "jpeg" keeps the dot, hence "0003..png".
  EXPECT_EQ(r.out,
            std::string(kBanner) + "Found 4 images to process.\n" + "Birds.png - " +
                rect_line("Rect", 2, 1, 5, 4) + "Birds0001.tga - " + rect_line("Rect", 1, 1, 7, 5) +
                "Birds0002.TGA - " + rect_line("Rect", 1, 1, 7, 5) + "Birds0003.jpeg - " +
                rect_line("Rect", 0, 0, 8, 6) + rect_line("Final bounding Rect", 0, 0, 8, 6) +
                "Writing CroppedBirds.png...\nWriting CroppedBirds0001.png...\n"
                "Writing CroppedBirds0002.png...\nWriting CroppedBirds0003..png...\n");
  EXPECT_EQ(r.status, 0);
  // The JPEG stretches the shared rect to the full 8 x 6, so the other outputs must equal their
  // whole source images and need no crop here.
  expect_image("CroppedBirds.png", png);
  expect_image("CroppedBirds0001.png", tga_image);
  expect_image("CroppedBirds0002.png", tga_image);
  // JPEG is lossy, so its colours are not compared pixel by pixel. Size and full alpha, the top
  // byte of a pixel, are what can be relied on.
  const TestImage jpeg_out = output("CroppedBirds0003..png");
  EXPECT_EQ(jpeg_out.width, 8);
  EXPECT_EQ(jpeg_out.height, 6);
  EXPECT_EQ(jpeg_out.at(3, 3) >> 24, 0xFFu);
}

TEST_F(SequenceRun, ColourKeyDecidesTheRectButOutputKeepsTheColours) {
  const uint32_t magenta = 0xFFFF00FF;
  // The background is opaque, so by alpha alone the rect would be the whole 12 x 10 image. Only
  // the key given with -t brings it down to the green box [3, 2, 7, 8].
  TestImage image(12, 10, magenta);
  image.fill(3, 2, 7, 8, 0xFF00FF00);
  image.set(4, 4, magenta);  // inside the rect: stays magenta, opaque
  put("k1.png", image);

  const RunResult r = run_trellisan(dir.path(), {"k", "-o", "out", "-t", "255,0,255"});

  EXPECT_EQ(r.out, std::string(kBanner) + "Found 1 images to process.\n" + "k1.png - " +
                       rect_line("Rect", 3, 2, 7, 8) +
                       rect_line("Final bounding Rect", 3, 2, 7, 8) + "Writing out1.png...\n");
  EXPECT_EQ(r.status, 0);
  expect_image("out1.png", crop_into(image, 3, 2, 7, 8, 4, 6, 0, 0));
}

TEST_F(SequenceRun, BlankImagesFirstAndInTheMiddleAreIgnoredForTheRect) {
  // The first file is blank and of another size: it neither sets the
  // reference size nor fails the size check, and its output is transparent.
  put("s1.png", TestImage(30, 30));
  const TestImage b = marked_image(20, 10, 4, 2, 8, 6, 2);
  put("s2.png", b);
  put("s3.png", TestImage(20, 10));
  const TestImage d = marked_image(20, 10, 10, 5, 15, 9, 4);
  put("s4.png", d);

  const RunResult r = run_trellisan(dir.path(), {"s", "-o", "o", "-p", "1"});

  // A blank image reports an empty rect at its centre, half its width and height: 15, 15 for 30 x
  // 30 and 10, 5 for 20 x 10. Those points must stay out of the union, which comes from s2 and s4
  // alone.
  EXPECT_EQ(r.out, std::string(kBanner) + "Found 4 images to process.\n" + "s1.png - " +
                       rect_line("Rect", 15, 15, 15, 15) + kBlankWarning + "s2.png - " +
                       rect_line("Rect", 4, 2, 8, 6) + "s3.png - " +
                       rect_line("Rect", 10, 5, 10, 5) + kBlankWarning + "s4.png - " +
                       rect_line("Rect", 10, 5, 15, 9) +
                       rect_line("Final bounding Rect", 4, 2, 15, 9) +
                       "Writing o1.png...\nWriting o2.png...\nWriting o3.png...\n"
                       "Writing o4.png...\n");
  EXPECT_EQ(r.status, 0);
  // The union [4, 2, 15, 9] is 11 x 7, and padding 1 makes it 13 x 9. Blank inputs still get an
  // output of that size, so the numbering has no gaps. The 30 x 30 image is large enough to hold
  // the rect.
  expect_image("o1.png", TestImage(13, 9));
  expect_image("o2.png", crop_into(b, 4, 2, 15, 9, 13, 9, 1, 1));
  expect_image("o3.png", TestImage(13, 9));
  expect_image("o4.png", crop_into(d, 4, 2, 15, 9, 13, 9, 1, 1));
}

TEST_F(SequenceRun, AllBlankWithPaddingGivesTransparentBorderOnlyImages) {
  // The pixels are white with alpha 0, so the images count as blank by alpha and not by colour.
  for (const char* name : {"e1.png", "e2.png", "e3.png"}) put(name, TestImage(10, 8, 0x00FFFFFF));

  const RunResult r = run_trellisan(dir.path(), {"e", "-o", "o", "-p", "3"});

  std::string expected = std::string(kBanner) + "Found 3 images to process.\n";
  for (const char* name : {"e1.png", "e2.png", "e3.png"}) {
    expected += std::string(name) + " - " + rect_line("Rect", 5, 4, 5, 4) + kBlankWarning;
  }
  expected += rect_line("Final bounding Rect", 0, 0, 0, 0) +
              "Writing o1.png...\nWriting o2.png...\nWriting o3.png...\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
  // The shared rect is 0 x 0, so 3 pixels of padding on each side make 6 x 6. The expected image
  // is transparent black: none of the white from the inputs may show.
  for (const char* name : {"o1.png", "o2.png", "o3.png"}) expect_image(name, TestImage(6, 6));
}

TEST_F(SequenceRun, AllBlankWithoutPaddingLeavesTheInputAsItWas) {
  // Without -o the output path is the input itself, and an empty image
  // cannot be saved: the file must survive the refusal.
  const std::vector<uint8_t> input = png_rgba(TestImage(10, 8));
  dir.write("blank1.png", input);

  const RunResult r = run_trellisan(dir.path(), {"blank"});

  // The line for the output is printed before the save is tried, so it appears even though the
  // save is refused.
  EXPECT_EQ(r.out, std::string(kBanner) + "Found 1 images to process.\n" + "blank1.png - " +
                       rect_line("Rect", 5, 4, 5, 4) + kBlankWarning +
                       rect_line("Final bounding Rect", 0, 0, 0, 0) + "Writing blank1.png...\n" +
                       failure("Cannot save blank1.png: the image to save is empty (0 x 0 "
                               "pixels)"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"blank1.png"});
  EXPECT_EQ(dir.read("blank1.png"), input);
}

TEST_F(SequenceRun, DifferentSizedImagesFailAfterTheSecondRectLine) {
  put("m1.png", marked_image(24, 20, 1, 1, 5, 5, 1));
  put("m2.png", marked_image(24, 21, 2, 2, 6, 6, 2));
  put("m3.png", marked_image(24, 20, 1, 1, 5, 5, 3));

  const RunResult r = run_trellisan(dir.path(), {"m", "-o", "o"});

  // The sizes are compared as each image is measured. m2 is one row taller than m1, so the run
  // stops there and m3, which would match, gets no line. Nothing has been written yet.
  EXPECT_EQ(
      r.out,
      std::string(kBanner) + "Found 3 images to process.\n" + "m1.png - " +
          rect_line("Rect", 1, 1, 5, 5) + "m2.png - " + rect_line("Rect", 2, 2, 6, 6) +
          failure("Error, all images need to be the exact same dimensions for this to work!"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"m1.png", "m2.png", "m3.png"}));
}

TEST_F(SequenceRun, NegativePaddingFailsBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    TestImage image;
    std::string rect_lines;
  };
  // With -p -2 the drawn 4 x 4 rect shrinks by 4 each way to 0 x 0, and the empty one would go
  // below zero. Both must end in the same message.
  const Case cases[] = {
      {"drawn", marked_image(8, 8, 2, 2, 6, 6, 1),
       rect_line("Rect", 2, 2, 6, 6) + rect_line("Final bounding Rect", 2, 2, 6, 6)},
      // The empty shared rect at the origin must not turn into a copy of
      // the whole source into a 0 x 0 buffer.
      {"blank", TestImage(8, 8),
       rect_line("Rect", 4, 4, 4, 4) + kBlankWarning +
           rect_line("Final bounding Rect", 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    const std::vector<uint8_t> input = png_rgba(c.image);
    here.write("n1.png", input);

    const RunResult r = run_trellisan(here.path(), {"n", "-p", "-2"});

    // No writing line is expected, because the cut fails before the output is announced. As there
    // is no -o, the output would be the input itself, so its bytes are compared below.
    EXPECT_EQ(r.out, std::string(kBanner) + "Found 1 images to process.\n" + "n1.png - " +
                         c.rect_lines +
                         failure("Source and destination rects must have same size. Scaled "
                                 "converting not supported."));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(here.list(), std::vector<std::string>{"n1.png"});
    EXPECT_EQ(here.read("n1.png"), input);
  }
}

TEST_F(SequenceRun, OutputDirectoryComesFromTheOutputBase) {
  struct Case {
    const char* output_base;
    const char* output;
  };
  // The base is joined to the rest of the name as plain text: "out/" plus "0001" gives
  // out/0001.png. A backslash in the base separates directories too and is printed as a slash.
  const Case cases[] = {{"out/", "out/0001.png"}, {"out\\Cropped", "out/Cropped0001.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_base);
    TempDir here;
    const TestImage image = marked_image(6, 6, 1, 2, 4, 5, 7);
    here.write("Birds0001.png", png_rgba(image));
    // The directory has to exist beforehand; a run does not create it, as the test with the
    // missing directory shows.
    here.make_dir("out");

    const RunResult r = run_trellisan(here.path(), {"Birds", "-o", c.output_base});

    EXPECT_EQ(r.out, std::string(kBanner) + "Found 1 images to process.\n" + "Birds0001.png - " +
                         rect_line("Rect", 1, 2, 4, 5) +
                         rect_line("Final bounding Rect", 1, 2, 4, 5) + "Writing " + c.output +
                         "...\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(here.list(), (std::vector<std::string>{"Birds0001.png", "out/", c.output}));
    // expect_image reads from the fixture's dir, so the file in this case's own directory is
    // decoded by hand.
    const TestImage written = decode_png(here.read(c.output));
    EXPECT_EQ(written.pixels, crop_into(image, 1, 2, 4, 5, 3, 3, 0, 0).pixels);
  }
}

TEST_F(SequenceRun, WithoutOutputNamePngInputsAreReplacedByTheirCrops) {
  dir.make_dir("in");
  const TestImage a = marked_image(10, 10, 1, 1, 4, 6, 1);
  const TestImage b = marked_image(10, 10, 3, 2, 8, 4, 2);
  dir.write("in/Birds1.png", png_rgba(a));
  dir.write("in/Birds2.png", png_rgba(b));

  const RunResult r = run_trellisan(dir.path(), {"in\\Birds"});

  EXPECT_EQ(r.out, std::string(kBanner) + "Found 2 images to process.\n" + "in/Birds1.png - " +
                       rect_line("Rect", 1, 1, 4, 6) + "in/Birds2.png - " +
                       rect_line("Rect", 3, 2, 8, 4) +
                       rect_line("Final bounding Rect", 1, 1, 8, 6) +
                       "Writing in/Birds1.png...\nWriting in/Birds2.png...\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"in/", "in/Birds1.png", "in/Birds2.png"}));
  // The files now hold the crops, so the expected pixels come from a and b as they were built. The
  // union [1, 1, 8, 6] makes both 7 x 5.
  expect_image("in/Birds1.png", crop_into(a, 1, 1, 8, 6, 7, 5, 0, 0));
  expect_image("in/Birds2.png", crop_into(b, 1, 1, 8, 6, 7, 5, 0, 0));
}

TEST_F(SequenceRun, InputTooSmallForTheSharedRectFailsAfterEarlierOutputsWereWritten) {
  // A blank image escapes the size check, but it cannot be cut to a rect
  // that reaches past its edges.
  const TestImage a = marked_image(20, 20, 5, 5, 15, 15, 1);
  put("t1.png", a);
  put("t2.png", marked_image(20, 20, 6, 6, 9, 9, 2));
  put("t3.png", TestImage(8, 8));
  put("t4.png", marked_image(20, 20, 6, 6, 9, 9, 4));

  const RunResult r = run_trellisan(dir.path(), {"t", "-o", "o"});

  // Unlike the size check, this one comes while outputs are being made: t3 ends at 8 and the rect
  // reaches 15. It fails before its own writing line, and t4 is never reached.
  EXPECT_EQ(r.out, std::string(kBanner) + "Found 4 images to process.\n" + "t1.png - " +
                       rect_line("Rect", 5, 5, 15, 15) + "t2.png - " +
                       rect_line("Rect", 6, 6, 9, 9) + "t3.png - " + rect_line("Rect", 4, 4, 4, 4) +
                       kBlankWarning + "t4.png - " + rect_line("Rect", 6, 6, 9, 9) +
                       rect_line("Final bounding Rect", 5, 5, 15, 15) +
                       "Writing o1.png...\nWriting o2.png...\n" +
                       failure("Error, t3.png (Size: 8 X 8) does not hold the final bounding Rect "
                               "[5, 5, 15, 15]"));
  EXPECT_EQ(r.status, 1);
  // Outputs finished before the failure stay on disk; the run does not take o1 and o2 back.
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{"o1.png", "o2.png", "t1.png", "t2.png", "t3.png", "t4.png"}));
  expect_image("o1.png", crop_into(a, 5, 5, 15, 15, 10, 10, 0, 0));
}

TEST_F(SequenceRun, MissingOutputDirectoryFailsAfterItsWritingLine) {
  put("w1.png", marked_image(4, 4, 0, 0, 2, 2, 1));

  const RunResult r = run_trellisan(dir.path(), {"w", "-o", "missing/c"});

  // The directory is first needed when the file is saved, so measuring succeeds and the system's
  // message follows the writing line. The listing then shows that no directory was made.
  EXPECT_EQ(r.out, std::string(kBanner) + "Found 1 images to process.\n" + "w1.png - " +
                       rect_line("Rect", 0, 0, 2, 2) +
                       rect_line("Final bounding Rect", 0, 0, 2, 2) +
                       "Writing missing/c1.png...\n" + failure("No such file or directory"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"w1.png"});
}

TEST_F(SequenceRun, NameShorterThanThePrefixFailsNamingTheFile) {
  // "B*????*" counts seven characters but matches the six of "Bi.png".
  put("Bi.png", marked_image(4, 4, 1, 1, 3, 3, 1));

  // A star may match nothing, so a pattern can be longer than a name it matches: B, an empty star,
  // "i.pn" for the four question marks, and "g" for the last star. Seven characters cannot be
  // dropped from six.
  const RunResult r = run_trellisan(dir.path(), {"B*????*", "-o", "c"});

  // The name is worked out after the shared rect is known but before anything is announced or
  // written, so the error follows the final rect directly.
  EXPECT_EQ(r.out, std::string(kBanner) + "Found 1 images to process.\n" + "Bi.png - " +
                       rect_line("Rect", 1, 1, 3, 3) +
                       rect_line("Final bounding Rect", 1, 1, 3, 3) +
                       failure("Error, cannot name the output of Bi.png: the name is shorter "
                               "than the 7 characters of B*????*"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"Bi.png"});
}

}  // namespace
