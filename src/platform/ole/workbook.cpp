// Workbook and Workbooks objects of the spreadsheet server.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include "platform/ole/reader.h"

#include "platform/ole/server_p.h"
#include "platform/os/filename.h"
#include "platform/xbase/text.h"

namespace ole::srv {
namespace {

// WorkbookObj is the scripted object for one open workbook. Member names are matched
// case-insensitively through upper(). It holds the App and the Book by shared pointer, so both
// live at least as long as the script's reference does.
class WorkbookObj : public Dispatch {
public:
    WorkbookObj(std::shared_ptr<App> app, std::shared_ptr<Book> book) : app_(std::move(app)), book_(std::move(book)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m = upper(member);
        Workbook& wb = *book_->wb;
        if (kind == InvokeKind::Put) {
            // Setting SAVED is accepted, but the value is not stored anywhere.
            if (m == "SAVED") return InvokeResult::ok();
            return notFound();
        }
        if (m == "WORKSHEETS" || m == "SHEETS") {
            auto coll = makeSheets(app_, book_);
            if (args.empty()) { result = Variant(coll); return InvokeResult::ok(); }
            // With arguments, only the first is passed on to the collection's ITEM getter, and the
            // rest are dropped.
            return coll->invoke("ITEM", InvokeKind::Get, {args[0]}, result);
        }
        if (m == "ACTIVESHEET") {
            result = Variant(makeSheet(SheetRef{app_, book_, wb.activeSheet}));
            return InvokeResult::ok();
        }
        // Names and paths are kept as UTF-8 in Workbook and returned as code page 437 text.
        if (m == "NAME") { result = Variant::textFromUtf8(wb.name); return InvokeResult::ok(); }
        if (m == "FULLNAME") {
            // An unsaved book, whose path is empty, reports just its name, for example "Book1".
            result = Variant::textFromUtf8(wb.path.empty() ? wb.name : wb.path);
            return InvokeResult::ok();
        }
        if (m == "PATH") {
            result = Variant::textFromUtf8(wb.path.empty() ? "" : fs::path(wb.path).parent_path().string());
            return InvokeResult::ok();
        }
        if (m == "SAVEAS") {
            // A missing argument is reported as a bad count, and a non-text argument as a bad
            // type.
            if (args.empty() || !args[0].isText()) return args.empty() ? badCount() : badType();
            if (!os::isValidFileName(args[0].text()))
                return failWith("The workbook cannot be saved as \"" +
                                os::shownFileNameUtf8(args[0].text()) + "\": not a valid file name");
            // The DOS-style name is mapped to a host path for writing. The shown form is used only
            // in messages.
            return saveAs(hostPath(args[0].text()), os::shownFileNameUtf8(args[0].text()));
        }
        if (m == "SAVE") {
            // An unsaved book is written into the current directory under its name plus ".xlsx",
            // so Book2 becomes Book2.xlsx there.
            std::string target = wb.path.empty() ? (fs::current_path() / (wb.name + ".xlsx")).string() : wb.path;
            return saveAs(target, target);
        }
        if (m == "CLOSE") {
            bool save = false;
            // The save flag is optional, and an Empty argument counts as absent, which means no
            // save.
            if (!args.empty() && !args[0].isEmpty() && !toBool(args[0], save)) return badType();
            if (save) {
                std::string target = wb.path.empty() ? (fs::current_path() / (wb.name + ".xlsx")).string() : wb.path;
                InvokeResult r = saveAs(target, target);
                // If the save fails, the close stops here and the book stays open.
                if (r.hr != 0) return r;
            }
            app_->remove(book_);
            return InvokeResult::ok();
        }
        if (m == "ACTIVATE") { app_->activate(book_); return InvokeResult::ok(); }
        // This reports whether the book has a file path, not whether it changed since it was last
        // written.
        if (m == "SAVED") { result = Variant(!wb.path.empty()); return InvokeResult::ok(); }
        return notFound();
    }

private:
    InvokeResult saveAs(std::string target, const std::string& shown) {
        fs::path p(target);
        // ".xlsx" is appended only when hasExtension finds no extension.
        if (!hasExtension(p)) target += ".xlsx";
        try {
            writeXlsx(*book_->wb, target);
        } catch (const WorkbookError& e) {
            return failWith("The workbook cannot be saved as \"" + shown + "\": " + e.what());
        }
        // The path and name change only after writeXlsx succeeds, so a failed save leaves the book
        // as it was. Only WorkbookError is turned into a message, and other exceptions propagate.
        book_->wb->path = target;
        book_->wb->name = fs::path(target).filename().string();
        return InvokeResult::ok();
    }

