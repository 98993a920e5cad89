// Placeholder so the tree links while this file is being written.
#include "image/providers.h"
#include "cl/error.h"

CL_PixelBuffer CL_BMPProvider::load(ByteView) { throw CL_Error("BMP reader not built yet"); }
