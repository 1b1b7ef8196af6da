/*
 * Keeps one process-wide list of numbered work areas, counted from 1, and runs record operations
 * on the table open in each area. Each area may hold an open Table under an alias that has been
 * passed through upperAZ. WorkAreas is a singleton built on first use. It adds areas to its vector
 * as they are needed and records the selected area number. On first use it also registers closeAll
 * to run at exit and at quit. useArea selects the lowest free area, rejects an alias already in
 * use, and then opens the table and attaches it. The select functions only change which area
 * number is selected.
 */
#include "platform/rdd/workarea.h"

#include <cstdlib>
#include <vector>

#include "platform/rdd/raise.h"
#include "platform/xbase/error.h"
#include "platform/xbase/settings.h"
#include "platform/xbase/text.h"

namespace rdd {

namespace {

// The alias a table gets when none is given: its file's base name.
std::string defaultAlias(const std::string& dosPath)
{
    // Slash, backslash and the drive colon all end the directory part, so "C:\DATA\cust.dbf"
    // leaves "cust.dbf". The name is then cut at its first dot, so "a.b.dbf" leaves "a".
    size_t sep = dosPath.find_last_of("/\\:");
    std::string base = sep == std::string::npos ? dosPath : dosPath.substr(sep + 1);
    size_t dot = base.find('.');
    if (dot != std::string::npos) base.resize(dot);
    return xbase::upperAZ(base);
}

void closeAllAtExit() { closeAll(true); }

}  // namespace

class WorkAreas {
public:
    static WorkAreas& get()
    {
        // Never destroyed: tables are closed by the exit hooks, before the
        // runtime's own objects go away.
        static WorkAreas* w = [] {
            // The settings and the handler must outlive the exit hook.
            (void)xbase::settings();
            (void)xbase::errorHandler();
            auto* p = new WorkAreas;
            // Both hooks call closeAll. closeArea returns at once for an area with no table, so
            // whichever hook runs second closes nothing.
            std::atexit(closeAllAtExit);
            xbase::addQuitHook(closeAllAtExit);
            return p;
        }();
        return *w;
    }

    // Grows the vector until area n exists, giving each new area its own position counted from 1
    // as its number. n must be at least 1, because n - 1 is used as the index.
    WorkArea& area(int n)
    {
        while (static_cast<int>(areas.size()) < n) areas.push_back(std::make_unique<WorkArea>(static_cast<int>(areas.size()) + 1));
        return *areas[static_cast<size_t>(n - 1)];
    }

    // With areas 1 and 3 in use and area 2 free, this returns 2. When every area is in use it
    // returns one past the end, and area() will create that area.
    int freeArea()
    {
        for (size_t i = 0; i < areas.size(); ++i)
            if (!areas[i]->used()) return static_cast<int>(i) + 1;
        return static_cast<int>(areas.size()) + 1;
    }

    WorkArea* find(std::string_view alias)
    {
        // Only areas in use are compared, using the upperAZ form of the alias. An alias that is
        // empty after upperAZ never matches.
        std::string a = xbase::upperAZ(alias);
        if (a.empty()) return nullptr;
        for (auto& w : areas)
            if (w->used() && w->alias_ == a) return w.get();
        return nullptr;
    }

    static void closeArea(WorkArea& w, bool quiet)
    {
        if (!w.table_) return;
        // Taking the table out first means the area is already empty, with its alias cleared, when
        // Table::close runs.
        std::unique_ptr<Table> t = std::move(w.table_);
        w.alias_.clear();
        t->close(quiet);
    }

    static void attach(WorkArea& w, std::string alias, std::unique_ptr<Table> t)
    {
        w.alias_ = std::move(alias);
        w.table_ = std::move(t);
    }

