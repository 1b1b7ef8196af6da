// Message boxes and the error dialog: what they show, what they write, how
// they are answered, and how Quit ends the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QEventLoop>

#include <fstream>
#include <sstream>

#include "gui_support.h"
#include "platform/gui/errordialog.h"
#include "platform/gui/msgbox.h"
#include "platform/xbase/error.h"
#include "platform/xbase/wait.h"

namespace {

// Reads the whole file as bytes. If the file cannot be opened nothing is copied and the result is
// empty, so the find() checks below fail instead of throwing.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the same fields and values as error_child.cpp, so the error line the child writes can be
// computed here; only the two flags vary between calls.
xbase::RuntimeError openError(bool retry, bool deflt)
{
    xbase::RuntimeError e;
    e.subsystem = "DBFCDX";
    e.genCode = xbase::EG_OPEN;
    e.subCode = 1001;
    e.description = "Open error";
    e.fileName = "\\qzd_plan.dbf";
    e.osCode = 2;
    e.canRetry = retry;
    e.canDefault = deflt;
    return e;
}

// The names of the live box's push buttons, sorted.
std::vector<std::string> liveButtons(QWidget* box)
{
    // Unnamed push buttons are skipped, and sorting makes the comparison independent of the order
    // in which the box lays out its buttons.
    std::vector<std::string> names;
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (!b->objectName().isEmpty()) names.push_back(b->objectName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// With no answer and Hidden mode the recorder only logs the boxes. The first call leaves out the
// caption and gets "Alert"; the second passes " " as its caption.
TEST(MsgAlert, WarningBoxWithOneOkAndTheDefaultCaption)
{
    guitest::BoxRecorder hidden;
    gui::MSGALERT("Primero transferir data de Excel");
    gui::MSGALERT(" Proceso Terminado", " ");
    ASSERT_EQ(hidden.boxes.size(), 2u);
    EXPECT_EQ(hidden.boxes[0].caption, "Alert");
    EXPECT_EQ(hidden.boxes[0].text, "Primero transferir data de Excel");
    EXPECT_EQ(hidden.boxes[1].caption, " ");
    EXPECT_EQ(hidden.boxes[1].buttons, std::vector<std::string>{"OK"});
}

// What lower layers hold back (the engine's blocks) is written before the
// program waits for the user: a box, answered hidden or on screen, and an
// event loop with nothing left to do run the wait hooks first.
int gWaits = 0;
void countWait() { ++gWaits; }

// Each pass reads the counter inside onBox, which runs while the box is being asked, so a larger
// count there means the hooks ran before the user saw anything.
TEST(MsgAlert, TheWaitHooksRunBeforeTheUserIsAsked)
{
    xbase::addWaitHook(&countWait);
    xbase::addWaitHook(&countWait);  // once only
    int seenAtBox = -1;
    // Hidden answers without opening a window; Shown puts a real modal box up and the hook answers
    // it there.
    for (auto mode : {gui::testing::BoxMode::Hidden, gui::testing::BoxMode::Shown}) {
        guitest::BoxRecorder boxes("OK", mode);
        boxes.onBox = [&](const gui::testing::BoxInfo&) { seenAtBox = gWaits; };
        const int before = gWaits;
        gui::MSGALERT(" Proceso Terminado", " ");
        EXPECT_GT(seenAtBox, before);  // a box on screen runs them again as its loop idles
    }
    const int before = gWaits;
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);  // until then the loop has nothing to do
    loop.exec();
    EXPECT_GT(gWaits, before) << "an idle event loop did not run the hooks";
}

// onBox is called while the modal box is up, so the live QMessageBox can be read before the
// recorder's answer closes it.
TEST(MsgAlert, ShownBoxIsAModalWarningAnsweredOnScreen)
{
    guitest::BoxRecorder shown("OK", gui::testing::BoxMode::Shown);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<std::string> buttons;
    shown.onBox = [&](const gui::testing::BoxInfo&) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A fatal assertion inside the lambda only returns from the lambda; the size check after
        // the call still catches a box that never came up.
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = liveButtons(box);
    };
    gui::MSGALERT("Este APP debe trabajar en forma exclusiva con los datos de la Empresa",
                  "Los Usuarios salir de Quenzal...");
    ASSERT_EQ(shown.boxes.size(), 1u);
    EXPECT_EQ(title, "Los Usuarios salir de Quenzal...");
    EXPECT_EQ(text, "Este APP debe trabajar en forma exclusiva con los datos de la Empresa");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "answered and gone";
}

// Pressing Quit would end the test process, so these cases only press Retry or Default; Quit is
// exercised in the child-process test below.
TEST(ErrorDialog, ShowsTheLineWritesTheReportAndOffersWhatTheErrorAllows)
{
    guitest::Scratch scratch;
    gui::installErrorDialog();
    struct Case {
        const char* what;
        bool retry, deflt;
        std::vector<std::string> buttons;  // sorted
        std::string press;
        xbase::ErrorAnswer answer;
    } cases[] = {
        {"default allowed", false, true, {"Default", "Quit"}, "Default", xbase::ErrorAnswer::Default},
        {"retry allowed, in the loop", true, false, {"Quit", "Retry"}, "Retry", xbase::ErrorAnswer::Retry},
        {"both", true, true, {"Default", "Quit", "Retry"}, "Default", xbase::ErrorAnswer::Default},
    };
    for (const Case& c : cases) {
        // Removed so that the find() below only sees what this case wrote.
        std::filesystem::remove("error.log");
        guitest::BoxRecorder shown(c.press, gui::testing::BoxMode::Shown);
        std::vector<std::string> buttons;
        QString text;
        shown.onBox = [&](const gui::testing::BoxInfo&) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            buttons = liveButtons(box);
            text = box->text();
        };
        // Marked as running so that Retry returns to the caller; the child cases show that Retry
        // before the loop ends the program instead.
        xbase::setEventLoopRunning(true);
        const xbase::ErrorAnswer a = xbase::raiseError(openError(c.retry, c.deflt));
        // Reset so that later tests start from the not-running state.
        xbase::setEventLoopRunning(false);
        EXPECT_EQ(a, c.answer) << c.what;
        EXPECT_EQ(buttons, c.buttons) << c.what;
        // The box shows exactly the line that errorLine builds for the error.
        EXPECT_EQ(text.toStdString(), xbase::errorLine(openError(c.retry, c.deflt))) << c.what;
        ASSERT_EQ(shown.boxes.size(), 1u);
        EXPECT_EQ(shown.boxes[0].kind, "ERROR");
        EXPECT_NE(fileText("error.log").find(xbase::errorLine(openError(c.retry, c.deflt))), std::string::npos)
            << c.what << ": error.log holds the error line";
    }
    // With neither flag only Quit is offered; this is checked without a box because answering it
    // would end the process.
    EXPECT_EQ(gui::errorDialogButtons(openError(false, false)), std::vector<std::string>{"Quit"});
}

