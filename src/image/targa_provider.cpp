// Placeholder so the tree links while this file is being written.
#include "image/providers.h"
#include "cl/error.h"

CL_PixelBuffer CL_TargaProvider::load(ByteView) { throw CL_Error("TGA reader not built yet"); }
