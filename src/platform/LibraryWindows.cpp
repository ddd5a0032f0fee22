// The DLL's entry point. The library's display thread runs its code for as long as the
// process lives, so the DLL must never be unmapped under it: it pins itself when it is
// loaded, and unloading it is then a no-op (as on Linux).
#include <windows.h>

// The C runtime's entry: static constructors at load, static destructors at unload.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(module), &pinned);
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

// The entry the DLL is linked with. At the process's end (reserved set) Windows has ended
// every other thread first, wherever it was: the scan's, the window's, OpenCV's, perhaps
// each inside a lock. Static destructors (the window clean-up, the log, OpenCV's thread
// data) would then wait for a lock nobody will ever give back, and the process would never
// end. Nothing of the library needs cleaning up that the system does not do itself then
// (log lines are written whole, the helpers end with their job), so nothing runs.
extern "C" BOOL WINAPI VindrelDllEntry(HANDLE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        return TRUE;
    }
    return DllMainCRTStartup(module, reason, reserved);
}
