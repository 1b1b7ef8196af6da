// The native side of TSay (private to the kit).
#pragma once

#include <QLabel>
#include <QRegion>

#include <memory>

#include "platform/gui/say.h"

namespace gui {

class SayWidget : public QLabel {
public:
    SayWidget(QWidget* parent, std::unique_ptr<TSay> api);
    ~SayWidget() override;
    TSay* api() const { return api_.get(); }
    // Where later transparent labels of the same parent lie over this
    // transparent label, in its own coordinates. A transparent label draws
    // nothing there, so that where labels lie on each other only the latest
    // one can be read.
    QRegion coveredByLaterLabels() const;

    // Repaints the other labels of the parent: which parts of them are
    // covered may have changed.
    void updateOtherLabels() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    std::unique_ptr<TSay> api_;
};

}  // namespace gui
