// Bitmap buttons (TBtnBmp) on a button bar.
//
// A button shows an image and a caption and runs its action when the left
// mouse button is released over it. While the action runs, further clicks on
// the button are ignored (an action that opens a dialog or a preview keeps
// the button busy until it returns).
//
// The image is taken by name from the current resource module (see
// os::GETRESOURCES): first as raw image data (RCDATA, decoded by the image
// library), then as a bitmap (BITMAP); names match without regard to case and
// the lookup stays within that one module. A bitmap without alpha of its own
// is drawn with the colour of its top-left pixel left out. A name that finds
// no image leaves the button without one: its caption alone, at its foot.
//
// Layout Top: the image centred across the button, the caption centred
// 4 pixels below it, the two together centred in the button's height.
//
// A tool tip with a title shows the title, bold, after an information icon,
// and the text below; tool tips are at most 300 pixels wide.
//
// Buttons belong to their bar; the pointers stay valid while the window lives.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace gui {

class TBar;
class BtnBmpWidget;

enum class BtnLayout { Top };

struct BtnBmpSpec {
    std::string image;         // resource name; empty: no image
    std::string caption;       // code page 437
    std::string toolTip;       // empty: no tool tip
    std::string toolTipTitle;  // empty: the tool tip has no title
    std::function<void()> action;  // may be empty
    BtnLayout layout = BtnLayout::Top;
};

class TBtnBmp {
public:
    // Adds a button at the right end of bar's buttons and shows it. Loads the
    // image now (an image that cannot be decoded gives no image).
    static TBtnBmp* NewBar(TBar& bar, const BtnBmpSpec& spec);

    const std::string& caption() const { return spec_.caption; }
    const std::string& toolTip() const { return spec_.toolTip; }
    const std::string& toolTipTitle() const { return spec_.toolTipTitle; }
    const std::string& imageName() const { return spec_.image; }
    bool hasImage() const { return imageWidth_ > 0; }
    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }

    // Placement in the bar.
    int left() const;
    int top() const;
    int width() const;
    int height() const;

    // Whether the action is running now.
    bool isBusy() const { return busy_; }

    // Runs the action as a click would (nothing while it is running already).
    void click();

    TBar& bar() const { return *bar_; }

private:
    friend class BtnBmpWidget;
    TBtnBmp() = default;

    BtnBmpWidget* widget_ = nullptr;
    TBar* bar_ = nullptr;
    BtnBmpSpec spec_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    bool busy_ = false;
};

}  // namespace gui
