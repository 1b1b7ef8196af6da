// Pictures on a window or dialog (TImage): an image file shown in its
// natural size.
//
// The file is read when the picture is made (BMP by the kit, other formats
// through FreeImage: see picture.h, which also says what happens when
// FreeImage cannot be loaded). A file that is missing or cannot be decoded
// gives an empty picture: no size, nothing shown, and it cannot be pressed;
// nothing is reported for a missing file. The picture belongs to its
// container and goes away with it; the pointer that New() returns stays valid
// while the container lives (or until end()).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/gui/container.h"

namespace gui {

class ImageWidget;

class TImage {
public:
    // Makes and shows the picture of fileName (a DOS path, relative to the
    // current directory) at (left, top) of parent's client area. A border
    // adds a one-pixel frame around the image. Returns null when parent has
    // no native window any more.
    static TImage* New(Container& parent, int top, int left, std::string_view fileName, bool border = false);

    // Run when the left mouse button is pressed on the picture (the press,
    // not the release).
    std::function<void()> bLClicked;

    bool isEmpty() const { return empty_; }
    const std::string& fileName() const { return fileName_; }
    int left() const;
    int top() const;
    int width() const;
    int height() const;

    // Destroys the picture now.
    void end();

private:
    friend class ImageWidget;
    TImage() = default;
    ImageWidget* widget_ = nullptr;
    std::string fileName_;
    bool empty_ = true;
};

}  // namespace gui
