/*
 * Shares one built QFont among all TFont objects made with the same face, width, height and style
 * flags. The constructor looks in a registry of weak pointers keyed by those six values and reuses
 * a live entry. Otherwise it builds a new FontData with makeQFont, and that data's deleter drops
 * the registry entry when the last TFont lets go. kitFont builds a QFont the same way but does not
 * register it.
 */
#include "platform/gui/font.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "platform/gui/qt_bridge_p.h"

namespace gui {

namespace {

using Key = std::tuple<std::string, int, int, bool, bool, bool>;

std::map<Key, std::weak_ptr<const FontData>>& registry()
{
    // Never freed, so deleters that run during static destruction still find the map.
    static auto* r = new std::map<Key, std::weak_ptr<const FontData>>;
    return *r;
}

QFont makeQFont(const FontData& d)
{
    QFont f(toQString(d.face));
    f.setWeight(d.bold ? QFont::Bold : QFont::Normal);
    f.setItalic(d.italic);
    f.setUnderline(d.underline);
    f.setStyleStrategy(QFont::PreferAntialias);
    if (d.height < 0) {
        f.setPixelSize(-d.height);
    } else if (d.height > 0) {
        // A cell height: the em size whose ascent plus descent comes to it.
        f.setPixelSize(d.height);
        const int cell = QFontMetrics(f).height();
        if (cell > 0 && cell != d.height)
            f.setPixelSize(std::max(1, int(std::lround(double(d.height) * d.height / cell))));
    }
    if (d.width != 0) {
        const int average = QFontMetrics(f).averageCharWidth();
        // Stretch is a percentage of the natural average width, with the sign of width ignored:
        // width 8 against an average of 10 gives 80.
        if (average > 0) f.setStretch(std::clamp(std::abs(d.width) * 100 / average, 1, 4000));
    }
    return f;
}

}  // namespace

TFont::TFont(std::string_view face, int width, int height, bool bold, bool italic, bool underline)
{
    Key key{std::string(face), width, height, bold, italic, underline};
    auto& reg = registry();
    if (auto it = reg.find(key); it != reg.end()) {
        if (auto shared = it->second.lock()) {
            d_ = std::move(shared);
            return;
        }
    }
    auto* data = new FontData{std::string(face), width, height, bold, italic, underline, QFont()};
    data->font = makeQFont(*data);
    // The last user's release takes the font out of the registry.
    d_ = std::shared_ptr<const FontData>(data, [key](const FontData* p) {
        auto& r = registry();
        auto it = r.find(key);
        // Only an expired entry is erased, so an entry already replaced by a newer live font for
        // the same key stays.
        if (it != r.end() && it->second.expired()) r.erase(it);
        delete p;
    });
    reg[key] = d_;
}

std::string TFont::face() const { return d_ ? d_->face : std::string(); }
int TFont::width() const { return d_ ? d_->width : 0; }
int TFont::height() const { return d_ ? d_->height : 0; }
bool TFont::bold() const { return d_ && d_->bold; }

int TFont::liveFonts()
{
    int n = 0;
    for (const auto& [k, w] : registry())
        if (!w.expired()) ++n;
    return n;
}

QFont kitFont(std::string_view face, int width, int height, bool bold)
{
    FontData d{std::string(face), width, height, bold, false, false, QFont()};
    return makeQFont(d);
}

}  // namespace gui
