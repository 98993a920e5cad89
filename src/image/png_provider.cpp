// Placeholder so the tree links while this file is being written.
#include "image/providers.h"
#include "cl/error.h"

CL_PixelBuffer CL_PNGProvider::load(ByteView) { throw CL_Error("PNG reader not built yet"); }
void CL_PNGProvider::save(const CL_PixelBuffer&, OutputFile&) { throw CL_Error("PNG writer not built yet"); }