    std::vector<std::unique_ptr<WorkArea>> areas;
    int selected = 1;
};

// ---------------------------------------------------------------------------

Table* WorkArea::require(const char* operation)
{
    if (table_) return table_.get();
    // Raises a "Workarea not in use" error that names the operation. If the handler returns,
    // nullptr makes the caller do nothing, return false or return an empty Value.
    raiseEngineError({"DBCMD", xbase::EG_NOTABLE, kSubNoTable, "Workarea not in use", "", operation, 0, false, true});
    return nullptr;
}

void WorkArea::goTop()
{
    if (Table* t = require("goTop")) t->goTop();
}

void WorkArea::goBottom()
{
    if (Table* t = require("goBottom")) t->goBottom();
}

void WorkArea::skip(long n)
{
    if (Table* t = require("skip")) t->skip(n);
}

bool WorkArea::goTo(uint32_t recno)
{
    Table* t = require("goTo");
    return t && t->goTo(recno);
}

// These queries never raise. An empty area reads as being at both eof and bof, with a record
// number and count of 0.
bool WorkArea::eof() const { return table_ ? table_->eof() : true; }
bool WorkArea::bof() const { return table_ ? table_->bof() : true; }
uint32_t WorkArea::recNo() const { return table_ ? table_->recNo() : 0; }
uint32_t WorkArea::recCount() { return table_ ? table_->recCount() : 0; }
bool WorkArea::deleted() const { return table_ && table_->deleted(); }
bool WorkArea::found() const { return table_ && table_->found(); }

bool WorkArea::append()
{
    Table* t = require("append");
    return t && t->append();
}

xbase::Value WorkArea::fieldGet(std::string_view name)
{
    Table* t = require("fieldGet");
    return t ? t->fieldGet(name) : xbase::Value{};
}

bool WorkArea::fieldPut(std::string_view name, const xbase::Value& value)
{
    Table* t = require("fieldPut");
    return t && t->fieldPut(name, value);
}

bool WorkArea::deleteRecord()
{
    Table* t = require("delete");
    return t && t->deleteRecord();
}

bool WorkArea::recall()
{
    Table* t = require("recall");
    return t && t->recall();
}

bool WorkArea::rLock()
{
    Table* t = require("rLock");
    return t && t->rLock();
}

void WorkArea::unlock()
{
    if (Table* t = require("unlock")) t->unlock();
}

bool WorkArea::ordListAdd(const std::string& dosPath)
{
    Table* t = require("ordListAdd");
    return t && t->ordListAdd(dosPath);
}

bool WorkArea::setOrder(int n)
{
    Table* t = require("setOrder");
    return t && t->setOrder(n);
}

bool WorkArea::seek(const xbase::Value& key)
{
    Table* t = require("seek");
    return t && t->seek(key);
}

// ---------------------------------------------------------------------------

bool useArea(const std::string& dosPath, std::string_view alias, const OpenOptions& options)
{
    WorkAreas& w = WorkAreas::get();
    std::string a = alias.empty() ? defaultAlias(dosPath) : xbase::upperAZ(alias);
    // The selection moves to the free area before the alias is checked. A duplicate alias or a
    // failed open therefore still leaves that empty area selected.
    w.selected = w.freeArea();
    WorkArea& area = w.area(w.selected);
    if (w.find(a)) {
        // NetErr is cleared before the duplicate-alias error is raised.
        xbase::setNetErr(false);
        raiseEngineError({"DBCMD", xbase::EG_OPEN, kSubDupAlias, "Alias already in use", "", a, 0, false, true});
        return false;
    }
    std::unique_ptr<Table> t = Table::open(dosPath, options);
    if (!t) return false;
    WorkAreas::attach(area, std::move(a), std::move(t));
    return true;
}

bool selectAlias(std::string_view alias)
{
    WorkAreas& w = WorkAreas::get();
    for (;;) {
        if (WorkArea* a = w.find(alias)) {
            w.selected = a->number();
            return true;
        }
        EngineError e{"BASE", xbase::EG_NOALIAS, kSubNoAlias, "Alias does not exist", "", xbase::upperAZ(alias), 0, true, true};
        // The lookup repeats for as long as the handler answers Retry. Any other answer gives
        // false.
        if (raiseEngineError(e) == xbase::ErrorAnswer::Retry) continue;
        return false;
    }
}

bool selectArea(int n)
{
    if (n < 1) return false;
    WorkAreas& w = WorkAreas::get();
    // Creates every area up to n so that currentArea() can find it. No upper bound is checked.
    w.area(n);
    w.selected = n;
    return true;
}

WorkArea& currentArea()
{
    WorkAreas& w = WorkAreas::get();
    return w.area(w.selected);
}

WorkArea* findAlias(std::string_view alias) { return WorkAreas::get().find(alias); }

void closeAlias(std::string_view alias)
{
    if (WorkArea* a = WorkAreas::get().find(alias)) WorkAreas::closeArea(*a, false);
}

void closeCurrent() { WorkAreas::closeArea(currentArea(), false); }

void closeAll(bool quiet)
{
    WorkAreas& w = WorkAreas::get();
    for (auto& a : w.areas) WorkAreas::closeArea(*a, quiet);
    // The areas stay in the vector after closing. Only the selection goes back to area 1.
    w.selected = 1;
}

}  // namespace rdd
