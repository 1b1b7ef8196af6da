// Between the kit's Qt-free interface and Qt (private to the kit and its
// tests): colours, texts, fonts, widgets, pictures.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

#include "platform/gui/container.h"
#include "platform/gui/font.h"
#include "platform/gui/picture.h"

namespace gui {

struct FontData {
    std::string face;
    int width = 0;
    int height = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QFont font;
};

struct NativeAccess {
    static QWidget* widget(const Container& c) { return static_cast<QWidget*>(c.nativeWidget()); }
    static QFont font(const TFont& f) { return f.d_ ? f.d_->font : QFont(); }
};

// The one conversion of a Windows RGB value (red in the low byte).
inline QColor toQColor(int rgb) { return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }
inline int fromQColor(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

// The program's text (code page 437) for display, and back.
QString toQString(std::string_view cp437);
std::string fromQString(const QString& s);

inline QWidget* widgetOf(const Container& c) { return NativeAccess::widget(c); }
inline QFont qfontOf(const TFont& f) { return NativeAccess::font(f); }

// Fills widget with backColour and gives its text textColour (RGB values).
inline void setWindowColours(QWidget* widget, int textColour, int backColour)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, toQColor(backColour));
    pal.setColor(QPalette::WindowText, toQColor(textColour));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

// A picture as a QImage (ARGB32). Without alpha of its own, the colour of its
// top-left pixel becomes transparent. Stretched to width x height when both
// are given and differ from its size.
QImage displayImage(const Picture& picture, int width = 0, int height = 0);

// Copies of the kit's own fonts for Qt code.
QFont kitFont(std::string_view face, int width, int height, bool bold);

}  // namespace gui
