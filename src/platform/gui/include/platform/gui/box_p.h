// How the kit's modal boxes are answered (private to the kit): by the test
// hook, by the environment's auto-answer, or by the user.
#pragma once

#include <QMessageBox>

#include <functional>
#include <string>

#include "platform/gui/boxhook.h"

namespace gui {

// Answers the box described by info and returns the name of the button
// pressed (one of info.buttons). make builds the real box, whose buttons
// carry their names as objectName; it is called only when the box is shown.
std::string answerBox(const testing::BoxInfo& info, const std::function<QMessageBox*(QWidget* parent)>& make);

// Adds a push button named name (also its label) to box.
QPushButton* addNamedButton(QMessageBox* box, const std::string& name, QMessageBox::ButtonRole role);
// A box with an icon, a caption, a plain text and one OK button, modal to
// parent (or to the application without one).
QMessageBox* makeOkBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text);

}  // namespace gui
