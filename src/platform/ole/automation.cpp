/*
 * Keeps a process-wide map from prog id to factory and wraps created dispatch objects in OleAuto.
 * Failed creations and failed calls become xbase runtime errors. Keys pass through xbase::upperAZ
 * on every register, lookup and erase, so all three see the same form of an id. create copies the
 * factory out under the lock and calls it unlocked, so a factory may itself register servers.
 * Every get, put and call goes through invoke, which raises on a nonzero code and then returns an
 * empty Variant.
 */
#include "platform/ole/automation.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/xbase/error.h"
#include "platform/xbase/text.h"

namespace ole {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ServerFactory> servers;  // key: identifier in capitals
};

// A function-local static, so the registry is built on first use whatever the order of static
// initialisation.
Registry& registry() {
    static Registry r;
    return r;
}

struct NamedCode {
    int32_t code;
    const char* name;
};

// Codes without an entry here are printed by failureName as eight-digit lower-case hex.
const NamedCode kNames[] = {
    {hr::E_NOTIMPL, "E_NOTIMPL"},
    {hr::E_NOINTERFACE, "E_NOINTERFACE"},
    {hr::E_POINTER, "E_POINTER"},
    {hr::E_FAIL, "E_FAIL"},
    {hr::E_UNEXPECTED, "E_UNEXPECTED"},
    {hr::E_ACCESSDENIED, "E_ACCESSDENIED"},
    {hr::E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {hr::E_INVALIDARG, "E_INVALIDARG"},
    {hr::REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
    {hr::CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {hr::CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED"},
    {hr::CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
    {hr::CO_E_APPNOTFOUND, "CO_E_APPNOTFOUND"},
    {hr::CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE"},
};

void raiseCreateError(int32_t code) {
    xbase::RuntimeError e;
    e.subsystem = "TOleAuto";
    e.genCode = 1001;
    e.subCode = -1;
    e.severity = xbase::Severity::Error;
    e.description = failureName(code);
    xbase::raiseError(e);
}

// An unknown member gives subcode 1008 for a put or 1009 otherwise. Other failures give 1006 or
// 1007, and a put's operation name gets a leading underscore. A DISP_E_EXCEPTION takes its
// description and source from the exception, with wCode in decimal if nonzero, else scode in hex;
// for example, wCode 5 with description "text" gives "text (5)".
void raiseCallError(std::string_view member, InvokeKind kind, const InvokeResult& r) {
    xbase::RuntimeError e;
    e.subsystem = "WINOLE";
    e.severity = xbase::Severity::Error;
    e.osCode = r.hr;
    e.operation = std::string(member);
    const bool put = kind == InvokeKind::Put;
    if (r.hr == hr::DISP_E_MEMBERNOTFOUND || r.hr == hr::DISP_E_UNKNOWNNAME) {
        e.subCode = put ? 1008 : 1009;
        e.genCode = put ? xbase::EG_NOVARMETHOD : xbase::EG_NOMETHOD;
        e.description = put ? "No exported variable" : "No exported method";
    } else {
        e.subCode = put ? 1006 : 1007;
        e.genCode = xbase::EG_ARG;
        if (put) e.operation = "_" + e.operation;
        if (r.hr == hr::DISP_E_EXCEPTION) {
            char code[24];
            if (r.exception.wCode != 0)
                std::snprintf(code, sizeof code, "%u", static_cast<unsigned>(r.exception.wCode));
            else
                std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(r.exception.scode));
            e.description = r.exception.description + " (" + code + ")";
            e.fileName = r.exception.source;
        } else {
            e.description = "Argument error";
        }
    }
    xbase::raiseError(e);
}

}  // namespace

std::string failureName(int32_t code) {
    for (const NamedCode& n : kNames)
        if (n.code == code) return n.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<uint32_t>(code));
    return buf;
}

void registerServer(std::string_view progId, ServerFactory factory) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.servers[xbase::upperAZ(progId)] = std::move(factory);
}

bool unregisterServer(std::string_view progId) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.servers.erase(xbase::upperAZ(progId)) > 0;
}

bool isServerRegistered(std::string_view progId) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.servers.count(xbase::upperAZ(progId)) > 0;
}

OleAuto OleAuto::create(std::string_view progId) {
    ServerFactory factory;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.servers.find(xbase::upperAZ(progId));
        if (it != r.servers.end()) factory = it->second;
    }
    // An unregistered id raises CO_E_CLASSSTRING. The empty return is reached only if raiseError
    // returns.
    if (!factory) {
        raiseCreateError(hr::CO_E_CLASSSTRING);
        return {};
    }
    std::shared_ptr<Dispatch> obj;
    int32_t code = factory(obj);
    // A factory that reports success but sets no object is treated as E_NOINTERFACE.
    if (code == 0 && !obj) code = hr::E_NOINTERFACE;
    if (code != 0) {
        raiseCreateError(code);
        return {};
    }
    return OleAuto(std::move(obj));
}

Variant OleAuto::invoke(std::string_view member, InvokeKind kind, const Args& args) const {
    Variant result;
    // An OleAuto with no object fails every call with E_POINTER instead of dereferencing it.
    const InvokeResult r = obj_ ? obj_->invoke(member, kind, args, result) : InvokeResult::fail(hr::E_POINTER);
    if (r.hr != 0) {
        raiseCallError(member, kind, r);
        result = Variant();
    }
    return result;
}

Variant OleAuto::get(std::string_view member, const Args& args) const {
    return invoke(member, InvokeKind::Get, args);
}

// Discards the result and wraps the value as the single argument that the servers' Put branches
// require.
void OleAuto::put(std::string_view member, const Variant& value) const {
    invoke(member, InvokeKind::Put, Args{value});
}

Variant OleAuto::call(std::string_view member, const Args& args) const {
    return invoke(member, InvokeKind::Method, args);
}

}  // namespace ole
