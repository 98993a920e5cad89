// Placeholder so the tree links while this file is being written.
#include "image/image_file.h"
#include "cl/error.h"

CL_PixelBuffer load_image(const std::string&) { throw CL_Error("load_image not built yet"); }
void save_image(const CL_PixelBuffer&, const std::string&) { throw CL_Error("save_image not built yet"); }
std::string png_save_name(std::string name) { return name; }
std::string load_type_of(const std::string&) { return ""; }
std::string save_type_of(const std::string&) { return ""; }
std::string input_path_of(const std::string& n) { return n; }
