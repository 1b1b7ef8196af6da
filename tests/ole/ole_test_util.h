// Helpers of the automation tests: a scratch folder, errors caught as they
// are raised, and workbooks put together by hand.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/ole/automation.h"
#include "platform/ole/spreadsheet.h"
#include "platform/xbase/error.h"
#include "support/scratch_dir.h"

namespace oletest {

namespace fs = std::filesystem;

// Thrown in place of ending the process when an error handler quits.
struct Quit {
    int code;
};

// Installs a scripted error handler whose quit throws Quit, so a test sees
// the error that a call raised and goes on.
class ErrorTrap {
public:
    ErrorTrap() {
        previous_ = xbase::setErrorHandler(&handler_);
        xbase::setQuitFunction([](int code) { throw Quit{code}; });
    }
    ~ErrorTrap() {
        xbase::setErrorHandler(previous_);
        xbase::setQuitFunction(nullptr);
    }
    // Runs f; returns the error it raised (the program would have ended).
    template <typename F>
    std::optional<xbase::RuntimeError> run(F&& f) {
        handler_.seen.clear();
        try {
            f();
        } catch (const Quit& q) {
            EXPECT_EQ(q.code, 1);
            if (!handler_.seen.empty()) return handler_.seen.back();
            return xbase::RuntimeError{};
        }
        if (!handler_.seen.empty()) return handler_.seen.back();
        return std::nullopt;
    }

private:
    xbase::ScriptedErrorHandler handler_;
    xbase::ErrorHandler* previous_ = nullptr;
};

using testsupport::ScratchDir;

// Writes a zip archive of the given entries (name -> content).
inline void writeZip(const std::string& path, const std::map<std::string, std::string>& entries) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, content] : entries) {
        char* copy = static_cast<char*>(std::malloc(content.size() + 1));
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* src = zip_source_buffer(za, copy, content.size(), 1);
        ASSERT_NE(src, nullptr);
        ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A minimal xlsx package: one sheet with the given sheetData contents,
// optional shared strings and styles, and any entries to add or replace.
inline std::map<std::string, std::string> xlsxParts(const std::string& sheetData,
                                                    const std::string& sharedStrings = "",
                                                    const std::string& cellXfs = "",
                                                    const std::string& numFmts = "",
                                                    const std::string& workbookPr = "") {
    std::map<std::string, std::string> p;
    p["[Content_Types].xml"] =
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    p["_rels/.rels"] =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>";
    p["xl/workbook.xml"] = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" +
                           kRelNs + "\">" + workbookPr +
                           "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    p["xl/_rels/workbook.xml.rels"] =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "</Relationships>";
    p["xl/worksheets/sheet1.xml"] = std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMainNs +
                                    "\"><sheetData>" + sheetData + "</sheetData></worksheet>";
    if (!sharedStrings.empty())
        p["xl/sharedStrings.xml"] = std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMainNs + "\">" +
                                    sharedStrings + "</sst>";
    p["xl/styles.xml"] = std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + kMainNs + "\">" +
                         (numFmts.empty() ? "" : "<numFmts>" + numFmts + "</numFmts>") +
                         "<cellXfs><xf numFmtId=\"0\"/>" + cellXfs + "</cellXfs></styleSheet>";
    return p;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One entry of a zip archive as text ("" when missing).
inline std::string zipEntry(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) return "";
    std::string out;
    if (zip_file_t* f = zip_fopen(za, name.c_str(), 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        zip_fclose(f);
    }
    zip_discard(za);
    return out;
}

// The spreadsheet server's application object, made through the client.
inline ole::OleAuto newExcel() {
    ole::registerSpreadsheetServer();
    return ole::OleAuto::create("Excel.Application");
}

// Opens path and returns the active sheet (the import's road).
inline ole::OleAuto openActiveSheet(const ole::OleAuto& app, const std::string& path) {
    app.getObject("WORKBOOKS").call("OPEN", {ole::Variant(path)});
    return app.getObject("ActiveSheet");
}

inline ole::Variant cell(const ole::OleAuto& sheet, int row, int col) {
    return sheet.getObject("CELLS", {row, col}).get("VALUE");
}

inline int usedRows(const ole::OleAuto& sheet) {
    return static_cast<int>(sheet.getObject("USEDRANGE").getObject("ROWS").get("COUNT").integer());
}

}  // namespace oletest
