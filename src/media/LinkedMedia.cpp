// The media calls linked into the same binary: nothing to load.
#include "MediaLoader.h"

namespace vindrel {

const vindrel_media_calls* LoadMedia(std::string& reason) {
    (void)reason;
    return vindrel_media_table(VINDREL_MEDIA_ABI);
}

} // namespace vindrel
