#include "image/image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "cl/error.h"
#include "cl/output_file.h"
#include "cl/platform.h"
#include "image/providers.h"

namespace {

// One entry of the registry. Providers that cannot write have no save and
// a refusal instead; those that write drop alpha or keep it.
struct Provider {
  const char* type;
  CL_PixelBuffer (*load)(ByteView);
  DecodeCost (*cost)(ByteView);
  void (*save)(const CL_PixelBuffer&, OutputFile&);
  std::string (*open_failure)(const std::string& target);
  const char* save_refusal;
  bool saves_alpha;
};

constexpr Provider kProviders[] = {
    {"png", &CL_PNGProvider::load, &CL_PNGProvider::cost, &CL_PNGProvider::save,
     &CL_PNGProvider::open_failure, nullptr, true},
    {"jpeg", &CL_JPEGProvider::load, &CL_JPEGProvider::cost, &CL_JPEGProvider::save,
     &CL_JPEGProvider::open_failure, nullptr, false},
    {"jpg", &CL_JPEGProvider::load, &CL_JPEGProvider::cost, &CL_JPEGProvider::save,
     &CL_JPEGProvider::open_failure, nullptr, false},
    {"tga", &CL_TargaProvider::load, &CL_TargaProvider::cost, nullptr, nullptr,
     "TargaProvider doesn't support saving", false},
    {"targa", &CL_TargaProvider::load, &CL_TargaProvider::cost, nullptr, nullptr,
     "TargaProvider doesn't support saving", false},
    {"bmp", &CL_BMPProvider::load, &CL_BMPProvider::cost, nullptr, nullptr,
     "BMPProvider doesn't support saving", false},
    {"pcx", &CL_PCXProvider::load, &CL_PCXProvider::cost, nullptr, nullptr,
     "PCXProvider doesn't support saving", false},
};

const Provider* find_provider(const std::string& type) {
  for (const Provider& provider : kProviders) {
    if (type == provider.type) return &provider;
  }
  return nullptr;
}

// Type names are compared exactly, letter case included.
const Provider& provider_for(const std::string& type) {
  if (const Provider* provider = find_provider(type)) return *provider;
  throw CL_Error("Unknown image provider type " + type);
}

constexpr size_t kMaxWorkingDirLength = 1024;

// No image the program accepts takes more than its pixel limit plus what
// any format adds; a longer file is refused instead of read into memory.
constexpr uint64_t kMaxFileBytes = 2 * kMaxImageBytes;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void refuse_as_too_large(const std::string& path) {
  throw CL_Error("File is too large to be read as an image: " + path);
}

// Read in steps until the file ends, and refused as soon as it gives one
// byte more than the limit: its size when opened is where the store
// starts, not what is trusted, since a file can grow while it is read or
// tell no size (as some system files do). The store grows by doubling,
// but never past the limit.
std::vector<uint8_t> read_bounded(std::FILE* file, uint64_t size, const std::string& path) {
  constexpr size_t kStep = size_t{1} << 16;
  constexpr size_t kLimit = static_cast<size_t>(kMaxFileBytes);
  if (size > kMaxFileBytes) refuse_as_too_large(path);
  std::vector<uint8_t> bytes;
  // Room for the whole file and the read that finds its end.
  bytes.reserve(static_cast<size_t>(std::min<uint64_t>(size + kStep, kLimit)));
  while (bytes.size() < kLimit) {
    const size_t old_size = bytes.size();
    const size_t step = std::min(kStep, kLimit - old_size);
    if (bytes.capacity() < old_size + step) {
      bytes.reserve(std::min(std::max(2 * bytes.capacity(), old_size + step), kLimit));
    }
    bytes.resize(old_size + step);
    const size_t got = std::fread(bytes.data() + old_size, 1, step, file);
    bytes.resize(old_size + got);
    if (got < step) return bytes;
  }
  uint8_t more = 0;
  if (std::fread(&more, 1, 1, file) == 1) refuse_as_too_large(path);
  return bytes;
}

// Only a regular file is read: a pipe or a device (a link to /dev/zero,
// say) is refused as it is opened, which never waits for it.
std::vector<uint8_t> read_whole_file(const std::string& path) {
  std::FILE* opened = nullptr;
  uint64_t size = 0;
  switch (cl_platform::open_regular_file(path, opened, size)) {
    case cl_platform::OpenResult::kCannotOpen: {
      // Out of descriptors or memory, the same file may open later.
      const FailureKind kind = failure_kind_of_errno(errno);
      throw CL_Error("Could not open file: " + path, kind);
    }
    case cl_platform::OpenResult::kNotRegular:
      throw CL_Error("Not a regular file, so not read as an image: " + path);
    case cl_platform::OpenResult::kOpened:
      break;
  }
  const std::unique_ptr<std::FILE, FileCloser> file(opened);
  errno = 0;
  std::vector<uint8_t> bytes = read_bounded(file.get(), size, path);
  if (std::ferror(file.get())) {
    const FailureKind kind = failure_kind_of_errno(errno);
    throw CL_Error("Could not open file: " + path, kind);
  }
  return bytes;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string empty_buffer_message(const CL_PixelBuffer& buffer, const std::string& file_name) {
  const std::string size = buffer.is_null() ? std::string("no")
                                            : std::to_string(buffer.get_width()) + " x " +
                                                  std::to_string(buffer.get_height());
  return "Cannot save " + file_name + ": the image to save is empty (" + size + " pixels)";
}

}  // namespace

std::string load_type_of(const std::string& file_name) {
  std::string type = file_name;
  if (type.size() >= 4) {
    type.erase(0, type.size() - 4);
    if (type[0] == '.') type.erase(0, 1);
  }
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return type;
}

std::string save_type_of(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? std::string() : file_name.substr(dot + 1);
}

std::string input_path_of(const std::string& file_name) {
  if (!file_name.empty() && (file_name[0] == '/' || file_name[0] == '\\')) return file_name;
  if (file_name.size() >= 2 && is_ascii_letter(file_name[0]) && file_name[1] == ':') {
    return file_name;
  }
  std::string dir;
  // Without a working directory the name can only be tried as it is.
  if (!cl_platform::current_directory(dir) || dir.empty()) return "./" + file_name;
  if (dir.size() >= kMaxWorkingDirLength) {
    throw CL_Error("Working dir is more than 1024 characters!");
  }
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + "./" + file_name;
}

CL_PixelBuffer load_image(const std::string& file_name) {
  return read_image_file(file_name).decode();
}

DecodeCost rgba_cost(int64_t width, int64_t height, uint64_t extra) {
  if (width < 0 || height < 0) return DecodeCost{0, 0, extra};
  // A forged header may claim far more than any image decoding accepts;
  // capped, the sum cannot overflow, and it still exceeds every budget.
  constexpr uint64_t kSideCap = uint64_t{1} << 24;
  const uint64_t w = std::min(static_cast<uint64_t>(width), kSideCap);
  const uint64_t h = std::min(static_cast<uint64_t>(height), kSideCap);
  return DecodeCost{width, height, 4 * w * h + std::min(extra, uint64_t{1} << 60)};
}

uint64_t save_cost(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  // A filter byte and 4 bytes a pixel a row, and as much again with room
  // to spare for the stream, whose worst case is a little larger.
  constexpr uint64_t kSideCap = uint64_t{1} << 24;
  const uint64_t w = std::min(static_cast<uint64_t>(width), kSideCap);
  const uint64_t h = std::min(static_cast<uint64_t>(height), kSideCap);
  const uint64_t filtered = h * (4 * w + 1);
  return 2 * filtered + filtered / 64 + (uint64_t{1} << 16);
}

EncodedImage read_image_file(const std::string& file_name) {
  const Provider& provider = provider_for(load_type_of(file_name));
  EncodedImage image;
  image.load_ = provider.load;
  image.bytes_ = read_whole_file(input_path_of(file_name));
  // A header the reader refuses costs nothing to wait for: decode() raises
  // that refusal itself, before it allocates anything for the image.
  try {
    image.cost_ = provider.cost(ByteView{image.bytes_.data(), image.bytes_.size()});
  } catch (...) {
    image.header_failure_ = std::current_exception();
  }
  return image;
}

CL_PixelBuffer EncodedImage::decode() const {
  if (header_failure_) std::rethrow_exception(header_failure_);
  return load_(ByteView{bytes_.data(), bytes_.size()});
}

namespace {

// The writer for file_name, once it is known that it will write the buffer;
// checked before any file is created: in frame-sheet mode the target may
// be the input sheet itself.
const Provider& writer_for(const CL_PixelBuffer& buffer, const std::string& file_name) {
  const Provider& provider = provider_for(save_type_of(file_name));
  if (!provider.save) throw CL_Error(provider.save_refusal);
  if (buffer.is_null() || buffer.get_width() <= 0 || buffer.get_height() <= 0) {
    throw CL_Error(empty_buffer_message(buffer, file_name));
  }
  return provider;
}

}  // namespace

void check_image(const CL_PixelBuffer& buffer, const std::string& file_name) {
  const Provider& provider = writer_for(buffer, file_name);
  if (!may_replace(file_name)) throw CL_Error(provider.open_failure(file_name));
}

PreparedImage prepare_image(const CL_PixelBuffer& buffer, const std::string& file_name) {
  const Provider& provider = writer_for(buffer, file_name);
  auto out = std::make_unique<OutputFile>(file_name);
  provider.save(buffer, *out);
  // A writer that returned without finishing has not written the file; say
  // so rather than report success.
  if (!out->finished()) throw CL_Error("Could not write " + file_name);
  return PreparedImage(std::move(out));
}

PreparedImage prepare_png_in_stripes(const std::string& file_name, uint32_t width, uint32_t height,
                                     const RowSource& rows, const StripeRunner& run) {
  auto out = std::make_unique<OutputFile>(file_name);
  CL_PNGProvider::save_in_stripes(width, height, rows, run, *out);
  if (!out->finished()) throw CL_Error("Could not write " + file_name);
  return PreparedImage(std::move(out));
}

bool saves_without_alpha(const std::string& file_name) {
  const Provider* provider = find_provider(save_type_of(file_name));
  return provider && provider->save && !provider->saves_alpha;
}

void save_image(const CL_PixelBuffer& buffer, const std::string& file_name) {
  prepare_image(buffer, file_name).commit();
}

SaveName png_save_name(std::string name) {
  if (save_type_of(name) != "bmp") return SaveName{std::move(name), false};
  name.replace(name.size() - 3, 3, "png");
  return SaveName{std::move(name), true};
}
