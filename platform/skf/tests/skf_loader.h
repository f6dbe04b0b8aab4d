#ifndef PLATFORM_SKF_TESTS_SKF_LOADER_H
#define PLATFORM_SKF_TESTS_SKF_LOADER_H

// Loads an SKF library with dlopen and binds its functions by name, as
// camsec does, together with the software device's test controls.

#include <dlfcn.h>

#include <string>

#include "skf.h"
#include "skf_device_control.h"

namespace skftest {

struct SkfLibrary {
    void *handle = nullptr;
#define SKFTEST_POINTER(name, args) PFN_SKF_##name name = nullptr;
    SKF_FUNCTIONS(SKFTEST_POINTER)
#undef SKFTEST_POINTER
#define SKFTEST_CONTROL(name, ret, args) PFN_##name name = nullptr;
    SKFDEV_CONTROLS(SKFTEST_CONTROL)
#undef SKFTEST_CONTROL

    // Opens the library (a bare name goes through the loader's search path)
    // and binds every symbol; a missing SKF function stays NULL, a missing
    // control is an error.
    bool open(const char *path, std::string *error) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *error = dlerror();
            return false;
        }
#define SKFTEST_BIND(name, args) name = reinterpret_cast<PFN_SKF_##name>(dlsym(handle, "SKF_" #name));
        SKF_FUNCTIONS(SKFTEST_BIND)
#undef SKFTEST_BIND
        bool ok = true;
#define SKFTEST_BIND_CONTROL(name, ret, args)                          \
    name = reinterpret_cast<PFN_##name>(dlsym(handle, #name));          \
    if (!name) {                                                        \
        *error = "missing control " #name;                              \
        ok = false;                                                     \
    }
        SKFDEV_CONTROLS(SKFTEST_BIND_CONTROL)
#undef SKFTEST_BIND_CONTROL
        return ok;
    }

    void close() {
        if (handle) dlclose(handle);
        handle = nullptr;
    }
};

}  // namespace skftest

#endif