    std::shared_ptr<App> app_;
    std::shared_ptr<Book> book_;
};


// WorkbooksObj is the collection of every open book in the App. None of its members can be set.
class WorkbooksObj : public Dispatch {
public:
    explicit WorkbooksObj(std::shared_ptr<App> app) : app_(std::move(app)) {}
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        if (kind == InvokeKind::Put) return notFound();
        std::string m = upper(member);
        if (m == "ADD") {
            auto book = std::make_shared<Book>();
            book->wb = std::make_unique<Workbook>();
            // The untitled counter is only ever increased here, so names run Book1, Book2 and so
            // on, and a closed book's number is not reused.
            book->wb->name = "Book" + std::to_string(++app_->untitled);
            auto sh = std::make_unique<Sheet>();
            sh->name = "Sheet1";
            book->wb->sheets.push_back(std::move(sh));
            app_->books.push_back(book);
            app_->activate(book);
            result = Variant(makeWorkbook(app_, book));
            return InvokeResult::ok();
        }
        if (m == "OPEN") {
            if (args.empty()) return badCount();
            if (!args[0].isText()) return badType();
            return open(args[0].text(), result);
        }
        if (m == "COUNT") { result = Variant(static_cast<int64_t>(app_->books.size())); return InvokeResult::ok(); }
        if (m == "ITEM") {
            if (args.size() != 1) return badCount();
            int64_t i;
            if (args[0].isText()) {
                // Text is matched against book names case-insensitively after conversion to UTF-8.
                // The first match wins when names repeat.
                std::string want = upper(args[0].textToUtf8());
                for (auto& b : app_->books)
                    if (upper(b->wb->name) == want) {
                        result = Variant(makeWorkbook(app_, b));
                        return InvokeResult::ok();
                    }
                return failWith("Subscript out of range");
            }
            if (!toInt(args[0], i)) return badType();
            // Indices are 1-based, so Item(1) is books[0].
            if (i < 1 || static_cast<size_t>(i) > app_->books.size()) return failWith("Subscript out of range");
            result = Variant(makeWorkbook(app_, app_->books[static_cast<size_t>(i - 1)]));
            return InvokeResult::ok();
        }
        if (m == "CLOSE") {
            // Every book is dropped without saving, and no book stays active.
            app_->books.clear();
            app_->active.reset();
            return InvokeResult::ok();
        }
        return notFound();
    }

private:
    InvokeResult open(const std::string& dosPath, Variant& result) {
        std::string shown = os::shownFileNameUtf8(dosPath);
        if (!os::isValidFileName(dosPath))
            return failWith("The workbook name \"" + shown + "\" is not a valid file name");
        // found is the first regular file among the candidates. other is the first non-regular
        // one, kept only to choose the error message. Errors from fs::status leave ec set and
        // count as "does not exist".
        std::optional<fs::path> found, other;
        std::error_code ec;
        // A name without extension: the .xlsx, else the .xls (see spreadsheet.h).
        for (const char* ext : {"", ".xlsx", ".xls"}) {
            // A name that already has an extension is tried only as given. For example, "vou"
            // tries vou, then vou.xlsx, then vou.xls.
            if (*ext && dosHasExtension(dosPath)) break;
            fs::path cand(hostPath(dosPath + ext));
            const fs::file_status st = fs::status(cand, ec);
            if (fs::is_regular_file(st)) {
                found = cand;
                break;
            }
            // Something else by that name (a FIFO, a device); a folder "vou"
            // beside "vou.xlsx" is no candidate.
            if (fs::exists(st) && !other && (*ext || dosHasExtension(dosPath) || !fs::is_directory(st))) other = cand;
        }
        if (!found && other)
            return failWith("The workbook \"" + shown + "\" is not a regular file");
        if (!found)
            return failWith("The workbook \"" + shown + "\" cannot be found (as .xlsx or .xls)");
        std::unique_ptr<Workbook> wb;
        try {
            wb = readWorkbook(found->string());
        } catch (const UncomputedFormulas& e) {
            return failWith(readFailureText(found->filename().string(), e));
        } catch (const WorkbookError& e) {
            return failWith("The workbook \"" + found->filename().string() + "\" cannot be opened: " + e.what());
        } catch (const std::bad_alloc&) {
            return failWith("The workbook \"" + found->filename().string() + "\" cannot be opened: out of memory");
        }
        // If fs::absolute fails, it sets ec and yields an empty path, so the book then reports as
        // unsaved.
        wb->path = fs::absolute(*found, ec).string();
        wb->name = found->filename().string();
        auto book = std::make_shared<Book>();
        book->wb = std::move(wb);
        app_->books.push_back(book);
        app_->activate(book);
        result = Variant(makeWorkbook(app_, book));
        return InvokeResult::ok();
    }

    std::shared_ptr<App> app_;
};

}  // namespace

std::shared_ptr<Dispatch> makeWorkbook(std::shared_ptr<App> app, std::shared_ptr<Book> book) {
    return std::make_shared<WorkbookObj>(std::move(app), std::move(book));
}

std::shared_ptr<Dispatch> makeWorkbooks(std::shared_ptr<App> app) {
    return std::make_shared<WorkbooksObj>(std::move(app));
}
}  // namespace ole::srv
