// Shared memory as a section whose largest size is fixed when it is made and whose pages
// are committed as it grows (SEC_RESERVE): reserving costs address space only. The
// helper gets a handle that can only map it for reading.
#include "HandlesWindows.h"
#include "Platform.h"

#include <mutex>
#include <unordered_map>

namespace vindrel::platform {
namespace {

struct Section {
    std::size_t largest = 0;
    std::size_t size = 0;
};

// What this process knows of the sections it made, by handle.
std::mutex sectionsMutex;
std::unordered_map<int, Section>& Sections() {
    static auto* const sections = new std::unordered_map<int, Section>;
    return *sections;
}

// A section's largest size, from the system: for handles passed in by another process.
std::size_t QueriedSize(HANDLE section) {
    struct BasicInformation {
        PVOID base;
        ULONG attributes;
        LARGE_INTEGER size;
    };
    using Query = LONG(NTAPI*)(HANDLE, int, PVOID, SIZE_T, PSIZE_T);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySection")));
    BasicInformation information{};
    if (query == nullptr || query(section, 0, &information, sizeof information, nullptr) < 0) {
        return 0;
    }
    return static_cast<std::size_t>(information.size.QuadPart);
}

// True when every page of the range is committed, so that reading it cannot fault.
bool Committed(const void* address, std::size_t size) {
    const auto* at = static_cast<const char*>(address);
    const char* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at, &region, sizeof region) == 0 || region.State != MEM_COMMIT || region.RegionSize == 0) {
            return false;
        }
        at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

} // namespace

int CreateSharedMemory(const char* /*name*/, std::size_t largest) {
    const auto high = static_cast<DWORD>(static_cast<unsigned long long>(largest) >> 32);
    const auto low = static_cast<DWORD>(largest & 0xFFFFFFFFu);
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, high, low, nullptr);
    const int memory = ToDescriptor(section);
    if (memory >= 0) {
        std::lock_guard<std::mutex> guard(sectionsMutex);
        Sections()[memory] = Section{largest, 0};
    }
    return memory;
}

bool ResizeSharedMemory(int memory, std::size_t size) {
    std::lock_guard<std::mutex> guard(sectionsMutex);
    const auto found = Sections().find(memory);
    if (found == Sections().end() || size > found->second.largest || size < found->second.size) {
        return false;
    }
    found->second.size = size;
    return true;
}

std::size_t SharedMemorySize(int memory) {
    {
        std::lock_guard<std::mutex> guard(sectionsMutex);
        if (const auto found = Sections().find(memory); found != Sections().end()) {
            return found->second.size;
        }
    }
    // Passed in: what is committed is checked when it is mapped.
    return QueriedSize(ToHandle(memory));
}

void* MapSharedMemory(int memory, std::size_t size, bool writable) {
    void* view = MapViewOfFile(ToHandle(memory), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size);
    if (view == nullptr) {
        return nullptr;
    }
    // Committing pages already committed through another view is a no-op; pages nobody
    // committed would read as zeros rather than fault. (Wine shows a view made after the
    // commit as merely reserved.)
    const bool usable = VirtualAlloc(view, size, MEM_COMMIT, writable ? PAGE_READWRITE : PAGE_READONLY) != nullptr &&
                        Committed(view, size);
    if (!usable) {
        UnmapViewOfFile(view);
        return nullptr;
    }
    return view;
}

void UnmapSharedMemory(void* address, std::size_t /*size*/) {
    if (address != nullptr) {
        UnmapViewOfFile(address);
    }
}

int ReadOnlyDescriptor(int memory) {
    HANDLE reading = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), ToHandle(memory), GetCurrentProcess(), &reading,
                        FILE_MAP_READ | SECTION_QUERY, FALSE, 0) == FALSE) {
        return -1;
    }
    return ToDescriptor(reading);
}

void* ReserveSharedMemory(int memory, std::size_t size) {
    // A view of pages not yet committed: inaccessible until MapSharedMemoryAt.
    return MapViewOfFile(ToHandle(memory), FILE_MAP_WRITE, 0, 0, size);
}

bool MapSharedMemoryAt(int /*memory*/, std::size_t /*offset*/, std::size_t size, void* address) {
    return VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void DiscardSharedMemory(void* address, std::size_t size) {
    // Views cannot be decommitted; the pages are let go of without being saved.
    VirtualAlloc(address, size, MEM_RESET, PAGE_READWRITE);
}

std::size_t PageSize() {
    static const std::size_t size = [] {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        return static_cast<std::size_t>(system.dwPageSize);
    }();
    return size;
}

} // namespace vindrel::platform
