// The DLL's entry point. The library's display thread runs its code for as long as the
// process lives, so the DLL must never be unmapped under it: it pins itself when it is
// loaded, and unloading it is then a no-op (as on Linux).
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(module), &pinned);
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}
