// The only place where a host's opaque handle becomes a gateway again.
#pragma once

#include "gateway/MediaGateway.h"

#include <new>

namespace vindrel {

inline MediaGateway* AsGateway(void* handle) {
    return static_cast<MediaGateway*>(handle);
}

inline void* NewGateway() {
    return new (std::nothrow) MediaGateway();
}

// Start-up record of the exported initialisers: the placement counts only with a preview.
inline GatewaySettings MakeSettings(int timeout, bool showPreview, std::pair<int, int> location,
                                    std::pair<int, int> size) {
    GatewaySettings settings;
    settings.timeout = timeout;
    settings.showPreview = showPreview;
    settings.previewLocation = showPreview ? location : std::pair<int, int>{0, 0};
    settings.previewSize = showPreview ? size : std::pair<int, int>{0, 0};
    return settings;
}

} // namespace vindrel
