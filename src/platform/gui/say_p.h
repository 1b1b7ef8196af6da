// The native side of TSay (private to the kit).
#pragma once

#include <QLabel>

#include <memory>

#include "platform/gui/say.h"

namespace gui {

class SayWidget : public QLabel {
public:
    SayWidget(QWidget* parent, std::unique_ptr<TSay> api);
    ~SayWidget() override;
    TSay* api() const { return api_.get(); }

private:
    std::unique_ptr<TSay> api_;
};

}  // namespace gui
