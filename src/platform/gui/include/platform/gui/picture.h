// Pictures of the GUI kit: image files and image resources, decoded.
//
// BMP files and bitmap resources are read by the kit itself (1, 4, 8, 16, 24
// and 32 bits per pixel, uncompressed, RLE4/RLE8 or with bit fields; bottom-up
// or top-down). Every other format goes through the FreeImage library, which
// is loaded at run time ("libfreeimage.so.3") the first time it is needed and
// then held. When it cannot be loaded, each attempt to decode an existing
// non-BMP image shows the box "Cannot load FreeImage.dll" (caption "Alert")
// and leaves the picture empty; the load is tried again the next time.
// The environment variable NOCTEL_FREEIMAGE (or setFreeImageLibrary()) names
// another library file to load instead: "/nonexistent" makes the load fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first
    bool hasAlpha = false;              // the alpha values are meaningful
    bool empty() const { return width <= 0 || height <= 0; }
};

// Decodes BMP data: a whole file ("BM" header) or a bare bitmap (the
// resource form, starting at the info header). Empty on malformed data.
// A 32-bit bitmap has alpha when any of its alpha bytes is not 0.
Picture readBmp(const unsigned char* data, std::size_t size);

// The picture in the image file name (a DOS path, resolved against the
// current directory without regard to case). Empty when the file does not
// exist or cannot be read; see above for the FreeImage box.
Picture loadPictureFile(std::string_view name);

// The picture name from the current resource module: first as raw image data
// (type "RCDATA", decoded by FreeImage), then as a bitmap (type "BITMAP").
// Empty when neither is there or the data cannot be decoded.
Picture loadPictureResource(std::string_view name);

// Raw image data decoded by FreeImage (any format it reads). Empty, with the
// box above when the library cannot be loaded, or on undecodable data.
Picture decodeWithFreeImage(const unsigned char* data, std::size_t size);

// Names the library file that FreeImage is loaded from from now on (empty:
// the default or NOCTEL_FREEIMAGE); a library loaded already stays.
void setFreeImageLibrary(std::string path);
// Forgets a loaded library so the next decode loads again (tests).
void resetFreeImage();

}  // namespace gui
