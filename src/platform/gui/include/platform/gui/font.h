// Fonts of the GUI kit.
//
// A TFont is one user of a font. Fonts are made from a face name, an average
// character width (0: the face's own), a height and a bold flag (weight 700).
// A negative height asks for that character height in pixels (the em size,
// without the internal leading); a positive one for that cell height; 0 for
// the default size. Identical fonts are shared among their users: copying a
// TFont adds a user, destroying or releasing one drops it, and the font is
// deleted with its last user. A face that is not installed falls back to a
// similar one; nothing here fails.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace gui {

struct FontData;

class TFont {
public:
    TFont() = default;  // no font: controls use the kit's default
    TFont(std::string_view face, int width, int height, bool bold = false, bool italic = false,
          bool underline = false);

    bool isNull() const { return !d_; }
    std::string face() const;
    int width() const;
    int height() const;
    bool bold() const;

    // Drops this user; the TFont becomes null.
    void release() { d_.reset(); }

    // Whether two TFonts share one font.
    bool sameFont(const TFont& other) const { return d_ && d_ == other.d_; }
    // How many users share this font (0 for a null TFont).
    long users() const { return d_.use_count(); }
    // How many distinct fonts are alive in the kit.
    static int liveFonts();

private:
    friend struct NativeAccess;
    std::shared_ptr<const FontData> d_;
};

}  // namespace gui
