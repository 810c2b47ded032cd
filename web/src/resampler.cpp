// Debian's stb_image_resize is a header of declarations and, once, its implementation: the
// native build links libstb; the module compiles it here.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
