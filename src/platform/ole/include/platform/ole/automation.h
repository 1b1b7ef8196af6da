// The automation client: objects created from a programmatic identifier and
// driven by member names, the way a program drives a spreadsheet through
// OLE Automation (IDispatch).
//
// Servers are registered in the program under an identifier
// ("Excel.Application"); OleAuto::create() makes a new object of the server
// registered under the identifier, matched without regard to case. Calls name
// a member (also matched without regard to case by the servers of this
// layer) and pass Variants. A Dispatch is the server side of one object.
//
// Failures are run-time errors raised through xbase::raiseError():
//   create:  "TOleAuto", general code 1001, sub-code -1, the description the
//            failure's symbolic name ("CO_E_CLASSSTRING" when no server is
//            registered under the identifier) or "0x" + 8 lower-case hex digits.
//   calls:   "WINOLE", the failure code as OS code, the member name as
//            operation:
//            1009 (EG_NOMETHOD)      get/call of an unknown member, "No exported method"
//            1008 (EG_NOVARMETHOD)   put of an unknown member, "No exported variable"
//            1007 (EG_ARG)           get/call failed
//            1006 (EG_ARG)           put failed; operation "_" + member name
//            1007/1006 are described "Argument error" unless the server reports
//            an exception: then "<text> (<code>)" and the file name is the
//            exception's source.
// None of them allows Retry or Default, so the installed handler ends the
// program (exit code 1). Should a handler return anyway, the call gives an
// empty Variant (create: a null OleAuto).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ole/variant.h"

namespace ole {

// HRESULT-like failure codes (negative as signed 32-bit numbers).
namespace hr {
constexpr int32_t S_OK = 0;
constexpr int32_t E_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr int32_t E_POINTER = static_cast<int32_t>(0x80004003u);
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t E_ACCESSDENIED = static_cast<int32_t>(0x80070005u);
constexpr int32_t E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t REGDB_E_CLASSNOTREG = static_cast<int32_t>(0x80040154u);
constexpr int32_t CLASS_E_NOAGGREGATION = static_cast<int32_t>(0x80040110u);
constexpr int32_t CO_E_NOTINITIALIZED = static_cast<int32_t>(0x800401F0u);
constexpr int32_t CO_E_CLASSSTRING = static_cast<int32_t>(0x800401F3u);
constexpr int32_t CO_E_APPNOTFOUND = static_cast<int32_t>(0x800401F5u);
constexpr int32_t CO_E_SERVER_EXEC_FAILURE = static_cast<int32_t>(0x80080005u);
constexpr int32_t DISP_E_UNKNOWNINTERFACE = static_cast<int32_t>(0x80020001u);
constexpr int32_t DISP_E_MEMBERNOTFOUND = static_cast<int32_t>(0x80020003u);
constexpr int32_t DISP_E_PARAMNOTFOUND = static_cast<int32_t>(0x80020004u);
constexpr int32_t DISP_E_TYPEMISMATCH = static_cast<int32_t>(0x80020005u);
constexpr int32_t DISP_E_UNKNOWNNAME = static_cast<int32_t>(0x80020006u);
constexpr int32_t DISP_E_BADVARTYPE = static_cast<int32_t>(0x80020008u);
constexpr int32_t DISP_E_EXCEPTION = static_cast<int32_t>(0x80020009u);
constexpr int32_t DISP_E_OVERFLOW = static_cast<int32_t>(0x8002000Au);
constexpr int32_t DISP_E_BADINDEX = static_cast<int32_t>(0x8002000Bu);
constexpr int32_t DISP_E_BADPARAMCOUNT = static_cast<int32_t>(0x8002000Eu);
// The spreadsheet's own exception code ("Application-defined or
// object-defined error").
constexpr int32_t XL_E_APPLICATION = static_cast<int32_t>(0x800A03ECu);
}  // namespace hr

// The symbolic name of a failure code the client knows ("CO_E_CLASSSTRING"),
// else "0x" followed by the code in 8 lower-case hex digits.
std::string failureName(int32_t code);

enum class InvokeKind {
    Get,     // property get
    Put,     // property put with one value
    Method,  // method call (sent with the get flag too: servers treat it as a get)
};

// An exception reported by a server (EXCEPINFO).
struct Exception {
    uint16_t wCode = 0;          // short code, 0 when none
    int32_t scode = 0;           // full code when wCode is 0
    std::string source;          // code page 437
    std::string description;     // code page 437
};

// The outcome of one invoke: hr 0 for success; DISP_E_EXCEPTION comes with
// the exception filled in.
struct InvokeResult {
    int32_t hr = 0;
    Exception exception;

