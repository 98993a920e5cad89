#include "sequence.h"

#include <cstdint>
#include <string>

#include "bounds.h"
#include "cl/error.h"
#include "cl/string_help.h"
#include "console.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "options.h"

namespace {

std::string rect_text(const Rect& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + "]";
}

// The write pass cuts shared_rect out of every input without the size check
// of the bounds pass: a blank input of another size, or a file replaced
// between the two passes, may be too small for it.
void check_holds(const CL_PixelBuffer& image, const Rect& rect, const std::string& path) {
  if (rect.left < 0 || rect.top < 0 || rect.right > image.get_width() ||
      rect.bottom > image.get_height()) {
    throw CL_Error("Error, " + path + " (Size: " + std::to_string(image.get_width()) + " X " +
                   std::to_string(image.get_height()) +
                   ") does not hold the final bounding Rect " + rect_text(rect));
  }
}

}  // namespace

Sequence::Sequence(std::string input_prefix, std::string output_base)
    : inputs_(std::move(input_prefix), std::move(output_base)) {}

void Sequence::run() {
  inputs_.scan_inputs();
  bounds_pass();
  write_pass();
}

void Sequence::bounds_pass() {
  const PixelRule rule{options.use_colour_key, options.colour_key};
  bool first_found = true;
  for (const std::string& name : inputs_.file_names) {
    const std::string path = inputs_.input_dir + name;
    log_message("", "%1 - ", path);
    const CL_PixelBuffer image = load_image(path);
    const BoundsResult bounds = find_opaque_bounds(image, rule);
    log_rect("Rect [%1, %2, %3, %4] (Size: %5 X %6)\n", bounds.rect);
    if (!bounds.found) {
      log_message("", "** Warning: Blank image detected.  Ignoring for size calculations. **\n");
      continue;
    }
    const Rect size(0, 0, image.get_width(), image.get_height());
    if (first_found) {
      reference_rect = size;
      shared_rect = bounds.rect;
      first_found = false;
    } else if (size != reference_rect) {
      throw CL_Error("Error, all images need to be the exact same dimensions for this to work!");
    } else {
      shared_rect = union_rect(shared_rect, bounds.rect);
    }
  }
  log_rect("Final bounding Rect [%1, %2, %3, %4] (Size: %5 X %6)\n", shared_rect);
}

void Sequence::write_pass() {
  const int32_t p = options.padding;
  for (const std::string& name : inputs_.file_names) {
    const std::string path = inputs_.input_dir + name;
    const CL_PixelBuffer source = load_image(path);

    // Widened in 64 bits: a huge padding must end in the size check below,
    // not in an overflow.
    const int64_t pad = p > 0 ? p : 0;
    const int64_t width = int64_t{shared_rect.get_width()} + 2 * pad;
    const int64_t height = int64_t{shared_rect.get_height()} + 2 * pad;
    check_image_size(width, height);
    const int32_t w = static_cast<int32_t>(width);
    const int32_t h = static_cast<int32_t>(height);

    // A negative padding makes the destination larger than shared_rect. The
    // copy refuses that itself, except when shared_rect is all zero, which it
    // reads as "the whole source at the destination's size": refuse it here
    // for every shared_rect, before a pixel is touched.
    // (The sizes are compared in 64 bits, so no padding can overflow them.)
    if (w - 2 * int64_t{p} != shared_rect.get_width() ||
        h - 2 * int64_t{p} != shared_rect.get_height()) {
      throw CL_Error(
          "Source and destination rects must have same size. Scaled converting not supported.");
    }
    const Rect dest(p, p, w - p, h - p);
    check_holds(source, shared_rect, path);

    CL_PixelBuffer output(w, h);
    if (p > 0) clear_buffer(&output, 0);
    source.copy_rect(output, dest, shared_rect);

    const std::string output_path = sequence_output_path(inputs_, name);
    log_message("", "Writing %1...\n", output_path);
    save_image(output, output_path);
  }
}

std::string sequence_output_path(const InputSet& inputs, const std::string& file_name) {
  const std::string prefix_name = file_name_part(inputs.input_prefix);
  const size_t skip = prefix_name.size();
  if (file_name.size() < skip) {
    // Wildcards in the prefix can match fewer characters than they count.
    throw CL_Error("Error, cannot name the output of " + inputs.input_dir + file_name +
                   ": the name is shorter than the " + std::to_string(skip) +
                   " characters of " + prefix_name);
  }
  std::string tail = file_name.substr(skip);
  if (tail.size() >= 4) tail.resize(tail.size() - 4);
  return inputs.output_dir + file_name_part(inputs.output_base) + tail + ".png";
}