// The child process raises one error with the environment's auto-answer.
TEST(ErrorDialog, QuitAndRetryBeforeTheLoopEndTheProgramWithExitCode1)
{
    // The child runs in this folder, so its error.log and the boxes.log path both land here and
    // are read back relative to it.
    guitest::Scratch scratch;
    struct Case {
        const char* what;
        const char* retry;
        const char* deflt;
        const char* inLoop;
        const char* answers;  // NOCTEL_TEST_ERRORANSWER
        int exitCode;
        std::string out;
        std::string answered;  // the answer in the box log
        // The buttons the box log lists, comma-separated, in the order the box offered them.
        // "answers run out" shows that an empty answer list ends in Quit, and "nothing allowed"
        // shows that an answer which is not offered becomes Quit.
        std::string offered;
    } cases[] = {
        {"quit", "1", "1", "1", "Quit", 1, "", "Quit", "Quit,Retry,Default"},
        {"nothing allowed: only quit", "0", "0", "1", "Default", 1, "", "Quit", "Quit"},
        {"retry during start-up", "1", "0", "0", "Retry", 1, "", "Retry", "Quit,Retry"},
        {"retry in the loop", "1", "0", "1", "Retry", 0, "answer Retry\n", "Retry", "Quit,Retry"},
        {"default during start-up", "0", "1", "0", "Default", 0, "answer Default\n", "Default", "Quit,Default"},
        {"answers run out", "1", "1", "0", "", 1, "", "Quit", "Quit,Retry,Default"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove("boxes.log");
        std::filesystem::remove("error.log");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // AUTOANSWER makes the child answer its own boxes, BOXLOG names the file each box is
        // logged to, and ERRORANSWER lists the answers for the error dialog.
        env.insert("NOCTEL_TEST_AUTOANSWER", "1");
        env.insert("NOCTEL_TEST_BOXLOG", QString::fromStdString(scratch.dir() + "/boxes.log"));
        env.insert("NOCTEL_TEST_ERRORANSWER", c.answers);
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QString::fromStdString(scratch.dir()));
        child.start(GUI_ERROR_CHILD, {c.retry, c.deflt, c.inLoop});
        // Waits up to 60 seconds. On a timeout the test stops, and the remaining cases do not run.
        ASSERT_TRUE(child.waitForFinished(60000)) << c.what;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << c.what;
        // The child's standard error is shown with a wrong exit code to tell why it failed.
        EXPECT_EQ(child.exitCode(), c.exitCode) << c.what << ": " << child.readAllStandardError().toStdString();
        // Exit code 0 comes with one "answer" line; with exit code 1 nothing is printed, because
        // the dialog ended the program before the child could print.
        EXPECT_EQ(child.readAllStandardOutput().toStdString(), c.out) << c.what;
        // This is built with both flags off while the child's flags differ, so it also requires
        // errorLine to give the same line whatever canRetry and canDefault are.
        const std::string dosLine = xbase::errorLine(openError(false, false));
        // Each box is one tab-separated line: kind, caption, text, buttons offered, answer. The
        // tab inside the MSGALERT text is logged as a backslash and a t, so it cannot be taken for
        // a field separator.
        EXPECT_EQ(fileText("boxes.log"), "MSGALERT\tAlert\tbefore\\tthe error\tOK\tOK\n"
                                         "ERROR\tError\t" + dosLine + "\t" + c.offered + "\t" + c.answered + "\n")
            << c.what;
        EXPECT_NE(fileText("error.log").find(dosLine), std::string::npos) << c.what;
    }
}

}  // namespace
