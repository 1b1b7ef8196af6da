/*
 * Keeps one process-wide registry of resource modules behind a mutex. SETRESOURCES loads a library
 * once per key and makes it current, and GETRESOURCES returns the current module or, when there is
 * none, the program's own. findResource looks names up in the entries added with registerResource
 * when the module is the program's own. For any other module it calls that library's exported
 * lookup function. Type and name go through xbase::upperAZ both when registered and when looked
 * up, so the keys line up.
 */
#include "platform/os/resources.h"
#include "platform/xbase/text.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>

namespace os {

namespace {

struct State {
    std::mutex mu;
    std::map<std::string, HMODULE> loaded;  // upper-cased file name -> handle
    HMODULE current = 0;
    std::map<std::pair<std::string, std::string>, Resource> own;
};

State& state()
{
    // Allocated once and never freed, so calls made while static objects are being destroyed still
    // find the state.
    static State* s = new State;  // held until the program ends
    return *s;
}

}  // namespace

HMODULE SETRESOURCES(std::string_view fileName)
{
    State& s = state();
    const std::string key = xbase::upperAZ(fileName);
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (auto it = s.loaded.find(key); it != s.loaded.end()) {
            s.current = it->second;
            return s.current;
        }
    }
    // Loaded with the lock released, so a slow load does not hold up other callers; the lock is
    // taken again to record the result.
    HMODULE h = LoadLibraryA(fileName);
    std::lock_guard<std::mutex> lock(s.mu);
    // A failed load is not cached, so the next call tries again. Its null handle still becomes
    // current, and GETRESOURCES then falls back to the program's own module.
    if (h) s.loaded[key] = h;
    s.current = h;
    return h;
}

HMODULE GETRESOURCES()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.current ? s.current : ownModule();
}

Resource findResource(HMODULE module, std::string_view type, std::string_view name)
{
    const std::string t = xbase::upperAZ(type), n = xbase::upperAZ(name);
    if (module == ownModule()) {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        auto it = s.own.find({t, n});
        // A missing entry gives a default Resource rather than an error.
        return it == s.own.end() ? Resource{} : it->second;
    }
    auto lookup = reinterpret_cast<ResourceLookup>(GetProcAddress(module, kResourceLookupEntry));
    if (!lookup) return {};
    unsigned size = 0;
    const unsigned char* data = lookup(t.c_str(), n.c_str(), &size);
    if (!data) return {};
    return Resource{data, size};
}

Resource findResource(std::string_view type, std::string_view name)
{
    return findResource(GETRESOURCES(), type, name);
}

void registerResource(std::string_view type, std::string_view name, const unsigned char* data, std::size_t size)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.own[{xbase::upperAZ(type), xbase::upperAZ(name)}] = Resource{data, size};
}

}  // namespace os
