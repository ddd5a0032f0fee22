// The size a picture file's header declares, read before anything is decoded, so that a
// small file claiming a huge picture is refused at once.
#pragma once

#include <string>

namespace vindrel::pictures {

// Width and height as PNG, JPEG, BMP, GIF, WebP or TIFF headers state them; false for
// other formats and for headers too short to say.
bool DeclaredSize(const std::string& file, long long& width, long long& height);

} // namespace vindrel::pictures
