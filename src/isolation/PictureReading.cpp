/*
 * Reads all symbols of a picture by asking the calling thread's helper first and reading in this
 * process only when the answer is InProcess. Any other answer, failures included, is returned as
 * it came, so a picture that ended the helper is not tried again in the host. A file read here is
 * first decoded through the media library, loaded on demand.
 */
#include "PictureReading.h"

#include "decoder/LocalReader.h"
#include "media/MediaLoader.h"

#include <opencv2/core.hpp>

#include <new>

namespace vindrel {
namespace {

PictureOutcome ReadHere(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    PictureOutcome outcome;
    try {
        outcome.readings = ReadAllBarcodesHere(view, hints);
        outcome.width = view.width();
        outcome.height = view.height();
        outcome.status = PictureOutcome::Status::Read;
    } catch (const std::bad_alloc&) {
        // Passed on to the caller, while any other exception becomes a Failed outcome.
        throw;
    } catch (...) {
        outcome.status = PictureOutcome::Status::Failed;
        outcome.trouble = "Reading failed";
    }
    return outcome;
}

} // namespace

PictureOutcome ReadPicture(const ZXing::ImageView& view, const ZXing::DecodeHints& hints) {
    PictureOutcome outcome = ReadPictureInDecodeWorker(view, hints);
    if (outcome.status != PictureOutcome::Status::InProcess) {
        return outcome;
    }
    PictureOutcome here = ReadHere(view, hints);
    // Keeps the reason for reading in this process even when the reading succeeds, and appends a
    // reading failure to it.
    here.trouble = outcome.trouble + (here.trouble.empty() ? "" : "; " + here.trouble);
    return here;
}

PictureOutcome ReadPictureFile(const std::string& fileBytes, const ZXing::DecodeHints& hints) {
    PictureOutcome outcome = ReadPictureFileInDecodeWorker(fileBytes, hints);
    if (outcome.status != PictureOutcome::Status::InProcess) {
        return outcome;
    }
    std::string reason;
    const vindrel_media_calls* media = LoadMedia(reason);
    if (media == nullptr) {
        outcome.status = PictureOutcome::Status::Failed;
        outcome.trouble += (outcome.trouble.empty() ? "" : "; ") + reason;
        return outcome;
    }
    cv::Mat picture;
    vindrel_media_failure failure{};
    if (media->decode_picture(reinterpret_cast<const unsigned char*>(fileBytes.data()), fileBytes.size(), &picture,
                              &failure) < 0) {
        // Running out of memory says nothing about the file, so it is thrown; other decoding
        // failures leave an empty picture, reported below as NotAPicture.
        if (failure.kind == VINDREL_MEDIA_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        picture.release();
    }
    if (picture.empty() || picture.type() != CV_8UC3) {
        outcome.status = PictureOutcome::Status::NotAPicture;
        return outcome;
    }
    // The view only points at the picture's pixels, so the picture must outlive this call.
    PictureOutcome here = ReadHere(
        {picture.data, picture.cols, picture.rows, ZXing::ImageFormat::BGR, static_cast<int>(picture.step[0])}, hints);
    here.trouble = outcome.trouble + (here.trouble.empty() ? "" : "; " + here.trouble);
    return here;
}

} // namespace vindrel
