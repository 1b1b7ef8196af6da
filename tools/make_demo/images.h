// Draws the tile images and the user guide of the demo start directory.
#pragma once

#include <string>

namespace demo {

// Writes "users.png", "cerrar.png", "book.png", "copy.png", "revisar.png",
// "back.png" (with alpha), "Internet.bmp", "files.bmp" into dir.
// Returns false and a message on the first failure.
bool writeImages(const std::string& dir, std::string& error);

// Writes a short user guide "guia01.pdf" into dir.
bool writeGuide(const std::string& dir, std::string& error);

}  // namespace demo
