/*
 * Draws the demo's tile icons and its PDF user guide with Qt painting. save sets up a square image
 * of one size, hands a painter to one drawing function and writes the file. Each drawing function
 * scales every coordinate by the size s, so one function serves any size. writeImages stops at the
 * first failing save, and writeGuide lays the guide out on a PDF device.
 */
#include "images.h"

#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <functional>

namespace demo {

namespace {

using Draw = std::function<void(QPainter&, int size)>;

// Draws one image of the given size; PNGs keep a transparent background,
// BMPs get a solid one whose top-left pixel the tile panel keys out.
bool save(const std::string& dir, const char* name, int size, bool alpha, QColor background, const Draw& draw,
          std::string& error)
{
    // Alpha images start fully transparent and ignore background; the others start filled with it,
    // which is why writeImages passes {} for the PNGs.
    QImage img(size, size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(alpha ? QColor(0, 0, 0, 0) : background);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, size);
    }
    const std::string path = dir + "/" + name;
    if (!img.save(QString::fromStdString(path), alpha ? "PNG" : "BMP")) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

void people(QPainter& p, int s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // With s = 64 the head is a 25.6-pixel circle from x 19.2 to 44.8, centred; two
    // half-transparent circles sit on either side of it.
    p.drawEllipse(QRectF(s * 0.30, s * 0.10, s * 0.40, s * 0.40));
    QPainterPath body;
    body.addRoundedRect(QRectF(s * 0.12, s * 0.55, s * 0.76, s * 0.40), s * 0.18, s * 0.18);
    p.drawPath(body);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QRectF(s * 0.02, s * 0.22, s * 0.26, s * 0.26));
    p.drawEllipse(QRectF(s * 0.72, s * 0.22, s * 0.26, s * 0.26));
}

void cross(QPainter& p, int s)
{
    // The pen is a tenth of the size wide, e.g. 4.8 px at s = 48, with round caps on the two
    // diagonals.
    p.setPen(QPen(Qt::white, s * 0.10, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
    p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
}

void book(QPainter& p, int s)
{
    p.setPen(QPen(Qt::white, s * 0.05));
    p.setBrush(QColor(255, 255, 255, 60));
    p.drawRect(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
    for (int i = 1; i < 4; ++i) {
        // Three rules split the square between 0.12 and 0.88 into four equal rows of 0.19 s, at
        // 14.88, 24 and 33.12 px when s = 48.
        double y = s * (0.12 + 0.19 * i);
        p.drawLine(QPointF(s * 0.12, y), QPointF(s * 0.88, y));
    }
    p.drawLine(QPointF(s * 0.40, s * 0.12), QPointF(s * 0.40, s * 0.88));
}

void copyPages(QPainter& p, int s)
{
    p.setPen(QPen(Qt::white, s * 0.05));
    p.setBrush(QColor(255, 255, 255, 80));
    p.drawRect(QRectF(s * 0.10, s * 0.10, s * 0.50, s * 0.60));
    p.setBrush(Qt::white);
    // The solid front page is drawn after the translucent back one, so it covers their overlap.
    p.drawRect(QRectF(s * 0.38, s * 0.30, s * 0.50, s * 0.60));
}

void magnifier(QPainter& p, int s)
{
    p.setPen(QPen(Qt::white, s * 0.10, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.50, s * 0.50));
    p.drawLine(QPointF(s * 0.56, s * 0.56), QPointF(s * 0.88, s * 0.88));
}

void arrowBack(QPainter& p, int s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 230));
    // Unlike the other icons, this one paints its own near-opaque disc over the full square so
    // that the navy arrow shows on it.
    p.drawEllipse(QRectF(0, 0, s, s));
    p.setPen(QPen(QColor(0, 0, 128), s * 0.10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(s * 0.28, s * 0.50), QPointF(s * 0.72, s * 0.50));
    p.drawLine(QPointF(s * 0.28, s * 0.50), QPointF(s * 0.48, s * 0.30));
    p.drawLine(QPointF(s * 0.28, s * 0.50), QPointF(s * 0.48, s * 0.70));
}

void globe(QPainter& p, int s)
{
    p.setPen(QPen(Qt::white, s * 0.05));
    p.setBrush(Qt::NoBrush);
    QRectF r(s * 0.10, s * 0.10, s * 0.80, s * 0.80);
    p.drawEllipse(r);
    // The narrower ellipse is a meridian; the two lines are the equator and the axis, crossing at
    // the centre, 0.5 s.
    p.drawEllipse(QRectF(s * 0.32, s * 0.10, s * 0.36, s * 0.80));
    p.drawLine(QPointF(s * 0.10, s * 0.50), QPointF(s * 0.90, s * 0.50));
    p.drawLine(QPointF(s * 0.50, s * 0.10), QPointF(s * 0.50, s * 0.90));
}

void folder(QPainter& p, int s)
{
    p.setPen(QPen(Qt::white, s * 0.05));
    p.setBrush(QColor(255, 220, 120));
    QPainterPath f;
    // The path traces the tab across the top left, then the body, and is closed back to its start.
    f.moveTo(s * 0.08, s * 0.25);
    f.lineTo(s * 0.38, s * 0.25);
    f.lineTo(s * 0.46, s * 0.33);
    f.lineTo(s * 0.92, s * 0.33);
    f.lineTo(s * 0.92, s * 0.85);
    f.lineTo(s * 0.08, s * 0.85);
    f.closeSubpath();
    p.drawPath(f);
}

}  // namespace

bool writeImages(const std::string& dir, std::string& error)
{
    // The BMP backgrounds are the pane colours of their tiles, so the keyed
    // top-left pixel disappears into the tile either way.
    const QColor webPane(123, 140, 223);
    const QColor guidePane(128, 0, 128);
    return save(dir, "users.png", 64, true, {}, people, error) &&
           save(dir, "cerrar.png", 48, true, {}, cross, error) &&
           save(dir, "book.png", 48, true, {}, book, error) &&
           save(dir, "copy.png", 48, true, {}, copyPages, error) &&
           save(dir, "revisar.png", 48, true, {}, magnifier, error) &&
           save(dir, "back.png", 64, true, {}, arrowBack, error) &&
           save(dir, "Internet.bmp", 48, false, webPane, globe, error) &&
           save(dir, "files.bmp", 48, false, guidePane, folder, error);
}

bool writeGuide(const std::string& dir, std::string& error)
{
    const std::string path = dir + "/guia01.pdf";
    QPdfWriter pdf(QString::fromStdString(path));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setTitle("NOCTEL 1415 - Guia de Uso");
    QPainter p;
    if (!p.begin(&pdf)) {
        error = "cannot write " + path;
        return false;
    }
    // Coordinates are in the PDF writer's device units. The title band is the top 600 units of a
    // page w wide, with the title centred in it.
    const int w = pdf.width();
    QFont title("DejaVu Sans", 20, QFont::Bold);
    QFont body("DejaVu Sans", 11);
    p.setFont(title);
    int y = 600;
    p.drawText(QRect(0, 0, w, y), Qt::AlignCenter, "NOCTEL 1415 - Guia de Uso");
    p.setFont(body);
    const char* lines[] = {
        "1. Empresa: elija la empresa con la que va a trabajar.",
        "2. Voucher en Excel: crea la hoja vou.xlsx con sus 37 columnas y la abre.",
        "3. Complete una linea de voucher por fila, desde la fila 2.",
        "   Termine la data con una fila vacia o con FIN en la columna A.",
        "4. Agregar Voucher desde Excel: lee la hoja y registra los vouchers",
        "   y los proveedores o clientes en los libros de la empresa.",
        "5. Revisar Voucher: muestra las lineas importadas, para imprimir o exportar.",
        "6. Salir: termina el programa.",
        "",
        "El programa trabaja en forma exclusiva con los datos de la empresa:",
        "los demas usuarios deben salir del sistema contable antes de usarlo.",
    };
    // Lines are a third of an inch apart, since resolution is in units per inch: e.g. 400 units at
    // 1200. Text starts 900 units down, below the title band, with y as the baseline.
    const int lineHeight = pdf.resolution() / 3;
    y = 900;
    for (const char* line : lines) {
        p.drawText(300, y, QString::fromUtf8(line));
        y += lineHeight;
    }
    p.end();
    return true;
}

}  // namespace demo
