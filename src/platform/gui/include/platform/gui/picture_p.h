// Private to the kit: decoding a file through FreeImage.
#pragma once

#include <string>

#include "platform/gui/picture.h"

namespace gui {

// The picture in the (native) file path through FreeImage; the warning box
// and an empty picture when the library cannot be loaded.
Picture decodeFileWithFreeImage(const std::string& path);

}  // namespace gui
