// Application and Window objects of the spreadsheet server, and its registration.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include "platform/ole/reader.h"

#include "platform/ole/server_p.h"
#include "platform/xbase/text.h"

namespace ole::srv {

namespace {
// Serves automation calls for a spreadsheet Application and its Window. Each invoke upper-cases
// the member name. A Put sets a property from exactly one argument, while other kinds read
// properties or forward to workbook, sheet and range objects built over the shared App. The show
// and clipboard hooks are process-wide and guarded by one mutex, and the getters return copies so
// a hook can run without the lock held. Registration binds the spreadsheet prog id to a factory
// that makes a fresh ApplicationObj, with its own App, on each creation.
std::mutex gHookMutex;
ShowWorkbookHook gShowHook;
ClipboardTextHook gClipboardHook;
}  // namespace

ClipboardTextHook clipboardHook() {
    std::lock_guard lock(gHookMutex);
    return gClipboardHook;
}

ShowWorkbookHook showHook() {
    std::lock_guard lock(gHookMutex);
    return gShowHook;
}

namespace {

// Holds the App rather than a sheet, so each call acts on whichever sheet is active at that
// moment.
class WindowObj : public Dispatch {
public:
    explicit WindowObj(std::shared_ptr<App> app) : app_(std::move(app)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Sheet* sh = app_->activeSheet();
        // This check comes before the kind is looked at, so every get, put or call fails while no
        // workbook is open, even WINDOWSTATE, which is stored on the App.
        if (!sh) return failWith("No workbook is open");
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            int64_t n;
            bool b;
            if (m == "FREEZEPANES") {
                if (!toBool(v, b)) return badType();
                // Turning panes on freezes at an existing split if there is one, else above and
                // left of the selection's top-left cell. For example, a selection starting at row
                // 3, column 2 freezes 2 rows and 1 column, and one starting at row 1 freezes no
                // rows.
                if (!b) {
                    sh->freezeRow = sh->freezeCol = 0;
                } else if (sh->splitRow || sh->splitCol) {
                    sh->freezeRow = sh->splitRow;
                    sh->freezeCol = sh->splitCol;
                } else {
                    sh->freezeRow = sh->selection.r1 - 1;
                    sh->freezeCol = sh->selection.c1 - 1;
                }
                return InvokeResult::ok();
            }
            if (m == "SPLITROW" || m == "SPLITCOLUMN") {
                // Negative or non-integer values are refused. Larger ones are clamped so the split
                // stays at most kMaxRows - 1 or kMaxCols - 1.
                if (!toInt(v, n) || n < 0) return badType();
                if (m == "SPLITROW") sh->splitRow = static_cast<uint32_t>(std::min<int64_t>(n, kMaxRows - 1));
                else sh->splitCol = static_cast<uint32_t>(std::min<int64_t>(n, kMaxCols - 1));
                return InvokeResult::ok();
            }
            if (m == "WINDOWSTATE") {
                if (!toInt(v, n)) return badType();
                app_->windowState = static_cast<int>(n);
                return InvokeResult::ok();
            }
            // These are accepted and discarded. Reading them reports not found, since the get
            // branch lists none of them.
            if (m == "SCROLLROW" || m == "SCROLLCOLUMN" || m == "ZOOM" || m == "CAPTION") return InvokeResult::ok();
            return notFound();
        }
        // Reads true whenever either freeze count is nonzero, so a split alone reads false.
        if (m == "FREEZEPANES") { result = Variant(sh->freezeRow > 0 || sh->freezeCol > 0); return InvokeResult::ok(); }
        if (m == "SPLITROW") { result = Variant(static_cast<int64_t>(sh->splitRow)); return InvokeResult::ok(); }
        if (m == "SPLITCOLUMN") { result = Variant(static_cast<int64_t>(sh->splitCol)); return InvokeResult::ok(); }
        if (m == "WINDOWSTATE") { result = Variant(app_->windowState); return InvokeResult::ok(); }
        // ACTIVATE succeeds for any non-Put kind and changes nothing.
        if (m == "ACTIVATE") return InvokeResult::ok();
        return notFound();
    }

private:
    std::shared_ptr<App> app_;
};

// Each instance owns a new App, and every object it hands out shares that App, so state set
// through one is seen through all.
class ApplicationObj : public Dispatch {
public:
    ApplicationObj() : app_(std::make_shared<App>()) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        if (kind == InvokeKind::Put) {
            if (args.size() != 1) return badCount();
            const Variant& v = args[0];
            bool b;
            int64_t n;
            if (m == "VISIBLE") {
                if (!toBool(v, b)) return badType();
                app_->visible = b;
                // Making the application visible also shows unsaved books. If that fails, the
                // failure is returned even though visible is already set.
                return b ? showUnsaved() : InvokeResult::ok();
            }
            if (m == "SCREENUPDATING") { if (!toBool(v, b)) return badType(); app_->screenUpdating = b; return InvokeResult::ok(); }
            if (m == "DISPLAYALERTS") { if (!toBool(v, b)) return badType(); app_->displayAlerts = b; return InvokeResult::ok(); }
            if (m == "WINDOWSTATE") { if (!toInt(v, n)) return badType(); app_->windowState = static_cast<int>(n); return InvokeResult::ok(); }
            if (m == "INTERACTIVE" || m == "USERCONTROL" || m == "CUTCOPYMODE" || m == "CALCULATION" ||
                m == "ENABLEEVENTS")
                return InvokeResult::ok();
            return notFound();
        }
        if (m == "WORKBOOKS") { result = Variant(makeWorkbooks(app_)); return InvokeResult::ok(); }
        if (m == "ACTIVEWORKBOOK") {
            // With no active workbook these gets succeed and leave result as it was passed in.
            if (app_->active) result = Variant(makeWorkbook(app_, app_->active));
            return InvokeResult::ok();
        }
        if (m == "ACTIVESHEET") {
            if (app_->active) result = Variant(makeSheet(SheetRef{app_, app_->active, app_->active->wb->activeSheet}));
            return InvokeResult::ok();
        }
        if (m == "ACTIVEWINDOW") {
            if (app_->active) result = Variant(std::make_shared<WindowObj>(app_));
            return InvokeResult::ok();
        }
        if (m == "SELECTION" || m == "ACTIVECELL") {
            if (!app_->active) return InvokeResult::ok();
            SheetRef ref{app_, app_->active, app_->active->wb->activeSheet};
            Rect r = ref.sheet().selection;
            // ACTIVECELL narrows the selection to its top-left cell.
            if (m == "ACTIVECELL") r.r2 = r.r1, r.c2 = r.c1;
            result = Variant(makeRange(ref, r));
            return InvokeResult::ok();
        }
        // These are forwarded to the active sheet, or for WORKSHEETS and SHEETS to the active
        // workbook, with member, kind and arguments passed through unchanged.
        if (m == "CELLS" || m == "RANGE" || m == "COLUMNS" || m == "ROWS" || m == "WORKSHEETS" || m == "SHEETS") {
            if (!app_->active) return failWith("No workbook is open");
            SheetRef ref{app_, app_->active, app_->active->wb->activeSheet};
            if (m == "WORKSHEETS" || m == "SHEETS") return makeWorkbook(app_, app_->active)->invoke(m, kind, args, result);
            return makeSheet(ref)->invoke(m, kind, args, result);
        }
        if (m == "VISIBLE") { result = Variant(app_->visible); return InvokeResult::ok(); }
        if (m == "SCREENUPDATING") { result = Variant(app_->screenUpdating); return InvokeResult::ok(); }
        if (m == "DISPLAYALERTS") { result = Variant(app_->displayAlerts); return InvokeResult::ok(); }
        if (m == "WINDOWSTATE") { result = Variant(app_->windowState); return InvokeResult::ok(); }
        if (m == "NAME") { result = Variant("Excel"); return InvokeResult::ok(); }
        if (m == "VERSION") { result = Variant("16.0"); return InvokeResult::ok(); }
        // Drops every workbook and hides the application. The App and this object stay usable
        // afterwards.
        if (m == "QUIT") {
            app_->books.clear();
            app_->active.reset();
            app_->visible = false;
            return InvokeResult::ok();
        }
        return notFound();
    }

private:
    // Writes each workbook that has no path and has not been shown to a temporary file, then
    // passes that path to the show hook if one is set. shown is set after a successful save even
    // with no hook, so a book is saved this way at most once. The first save error stops the loop
    // and is returned, leaving later books for the next call.
    InvokeResult showUnsaved() {
        ShowWorkbookHook hook = showHook();
        for (auto& b : app_->books) {
            if (!b->wb->path.empty() || b->shown) continue;
            std::string path;
            try {
                path = saveToTemp(*b->wb);
            } catch (const WorkbookError& e) {
                return failWith(std::string("The workbook cannot be shown: ") + e.what());
            }
            b->shown = true;
            if (hook) hook(path);
        }
        return InvokeResult::ok();
    }

    std::shared_ptr<App> app_;
};

}  // namespace
}  // namespace ole::srv

namespace ole {

void registerSpreadsheetServer() {
    // The factory returns 0 for success; OleAuto::create also requires out to be set.
    registerServer(kSpreadsheetProgId, [](std::shared_ptr<Dispatch>& out) {
        out = std::make_shared<srv::ApplicationObj>();
        return 0;
    });
}

// Replaces the hook at any time. A caller already holding a copy from showHook keeps using the old
// one.
void setShowWorkbookHook(ShowWorkbookHook hook) {
    std::lock_guard lock(srv::gHookMutex);
    srv::gShowHook = std::move(hook);
}

void setClipboardTextHook(ClipboardTextHook hook) {
    std::lock_guard lock(srv::gHookMutex);
    srv::gClipboardHook = std::move(hook);
}

}  // namespace ole