    static InvokeResult ok() { return {}; }
    static InvokeResult fail(int32_t code) { InvokeResult r; r.hr = code; return r; }
    static InvokeResult raise(std::string description, std::string source,
                              int32_t scode = hr::XL_E_APPLICATION) {
        InvokeResult r;
        r.hr = hr::DISP_E_EXCEPTION;
        r.exception.scode = scode;
        r.exception.source = std::move(source);
        r.exception.description = std::move(description);
        return r;
    }
};

// The server side of one automation object.
class Dispatch : public std::enable_shared_from_this<Dispatch> {
public:
    virtual ~Dispatch() = default;
    // Carries out one call. An unknown member gives DISP_E_MEMBERNOTFOUND;
    // wrong arguments DISP_E_BADPARAMCOUNT or DISP_E_TYPEMISMATCH; a failure of
    // the operation itself DISP_E_EXCEPTION with its text. `result` is set on
    // success (left empty for calls that return nothing).
    virtual InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args,
                                Variant& result) = 0;
};

// Makes a new server object. Returns 0 and sets `out`, or a failure code
// (for a server that cannot start: E_OUTOFMEMORY, CO_E_SERVER_EXEC_FAILURE ...).
using ServerFactory = std::function<int32_t(std::shared_ptr<Dispatch>& out)>;

// The program's registry of automation servers, keyed by identifier without
// regard to case. Registering an identifier again replaces its factory.
void registerServer(std::string_view progId, ServerFactory factory);
// Returns whether a server was registered under the identifier.
bool unregisterServer(std::string_view progId);
bool isServerRegistered(std::string_view progId);

// A client-side handle on an automation object (null after a failed create).
class OleAuto {
public:
    OleAuto() = default;
    explicit OleAuto(std::shared_ptr<Dispatch> object) : obj_(std::move(object)) {}
    // An object delivered by a call; a Variant that holds no object gives null.
    explicit OleAuto(const Variant& v) : obj_(v.object()) {}
    explicit OleAuto(Variant&& v) : obj_(std::move(v).takeObject()) {}

    // A new object of the server registered under progId. Raises "TOleAuto"
    // on failure and then returns a null OleAuto.
    static OleAuto create(std::string_view progId);

    bool isNull() const { return !obj_; }
    const std::shared_ptr<Dispatch>& dispatch() const { return obj_; }

    // Property get, property put and method call by member name. Raise
    // "WINOLE" on failure (also on a null object: 1007 with E_POINTER).
    Variant get(std::string_view member, const Args& args = {}) const;
    void put(std::string_view member, const Variant& value) const;
    Variant call(std::string_view member, const Args& args = {}) const;

    // The same, for a result that is an object (null when it is not one).
    OleAuto getObject(std::string_view member, const Args& args = {}) const {
        return OleAuto(get(member, args));
    }
    OleAuto callObject(std::string_view member, const Args& args = {}) const {
        return OleAuto(call(member, args));
    }

private:
    Variant invoke(std::string_view member, InvokeKind kind, const Args& args) const;
    std::shared_ptr<Dispatch> obj_;
};

}  // namespace ole
