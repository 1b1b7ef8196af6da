// Work areas: the numbered places where tables are open, each under an
// alias, and the selected one that table operations address.
//
// The program opens every table in a new area under a fixed alias
// ("emp", "plan", "vou" ...), selects areas by alias and closes them by
// alias. Areas are numbered from 1; a new area takes the lowest free number
// and becomes the selected one before its table is opened, so after a failed
// open the selected area is empty, and the next operation on it raises
// "Workarea not in use".
//
// Failures: the operations of WorkArea forward to its Table (table.h, which
// says what each raises and returns). On an area without a table, the moves,
// field access, appends, locks, seeks and order calls raise "Workarea not in
// use" (DBCMD/2001, EG_NOTABLE; Default makes the call do nothing and
// return false, Nil or 0), while the plain queries (eof, bof, recNo,
// recCount, deleted, found) answer as an empty table does (true, true, 0,
// 0, false, false) without raising. All of this runs on the program's one
// thread.
//
// FORMAT.md beside this header lists every error of the engine with its
// subsystem, codes and the answers it allows.
//
// Every table still open when the program ends, by returning from main or
// through xbase::quitProgram, is closed (its changed record written)
// without raising errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rdd/table.h"
#include "platform/xbase/value.h"

namespace rdd {

class WorkArea {
public:
    explicit WorkArea(int number) : number_(number) {}

    int number() const { return number_; }
    const std::string& alias() const { return alias_; }  // upper case; empty when unused
    bool used() const { return table_ != nullptr; }
    Table* table() const { return table_.get(); }

    void goTop();
    void goBottom();
    void skip(long n = 1);
    bool goTo(uint32_t recno);
    bool eof() const;
    bool bof() const;
    uint32_t recNo() const;
    uint32_t recCount();
    bool deleted() const;

    bool append();
    xbase::Value fieldGet(std::string_view name);
    bool fieldPut(std::string_view name, const xbase::Value& value);
    bool deleteRecord();
    bool recall();

    bool rLock();
    void unlock();

    bool ordListAdd(const std::string& dosPath);
    bool setOrder(int n);
    bool seek(const xbase::Value& key);
    bool found() const;

private:
    friend class WorkAreas;
    Table* require(const char* operation);
    int number_;
    std::string alias_;
    std::unique_ptr<Table> table_;
};

// Opens the table dosPath in a new area under alias (the file's base name
// in capitals when alias is empty) and selects that area. Returns false
// when the open fails (Table::open says how; the new, empty area stays
// selected then) or when another area holds the alias: "Alias already in
// use" (DBCMD, EG_OPEN; Default = false).
bool useArea(const std::string& dosPath, std::string_view alias, const OpenOptions& options = {});

// Selects the area holding alias (without regard to case). An alias that
// no area holds raises "Alias does not exist" (BASE/1002, EG_NOALIAS;
// Retry looks again, Default leaves the selection as it is and returns
// false).
bool selectAlias(std::string_view alias);
// Selects area number n (from 1), used or not. false for n < 1.
bool selectArea(int n);

// The selected area (area 1 before anything is selected).
WorkArea& currentArea();
// The area holding alias, or null; raises nothing.
WorkArea* findAlias(std::string_view alias);

// Closes the table under alias and frees its area; nothing happens when no
// area holds the alias. The selection does not change. Errors of the close
// are raised as Table::close says.
void closeAlias(std::string_view alias);
// Closes the selected area's table, if any.
void closeCurrent();
// Closes every area and selects area 1. quiet: raises nothing.
void closeAll(bool quiet = false);

}  // namespace rdd
