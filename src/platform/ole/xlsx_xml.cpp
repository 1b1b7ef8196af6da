/*
 * Runs expat over one package part and passes its callbacks to an XmlHandler. makeParser sets up
 * the callbacks with the handler as user data, and parsePart feeds the part's chunks through that
 * parser. Either an expat error or an error the handler recorded becomes a WorkbookError. Once the
 * handler holds an error, the element and text callbacks do nothing, so the first message is the
 * one reported.
 */
#include "platform/ole/xlsx_xml.h"

#include <cstring>

namespace ole::xl::xlsx {

namespace {

// No exception may cross expat's C frames: a handler's failure stops the
// parse instead.
template <typename F>
void guarded(XmlHandler* h, F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        h->fail("out of memory");
    } catch (const std::exception& e) {
        h->fail(e.what());
    }
}

// Without namespace processing a name is "prefix:local" or "local".
std::string_view plainLocal(const char* name) {
    // The last colon decides, so "x:row" and "row" both give "row".
    const char* p = std::strrchr(name, ':');
    return p ? std::string_view(p + 1) : std::string_view(name);
}

template <std::string_view (*Local)(const char*)>
void XMLCALL onStart(void* ud, const char* name, const char** attrs) {
    auto* h = static_cast<XmlHandler*>(ud);
    if (!h->error().empty()) return;
    // The depth is raised before the check, so a document exactly maxDepth deep passes and one
    // level deeper fails.
    if (++h->depth > h->maxDepth) {
        h->fail("its XML is nested too deeply");
        return;
    }
    guarded(h, [&] { h->start(Local(name), attrs); });
}

template <std::string_view (*Local)(const char*)>
void XMLCALL onEnd(void* ud, const char* name) {
    auto* h = static_cast<XmlHandler*>(ud);
    if (!h->error().empty()) return;
    // Lowered only while no error is held, matching the raise in onStart.
    --h->depth;
    guarded(h, [&] { h->end(Local(name)); });
}

void XMLCALL onText(void* ud, const char* s, int len) {
    auto* h = static_cast<XmlHandler*>(ud);
    if (h->error().empty()) guarded(h, [&] { h->text(s, len); });
}

void XMLCALL onDoctype(void* ud, const char*, const char*, const char*, int) {
    static_cast<XmlHandler*>(ud)->fail("its XML carries a document type declaration, which is refused");
}

void XMLCALL onEntity(void* ud, const char*, int, const char*, int, const char*, const char*,
                      const char*, const char*) {
    static_cast<XmlHandler*>(ud)->fail("its XML declares entities, which is refused");
}

}  // namespace

XML_Parser makeParser(XmlHandler& h, bool namespaces) {
    // With namespaces, expat reports names as the namespace URI, kNsSep and the local part, which
    // localName splits; without them the prefix stays in the name and plainLocal drops it.
    XML_Parser p = namespaces ? XML_ParserCreateNS(nullptr, kNsSep) : XML_ParserCreate(nullptr);
    if (!p) throw WorkbookError("out of memory");
    XML_SetUserData(p, &h);
    if (namespaces) XML_SetElementHandler(p, onStart<localName>, onEnd<localName>);
    else XML_SetElementHandler(p, onStart<plainLocal>, onEnd<plainLocal>);
    XML_SetCharacterDataHandler(p, onText);
    XML_SetStartDoctypeDeclHandler(p, onDoctype);
    XML_SetEntityDeclHandler(p, onEntity);
    // Together with the two refusals above, this means no external DTD is ever read.
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    h.attach(p);
    return p;
}

std::string parseFailure(XML_Parser p, const XmlHandler& h, const std::string& part) {
    // A message the handler recorded is preferred over expat's error code and line.
    if (!h.error().empty()) return "the part " + part + ": " + h.error();
    return "the part " + part + " is not well-formed XML (" + XML_ErrorString(XML_GetErrorCode(p)) +
           " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ")";
}

bool parsePart(Package& pkg, const std::string& part, XmlHandler& h, bool namespaces) {
    XML_Parser p = makeParser(h, namespaces);
    // Frees the parser on every way out, including the throws below.
    struct Freer {
        XML_Parser p;
        ~Freer() { XML_ParserFree(p); }
    } freer{p};
    bool found = pkg.read(part, [&](const char* data, size_t len) {
        // A null data pointer is handed to expat as its final-chunk flag.
        if (XML_Parse(p, data, static_cast<int>(len), data == nullptr) != XML_STATUS_OK)
            throw WorkbookError(parseFailure(p, h, part));
    });
    // Catches a handler failure even when every XML_Parse call returned OK.
    if (!h.error().empty()) throw WorkbookError(parseFailure(p, h, part));
    return found;
}

}  // namespace ole::xl::xlsx
