/*
 * Asks the user message-box questions through answerBox. An in-process hook set with setBoxHook,
 * or else the auto-answer read from the environment, can supply the answer. In hidden mode the
 * answer is returned without any box being shown. In shown mode the box appears and the chosen
 * button is clicked as soon as it is up. Without a QApplication the text goes to standard error.
 * Buttons are located by an object name equal to their text, so each button an answer can name
 * must be made with addNamedButton. Every result is reduced by known to one of the listed buttons,
 * or to an empty string when there are none.
 */
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/gui/box_p.h"
#include "platform/os/shell.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/qt_bridge_p.h"
#include "platform/gui/window_p.h"
#include "platform/xbase/text.h"
#include "platform/xbase/wait.h"

namespace gui {

namespace {

// The in-process hook. An empty hook defers to the environment answer.
struct Hook {
    testing::BoxHook hook;
    testing::BoxMode mode = testing::BoxMode::Hidden;
};

Hook& inProcess()
{
    static Hook h;
    return h;
}

// The environment's auto-answer, read once.
struct EnvAnswer {
    // True only when the auto-answer variable is set, non-empty and not "0".
    bool on = false;
    testing::BoxMode mode = testing::BoxMode::Hidden;
    std::string logFile;
    // Answers for ERROR boxes, used one per box in order. next is the index of the next one to
    // use.
    std::vector<std::string> errorAnswers;
    size_t next = 0;
};

EnvAnswer& env()
{
    // Built once, on first use, by this lambda.
    static EnvAnswer e = [] {
        EnvAnswer a;
        const char* v = std::getenv("NOCTEL_TEST_AUTOANSWER");
        if (!v || !*v || std::string(v) == "0") return a;
        a.on = true;
        // "shown" in any letter case selects Shown. Any other value means Hidden.
        a.mode = xbase::equalsIgnoringCaseAZ(v, "shown") ? testing::BoxMode::Shown : testing::BoxMode::Hidden;
        if (const char* log = std::getenv("NOCTEL_TEST_BOXLOG")) a.logFile = log;
        if (const char* answers = std::getenv("NOCTEL_TEST_ERRORANSWER")) {
            std::string s = answers, word;
            // The appended comma flushes the last word. Spaces are dropped and empty items
            // skipped, so "Retry, ,Quit" gives Retry and Quit.
            for (char c : s + ",") {
                if (c == ',') {
                    if (!word.empty()) a.errorAnswers.push_back(word);
                    word.clear();
                } else if (c != ' ') {
                    word += c;
                }
            }
        }
        return a;
    }();
    return e;
}

// Non-error boxes take the first button. ERROR boxes take "Quit" unless the next listed answer
// matches a button case-insensitively. A listed answer is used up even when no button matches it.
std::string envAnswer(const testing::BoxInfo& info)
{
    EnvAnswer& e = env();
    std::string answer = info.buttons.empty() ? std::string() : info.buttons.front();
    if (info.kind == "ERROR") {
        answer = "Quit";
        if (e.next < e.errorAnswers.size()) {
            const std::string wanted = e.errorAnswers[e.next++];
            for (const std::string& b : info.buttons)
                if (xbase::equalsIgnoringCaseAZ(b, wanted)) answer = b;
        }
    }
    if (!e.logFile.empty()) {
        std::string buttons;
        for (size_t i = 0; i < info.buttons.size(); ++i) buttons += (i ? "," : "") + info.buttons[i];
        // Appends one tab-separated line: kind, caption, text, the comma-joined buttons, and the
        // answer. Caption and text are converted to UTF-8 and escaped. If the file cannot be
        // opened, the line is silently skipped.
        const std::string line = info.kind + "\t" + os::escapedLogField(xbase::cp437ToUtf8(info.caption)) + "\t" +
                                 os::escapedLogField(xbase::cp437ToUtf8(info.text)) + "\t" + buttons + "\t" + answer + "\n";
        if (std::FILE* f = std::fopen(e.logFile.c_str(), "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
    return answer;
}

// answer when it names one of the buttons, else the first button.
std::string known(const testing::BoxInfo& info, const std::string& answer)
{
    for (const std::string& b : info.buttons)
        if (b == answer) return b;
    return info.buttons.empty() ? std::string() : info.buttons.front();
}

}  // namespace

namespace testing {

// Replaces any earlier hook. Passing an empty hook lets the environment answer take over again.
void setBoxHook(BoxHook hook, BoxMode mode)
{
    inProcess().hook = std::move(hook);
    inProcess().mode = mode;
}

}  // namespace testing

// The object name equals the text, so a test answer can find the button with findChild.
QPushButton* addNamedButton(QMessageBox* box, const std::string& name, QMessageBox::ButtonRole role)
{
    QPushButton* b = box->addButton(QString::fromStdString(name), role);
    b->setObjectName(QString::fromStdString(name));
    return b;
}

// The caller owns the box. It is window-modal when it has a parent and application-modal
// otherwise. OK is both the default and the Escape button.
QMessageBox* makeOkBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(icon);
    box->setWindowTitle(caption);
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    QPushButton* ok = addNamedButton(box, "OK", QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

std::string answerBox(const testing::BoxInfo& info, const std::function<QMessageBox*(QWidget*)>& make)
{
    // The user is asked something: what the engine holds reaches the files first.
    xbase::beforeUserWait();
    // An in-process hook wins over the environment. With neither, the box is shown and the user
    // answers.
    std::function<std::string(const testing::BoxInfo&)> answerer;
    testing::BoxMode mode = testing::BoxMode::Hidden;
    if (inProcess().hook) {
        answerer = inProcess().hook;
        mode = inProcess().mode;
    } else if (env().on) {
        answerer = envAnswer;
        mode = env().mode;
    }
    if (answerer && mode == testing::BoxMode::Hidden) return known(info, answerer(info));

    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No GUI to show it on: say it on standard error and take the first button.
        std::fprintf(stderr, "%s: %s\n", xbase::cp437ToUtf8(info.caption).c_str(), xbase::cp437ToUtf8(info.text).c_str());
        return known(info, std::string());
    }
    // The unique_ptr deletes the box when this function returns, on every path after exec.
    std::unique_ptr<QMessageBox> box(make(activeTopLevel()));
    if (answerer) {
        // Answered as soon as the box is up.
        QPointer<QMessageBox> guard(box.get());
        QTimer::singleShot(0, box.get(), [guard, info, answerer] {
            if (!guard) return;
            const std::string answer = known(info, answerer(info));
            // When no button carries that name, the box is rejected. clickedButton is then null,
            // and the first button is returned.
            if (QPushButton* b = guard->findChild<QPushButton*>(QString::fromStdString(answer))) b->click();
            else guard->reject();
        });
    }
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked) return known(info, std::string());
    return known(info, clicked->objectName().toStdString());
}

// Shows a warning box with a single OK button and discards its answer.
void MSGALERT(std::string_view text, std::string_view caption)
{
    testing::BoxInfo info{"MSGALERT", std::string(caption), std::string(text), {"OK"}};
    answerBox(info, [&](QWidget* parent) {
        return makeOkBox(parent, QMessageBox::Warning, toQString(caption), toQString(text));
    });
}

}  // namespace gui
