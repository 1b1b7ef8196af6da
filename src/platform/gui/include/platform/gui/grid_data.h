// What a grid hands its report and its spreadsheet export.
//
// A grid (TXBrowse) shows rows of a table under an alias through columns
// that each turn the current record into a display text. Its report and its
// export read the same texts through this interface, so they print and
// export exactly what the grid shows. Texts are code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

class Container;

class GridData {
public:
    virtual ~GridData() = default;

    // The visible columns in the grid's current order.
    virtual int columnCount() const = 0;
    virtual std::string header(int column) const = 0;
    // How many capital "B"s of the grid font the column is wide.
    virtual int widthInChars(int column) const = 0;

    // Rows the grid counts (visible records of its table).
    virtual int rowCount() = 0;
    // The record numbers of the selected rows, in the order of selection.
    virtual std::vector<uint32_t> selection() const = 0;

    // Moves the grid's table to the first row, the next row, or a record by
    // number; false when there is no such row (end of table).
    virtual bool goFirst() = 0;
    virtual bool goNext() = 0;
    virtual bool goRecord(uint32_t recno) = 0;
    // The display text of a column for the record the table stands on.
    virtual std::string cellText(int column) = 0;

    // The record the table stands on, to put back afterwards.
    virtual uint32_t currentRecord() = 0;
    // Puts the table back on recno, redraws the grid and gives it the focus.
    virtual void restore(uint32_t recno) = 0;

    // The title of the grid's window (the report's title line).
    virtual std::string windowTitle() const = 0;
};

// Prints the grid as a report with a preview (see report.cpp for the page
// layout). Nothing happens without rows or columns; no printer gives the
// kit's stop message. Returns after the preview has closed.
void printGridReport(GridData& grid);

// Exports the grid to a new, visible, unsaved workbook of the spreadsheet
// program. Nothing happens without rows or columns.
void exportGridToSpreadsheet(GridData& grid);

}  // namespace gui
