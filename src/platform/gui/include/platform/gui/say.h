// Labels (TSay): a text on a window or panel.
//
// A label belongs to its container and goes away with it; the pointer that
// New() returns stays valid while the container lives (or until end()).
// Labels take no mouse input: clicks fall through to the container.
#pragma once

#include <string>
#include <string_view>

#include "platform/gui/container.h"
#include "platform/gui/font.h"

namespace gui {

enum class Align { Left, Centre, Right };

class SayWidget;

class TSay {
public:
    struct Options {
        TFont font;            // null: the kit's default font
        std::string colours;   // colour string "W+/B"; empty: black on the container's colour
        bool transparent = false;  // the background is not painted
        Align align = Align::Left;
        bool border = false;
    };

    // Makes and shows a label at (left, top) of the container's client area,
    // width x height pixels, with text (code page 437; word-wrapped).
    static TSay* New(Container& parent, int top, int left, std::string_view text, int width, int height,
                     const Options& options);

    std::string text() const { return text_; }
    void setText(std::string_view text);
    int left() const;
    int top() const;
    int width() const;
    int height() const;
    int foreColour() const { return fore_; }
    int backColour() const { return back_; }
    bool isTransparent() const { return transparent_; }
    const TFont& font() const { return font_; }

    // Destroys the label now.
    void end();

private:
    friend class SayWidget;
    TSay() = default;
    SayWidget* widget_ = nullptr;
    std::string text_;
    TFont font_;
    int fore_ = 0;
    int back_ = 0;
    bool transparent_ = false;
};

}  // namespace gui
