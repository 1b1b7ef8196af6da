/*
 * Shows a runtime error in a critical message box and turns the pressed button into the runtime's
 * answer. handle() writes the error log first, then gives answerBox both a plain description of
 * the box (BoxInfo) and a factory for the real QMessageBox, and gets back the name of the chosen
 * button. installErrorDialog registers one static ErrorDialog as the runtime's error handler.
 */
#include "platform/gui/errordialog.h"

#include <QPushButton>

#include "platform/gui/box_p.h"
#include "platform/gui/qt_bridge_p.h"

namespace gui {

// Quit always comes first, then Retry and Default as the error's flags allow; handle() adds the Qt
// buttons under the same names, so the description matches the real box.
std::vector<std::string> errorDialogButtons(const xbase::RuntimeError& e)
{
    std::vector<std::string> b{"Quit"};
    if (e.canRetry) b.push_back("Retry");
    if (e.canDefault) b.push_back("Default");
    return b;
}

xbase::ErrorAnswer ErrorDialog::handle(const xbase::RuntimeError& e)
{
    const bool logged = xbase::writeErrorLog(e);
    const std::string line = xbase::errorLine(e);
    testing::BoxInfo info{"ERROR", "Error", line, errorDialogButtons(e)};
    const std::string answer = answerBox(info, [&](QWidget* parent) {
        auto* box = new QMessageBox(parent);
        box->setIcon(QMessageBox::Critical);
        box->setWindowTitle(QStringLiteral("Error"));
        box->setTextFormat(Qt::PlainText);
        box->setText(toQString(line));
        box->setInformativeText(logged ? QStringLiteral("The report has been written to error.log.")
                                       : QStringLiteral("The report could not be written to error.log."));
        QPushButton* quit = addNamedButton(box, "Quit", QMessageBox::RejectRole);
        if (e.canRetry) addNamedButton(box, "Retry", QMessageBox::AcceptRole);
        if (e.canDefault) addNamedButton(box, "Default", QMessageBox::AcceptRole);
        // Quit is both the default and the escape button, so Enter or Escape never retries.
        box->setDefaultButton(quit);
        box->setEscapeButton(quit);
        box->setWindowModality(Qt::ApplicationModal);
        return box;
    });
    // Retry and Default count only when the error allows them; any other answer falls through to
    // quitProgram(1).
    if (answer == "Retry" && e.canRetry) {
        // Nothing could be retried before the event loop runs (start-up).
        if (!xbase::eventLoopRunning()) xbase::quitProgram(1);
        return xbase::ErrorAnswer::Retry;
    }
    if (answer == "Default" && e.canDefault) return xbase::ErrorAnswer::Default;
    xbase::quitProgram(1);
}

xbase::ErrorHandler* installErrorDialog()
{
    static ErrorDialog dialog;
    return xbase::setErrorHandler(&dialog);
}

}  // namespace gui
