#include "SharedFramePool.h"

#include "platform/Platform.h"

#include <atomic>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define VINDREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VINDREL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VINDREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VINDREL_THREAD_SANITIZER 1
#endif
#endif

#if defined(VINDREL_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace vindrel {
namespace {

// AddressSanitizer is told what it knows of heap blocks by itself: a freed buffer must not
// be touched until it is handed out again.
void MarkFreed([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(VINDREL_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(data, size);
#endif
}

void MarkTaken([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(VINDREL_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(data, size);
#endif
}

// ThreadSanitizer cannot see OpenCV count a picture's references (that happens inside
// OpenCV's own, uninstrumented library), so it cannot tell that every holder of a buffer
// let go before the buffer was handed out again, and reports the reuse as a race. Under
// it, freed buffers are not reused: each picture gets fresh pool memory.
#if defined(VINDREL_THREAD_SANITIZER)
constexpr bool kReuseFreedBuffers = false;
#else
constexpr bool kReuseFreedBuffers = true;
#endif

// Address space only: memory is taken as buffers are. Smaller ones are tried when a
// larger reservation is refused.
constexpr std::size_t kReservations[] = {std::size_t{16} << 30, std::size_t{4} << 30, std::size_t{1} << 30};
// The file grows in steps, so that workers remap it rarely.
constexpr std::size_t kGrowthStep = std::size_t{8} << 20;
// Freed buffers beyond this many bytes keep their place but give their memory back.
constexpr std::size_t kKeptFreeBytes = std::size_t{64} << 20;

class Pool {
public:
    void* Take(std::size_t bytes) {
        if (!Usable()) {
            return nullptr;
        }
        const std::size_t page = platform::PageSize();
        if (bytes > std::numeric_limits<std::size_t>::max() - page) {
            return nullptr;
        }
        const std::size_t size = (bytes + page - 1) / page * page;
        std::lock_guard<std::mutex> guard(mutex);
        // The smallest free buffer that fits, unless it would waste more than it serves;
        // of equal ones the last freed, whose pages are the likeliest still in cache.
        auto fitting = freeBySize.lower_bound(size);
        if (fitting != freeBySize.end() && fitting->first == size) {
            fitting = std::prev(freeBySize.upper_bound(size));
        }
        if (fitting != freeBySize.end() && fitting->first / 2 <= size) {
            const FreeBuffer buffer = fitting->second;
            if (buffer.backed) {
                keptFreeBytes -= fitting->first;
            }
            inUse.emplace(buffer.offset, fitting->first);
            MarkTaken(base + buffer.offset, fitting->first);
            freeBySize.erase(fitting);
            return base + buffer.offset;
        }
        if (size > reserved - end || !Grow(end + size)) {
            return nullptr;
        }
        const std::size_t offset = end;
        end += size;
        inUse.emplace(offset, size);
        return base + offset;
    }

    void Give(void* data) {
        // A forked copy never takes buffers; what it inherited stays the parent's.
        if (!Usable()) {
            return;
        }
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = inUse.find(static_cast<std::size_t>(static_cast<unsigned char*>(data) - base));
        if (found == inUse.end()) {
            return;
        }
        const std::size_t offset = found->first;
        const std::size_t size = found->second;
        inUse.erase(found);
        if (!kReuseFreedBuffers) {
            platform::DiscardSharedMemory(base + offset, size);
            return;
        }
        const bool keep = keptFreeBytes + size <= kKeptFreeBytes;
        if (keep) {
            keptFreeBytes += size;
        } else {
            platform::DiscardSharedMemory(base + offset, size);
        }
        MarkFreed(base + offset, size);
        freeBySize.emplace(size, FreeBuffer{offset, keep});
    }

    int ReadOnlyDescriptor() { return Usable() ? platform::ReadOnlyDescriptor(memory) : -1; }

    bool Locate(const void* data, std::size_t size, std::uint64_t& offset, std::uint64_t& memorySize) {
        if (!Usable()) {
            return false;
        }
        std::lock_guard<std::mutex> guard(mutex);
        const auto* first = static_cast<const unsigned char*>(data);
        // Compared as numbers: the range may well belong to another allocation.
        const auto address = reinterpret_cast<std::uintptr_t>(first);
        const auto start = reinterpret_cast<std::uintptr_t>(base);
        if (address < start || address - start > mappedBytes || size > mappedBytes - (address - start)) {
            return false;
        }
        offset = address - start;
        memorySize = mappedBytes;
        return true;
    }

private:
    struct FreeBuffer {
        std::size_t offset;
        bool backed; // still holds its memory
    };

    // True when this process set the pool up. Read before any lock: in a forked copy the
    // lock may have been held by a thread that does not exist there.
    bool Usable() {
        std::call_once(setUpOnce, [this] { SetUp(); });
        return owner.load() == platform::CurrentProcessId();
    }

    void SetUp() {
        for (const std::size_t size : kReservations) {
            const int created = platform::CreateSharedMemory("vindrel-frames", size);
            if (created < 0) {
                continue;
            }
            if (void* space = platform::ReserveSharedMemory(created, size)) {
                memory = created;
                base = static_cast<unsigned char*>(space);
                reserved = size;
                owner.store(platform::CurrentProcessId());
                return;
            }
            platform::CloseDescriptor(created);
        }
    }

    bool Grow(std::size_t needed) {
        if (needed <= mappedBytes) {
            return true;
        }
        std::size_t size = (needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
        size = size > reserved ? reserved : size;
        if (!platform::ResizeSharedMemory(memory, size) ||
            !platform::MapSharedMemoryAt(memory, mappedBytes, size - mappedBytes, base + mappedBytes)) {
            return false;
        }
        mappedBytes = size;
        return true;
    }

    std::once_flag setUpOnce;
    std::atomic<long> owner{0};
    int memory = -1;
    unsigned char* base = nullptr;
    std::size_t reserved = 0;
    std::mutex mutex;
    std::size_t mappedBytes = 0; // from base, the file's size
    std::size_t end = 0;         // bytes ever handed out, from base
    std::size_t keptFreeBytes = 0;
    std::multimap<std::size_t, FreeBuffer> freeBySize;
    std::unordered_map<std::size_t, std::size_t> inUse; // offset -> size
};

Pool& ThePool() {
    // Never destroyed: pictures may outlive static destruction.
    static Pool* const pool = new Pool;
    return *pool;
}

class PoolAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        const cv::MatAllocator* fallback = cv::Mat::getStdAllocator();
        if (data != nullptr) {
            return fallback->allocate(dims, sizes, type, data, step, flags, usage);
        }
        std::size_t total = CV_ELEM_SIZE(type);
        bool fits = true;
        for (int i = dims - 1; i >= 0; --i) {
            const auto extent = static_cast<std::size_t>(sizes[i]);
            if (step != nullptr) {
                step[i] = total;
            }
            fits = fits && (extent == 0 || total <= std::numeric_limits<std::size_t>::max() / extent);
            total = fits ? total * extent : 0;
        }
        void* block = fits && total > 0 ? ThePool().Take(total) : nullptr;
        if (block == nullptr) {
            return fallback->allocate(dims, sizes, type, data, step, flags, usage);
        }
        auto* made = new cv::UMatData(this);
        made->data = made->origdata = static_cast<uchar*>(block);
        made->size = total;
        return made;
    }

    bool allocate(cv::UMatData* made, cv::AccessFlag, cv::UMatUsageFlags) const override { return made != nullptr; }

    void deallocate(cv::UMatData* made) const override {
        if (made == nullptr) {
            return;
        }
        if (!(made->flags & cv::UMatData::USER_ALLOCATED)) {
            ThePool().Give(made->origdata);
        }
        made->origdata = nullptr;
        delete made;
    }
};

} // namespace

cv::MatAllocator* SharedFrameAllocator() {
    static PoolAllocator* const allocator = new PoolAllocator;
    return allocator;
}

int SharedFrameMemoryForReading() {
    return ThePool().ReadOnlyDescriptor();
}

bool LocateSharedFrame(const void* data, std::size_t size, std::uint64_t& offset, std::uint64_t& memorySize) {
    return ThePool().Locate(data, size, offset, memorySize);
}

} // namespace vindrel
