// Every symbol of a picture the host already has, read away from the host like a scan's
// frames, and read here only where no helper program can be run at all.
#pragma once

#include "DecodeWorker.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <string>

namespace vindrel {

// Never Status::InProcess. Throws nothing but std::bad_alloc.
PictureOutcome ReadPicture(const ZXing::ImageView& view, const ZXing::DecodeHints& hints);

// The picture a file's bytes decode to; NotAPicture when they decode to none.
PictureOutcome ReadPictureFile(const std::string& fileBytes, const ZXing::DecodeHints& hints);

} // namespace vindrel
