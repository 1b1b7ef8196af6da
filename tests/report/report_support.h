// Shared pieces of the report, export and bar tests: the application, a
// grid of made-up rows, and a recorder for the kit's boxes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/boxhook.h"
#include "platform/gui/grid_data.h"

namespace rpttest {

// A grid over rows held in memory; record numbers count from 1.
class FakeGrid : public gui::GridData {
public:
    struct Column {
        std::string header;
        int chars;
    };
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<uint32_t> selected;
    std::string title;
    uint32_t recno = 1;
    std::vector<uint32_t> restored;  // every restore() call

    // n rows of the given columns, cell texts "r<row>c<col>".
    static FakeGrid make(std::vector<Column> columns, int n)
    {
        FakeGrid g;
        g.columns = std::move(columns);
        for (int r = 1; r <= n; ++r) {
            std::vector<std::string> row;
            for (size_t c = 0; c < g.columns.size(); ++c)
                row.push_back("r" + std::to_string(r) + "c" + std::to_string(c + 1));
            g.rows.push_back(row);
        }
        return g;
    }

    int columnCount() const override { return int(columns.size()); }
    std::string header(int c) const override { return columns[size_t(c)].header; }
    int widthInChars(int c) const override { return columns[size_t(c)].chars; }
    int rowCount() override { return int(rows.size()); }
    std::vector<uint32_t> selection() const override { return selected; }
    bool goFirst() override
    {
        recno = 1;
        return !rows.empty();
    }
    bool goNext() override
    {
        if (recno > rows.size()) return false;
        ++recno;
        return recno <= rows.size();
    }
    bool goRecord(uint32_t r) override
    {
        if (r < 1 || r > rows.size()) return false;
        recno = r;
        return true;
    }
    std::string cellText(int c) override
    {
        if (recno < 1 || recno > rows.size()) return std::string(size_t(columns[size_t(c)].chars), ' ');
        return rows[recno - 1][size_t(c)];
    }
    uint32_t currentRecord() override { return recno; }
    void restore(uint32_t r) override
    {
        recno = r;
        restored.push_back(r);
    }
    std::string windowTitle() const override { return title; }
};

// Records every box and answers it with `answer` (empty: the first button).
class BoxRecorder {
public:
    explicit BoxRecorder(std::string answer = {})
    {
        gui::testing::setBoxHook([this, answer](const gui::testing::BoxInfo& info) {
            boxes.push_back(info);
            return answer;
        });
    }
    ~BoxRecorder() { gui::testing::setBoxHook({}); }
    std::vector<gui::testing::BoxInfo> boxes;
};

}  // namespace rpttest
