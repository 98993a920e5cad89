// Placeholder so the tree links while this file is being written.
#include "image/providers.h"
#include "cl/error.h"

CL_PixelBuffer CL_JPEGProvider::load(ByteView) { throw CL_Error("JPEG reader not built yet"); }
void CL_JPEGProvider::save(const CL_PixelBuffer&, OutputFile&) { throw CL_Error("JPEG writer not built yet"); }
