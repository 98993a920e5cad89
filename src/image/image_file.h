// Reading and writing image files: the provider registry, load_image,
// save_image and png_save_name.
#pragma once

#include <string>

#include "image/pixel_buffer.h"

// Reads the file into a new buffer; the reader is chosen by the last four
// characters of the name. Raises CL_Error on every failure.
CL_PixelBuffer load_image(const std::string& file_name);

// Writes the buffer; the writer is chosen by the text behind the last '.'.
// The file is replaced only once the new one is complete: on any failure an
// existing file of that name is left as it was.
void save_image(const CL_PixelBuffer& buffer, const std::string& file_name);

// Turns a name ending in ".bmp" into one ending in ".png", printing a notice
// that bitmaps cannot be saved.
std::string png_save_name(std::string name);

// The rules behind the three operations, exposed for tests.
std::string load_type_of(const std::string& file_name);
std::string save_type_of(const std::string& file_name);
std::string input_path_of(const std::string& file_name);
