// The XML stream of the xlsx reader: expat with namespaces, elements and
// attributes matched by local name, DTDs refused, handler failures turned
// into one message once expat has returned.
#pragma once

#include <expat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/ole/reader.h"
#include "platform/ole/xlsx_package.h"

namespace ole::xl::xlsx {

constexpr char kNsSep = '\x01';

inline std::string_view localName(const char* name) {
    const char* p = std::strrchr(name, kNsSep);
    return p ? std::string_view(p + 1) : std::string_view(name);
}

inline std::string_view nsOf(const char* name) {
    const char* p = std::strrchr(name, kNsSep);
    return p ? std::string_view(name, static_cast<size_t>(p - name)) : std::string_view();
}

// An attribute by local name; with relNs, only one in a relationships namespace.
inline const char* attr(const char** attrs, std::string_view local, bool relNs = false) {
    for (const char** a = attrs; *a; a += 2) {
        if (localName(a[0]) != local) continue;
        std::string_view ns = nsOf(a[0]);
        if (relNs ? endsWith(ns, "/relationships") : ns.empty()) return a[1];
    }
    return nullptr;
}

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view local, const char** attrs) = 0;
    virtual void end(std::string_view local) = 0;
    virtual void text(const char*, int) {}

    // Stops the parse with a message (thrown once expat has returned).
    void fail(std::string msg) {
        if (error_.empty()) error_ = std::move(msg);
        if (parser_) XML_StopParser(parser_, XML_FALSE);
    }
    const std::string& error() const { return error_; }
    void attach(XML_Parser p) { parser_ = p; }
    int depth = 0;
    // The nesting allowed, taken from the limits where the handler is made
    // (a handler may then run on a reader thread).
    int maxDepth = readLimits().maxDepth;

private:
    std::string error_;
    XML_Parser parser_ = nullptr;
};

// A parser that reports to h and refuses DTDs. Without namespaces, names
// reach h without their prefix and only unqualified attributes match
// attr(): enough for a worksheet, and quicker.
XML_Parser makeParser(XmlHandler& h, bool namespaces = true);

// Why the parse of part stopped: the handler's failure, else expat's.
std::string parseFailure(XML_Parser p, const XmlHandler& h, const std::string& part);

// Parses one part; returns false when the package does not have it.
bool parsePart(Package& pkg, const std::string& part, XmlHandler& h, bool namespaces = true);

}  // namespace ole::xl::xlsx
