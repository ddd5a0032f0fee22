// The media calls from their module, looked for beside the library, then in the folder
// its helper programs were installed in.
#include "MediaLoader.h"

#include "platform/Platform.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#ifndef VINDREL_HELPER_DIR
#define VINDREL_HELPER_DIR ""
#endif
#ifndef VINDREL_MEDIA_MODULE_NAME
#define VINDREL_MEDIA_MODULE_NAME "libVindrel-media.so"
#endif

namespace vindrel {
namespace {

// A host, or a test, that keeps the module elsewhere names its file here.
constexpr const char* kModuleOverride = "VINDREL_MEDIA_MODULE";
constexpr const char* kModuleName = VINDREL_MEDIA_MODULE_NAME;
constexpr const char* kEntry = "vindrel_media_table";

std::string AbsoluteFolder(const std::string& folder) {
    if (folder.empty() || platform::IsAbsolutePath(folder)) {
        return folder;
    }
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, failed);
    return failed ? std::string() : absolute.string();
}

// Taken as the library is loaded: a host that loaded it by a relative path named it from
// the folder that is current now, not at the first Init.
const std::string libraryFolder = AbsoluteFolder(platform::LibraryFolder());

std::string ModulePath() {
    if (const char* chosen = platform::EnvironmentSetting(kModuleOverride); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    std::vector<std::string> candidates;
    for (const std::string& folder : {libraryFolder, std::string(VINDREL_HELPER_DIR) + "/"}) {
        if (platform::IsAbsolutePath(folder)) {
            candidates.push_back(folder + kModuleName);
        }
    }
    for (const std::string& path : candidates) {
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored)) {
            return path;
        }
    }
    // Tried anyway, so that the loader says what is missing where.
    return candidates.empty() ? std::string(kModuleName) : candidates.front();
}

} // namespace

const vindrel_media_calls* LoadMedia(std::string& reason) {
    static std::atomic<const vindrel_media_calls*> loaded{nullptr};
    static std::mutex loading;
    if (const vindrel_media_calls* calls = loaded.load(std::memory_order_acquire)) {
        return calls;
    }
    std::lock_guard<std::mutex> guard(loading);
    if (const vindrel_media_calls* calls = loaded.load(std::memory_order_acquire)) {
        return calls;
    }
    const std::string path = ModulePath();
    std::string why;
    const auto entry = reinterpret_cast<vindrel_media_entry>(platform::LoadedSymbol(path, kEntry, why));
    const vindrel_media_calls* calls = entry != nullptr ? entry(VINDREL_MEDIA_ABI) : nullptr;
    if (calls == nullptr) {
        // A failed load is tried again next time: the module may have been installed since.
        reason = std::string("the camera and window module ") + kModuleName + " could not be loaded: " +
                 (entry != nullptr ? path + " was built for another version of the library" : why);
        return nullptr;
    }
    loaded.store(calls, std::memory_order_release);
    return calls;
}

} // namespace vindrel
