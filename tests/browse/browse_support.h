// Shared pieces of the grid, dialog, picker and review-window tests: the
// application, a scratch start directory, tables, boxes, the event loop and
// screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/boxhook.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window.h"
#include "platform/gui/xbrowse_p.h"
#include "platform/rdd/create.h"
#include "platform/rdd/workarea.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"

namespace brwtest {

// Every box answered and recorded.
class BoxRecorder {
public:
    BoxRecorder()
    {
        gui::testing::setBoxHook([this](const gui::testing::BoxInfo& info) {
            boxes.push_back(info);
            if (onBox) onBox(info);
            return std::string();
        });
    }
    ~BoxRecorder() { gui::testing::setBoxHook({}); }
    std::vector<gui::testing::BoxInfo> boxes;
    std::function<void(const gui::testing::BoxInfo&)> onBox;
};

// A fresh start directory made the current directory, the program's
// settings, a scripted error handler, and no table open; all put back after.
class StartDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.emplace("browse-scratch", testsupport::ScratchDir::Enter);
        home_ = scratch_->previous();
        dir_ = scratch_->path();
        saved_ = xbase::settings();
        xbase::setDateFormatBritish();
        xbase::settings().deletedHidden = true;
        xbase::setCentury(true);
        previous_ = xbase::setErrorHandler(&errors_);
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
        QApplication::processEvents();
        rdd::closeAll(true);
        xbase::setErrorHandler(previous_ == &errors_ ? nullptr : previous_);
        xbase::settings() = saved_;
        scratch_.reset();
    }

    // Saves a picture of w as a test artefact in the test's own folder.
    void saveShot(QWidget* w, const std::string& name)
    {
        ASSERT_TRUE(w);
        const QImage img = w->grab().toImage();
        EXPECT_TRUE(img.save(QString::fromStdString(home_ + "/" + name), "PNG"));
    }

    std::optional<testsupport::ScratchDir> scratch_;
    std::string home_, dir_;
    xbase::Settings saved_;
    xbase::ScriptedErrorHandler errors_;
    xbase::ErrorHandler* previous_ = nullptr;
};

// Creates table name with fields and rows (values in field order) and
// leaves it closed. Rows listed in deleted (record numbers) are marked.
inline void makeTable(const std::string& name, const std::vector<rdd::FieldSpec>& fields,
                      const std::vector<std::vector<xbase::Value>>& rows, const std::vector<uint32_t>& deleted = {})
{
    ASSERT_TRUE(rdd::createTable(name, fields));
    ASSERT_TRUE(rdd::useArea(name, "maketable", {rdd::Driver::Dbf, rdd::ShareMode::Exclusive}));
    rdd::WorkArea& a = rdd::currentArea();
    for (const auto& row : rows) {
        ASSERT_TRUE(a.append());
        for (size_t i = 0; i < row.size() && i < fields.size(); ++i)
            if (!xbase::isNil(row[i])) a.fieldPut(fields[i].name, row[i]);
    }
    for (uint32_t r : deleted) {
        a.goTo(r);
        a.deleteRecord();
    }
    rdd::closeAlias("maketable");
}

// Runs f inside the kit's event loop, as the program's actions run: a hidden
// main window stands in for the program's.
inline void inEventLoop(const std::function<void()>& f)
{
    gui::TWindow main("", 0, 0xFFFFFF);
    QTimer::singleShot(0, [&] {
        f();
        QCoreApplication::exit(0);
    });
    gui::Application::run(main);
}

inline int rgbAt(const QImage& img, int x, int y) { return gui::fromQColor(img.pixelColor(x, y)); }

// Waits until w is the application's active window (a dialog over an active
// window counts as active for Qt before it really is).
inline bool waitActive(QWidget* w)
{
    return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 3000);
}

// The grid of a window or dialog.
inline gui::BrowseView* gridOf(QWidget* w) { return w ? w->findChild<gui::BrowseView*>() : nullptr; }

// The display text of a cell.
inline std::string cell(gui::BrowseView* v, int row, int column)
{
    return gui::fromQString(v->model()->data(v->model()->index(row, column)).toString());
}

// The centre of a row of the grid, in viewport coordinates.
inline QPoint rowPoint(gui::BrowseView* v, int row)
{
    return QPoint(40, v->rowViewportPosition(row) + v->rowHeight(row) / 2);
}

}  // namespace brwtest
