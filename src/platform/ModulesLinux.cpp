// Shared objects the library loads itself.
#include "Platform.h"

#include <dlfcn.h>

namespace vindrel::platform {

void* LoadedSymbol(const std::string& path, const char* symbol, std::string& reason) {
    // Never unloaded: threads of the library may run its code until the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        const char* why = dlerror();
        reason = why != nullptr ? why : "unknown reason";
        return nullptr;
    }
    dlerror();
    void* found = dlsym(module, symbol);
    if (found == nullptr) {
        const char* why = dlerror();
        reason = why != nullptr ? why : std::string(symbol) + " not found";
    }
    return found;
}

} // namespace vindrel::platform
