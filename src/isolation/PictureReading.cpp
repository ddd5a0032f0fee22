#include "PictureReading.h"

#include "decoder/LocalReader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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
    here.trouble = outcome.trouble + (here.trouble.empty() ? "" : "; " + here.trouble);
    return here;
}

PictureOutcome ReadPictureFile(const std::string& fileBytes, const ZXing::DecodeHints& hints) {
    PictureOutcome outcome = ReadPictureFileInDecodeWorker(fileBytes, hints);
    if (outcome.status != PictureOutcome::Status::InProcess) {
        return outcome;
    }
    cv::Mat picture;
    try {
        const cv::Mat encoded(1, static_cast<int>(fileBytes.size()), CV_8U, const_cast<char*>(fileBytes.data()));
        picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        picture.release();
    }
    if (picture.empty() || picture.type() != CV_8UC3) {
        outcome.status = PictureOutcome::Status::NotAPicture;
        return outcome;
    }
    PictureOutcome here = ReadHere(
        {picture.data, picture.cols, picture.rows, ZXing::ImageFormat::BGR, static_cast<int>(picture.step[0])}, hints);
    here.trouble = outcome.trouble + (here.trouble.empty() ? "" : "; " + here.trouble);
    return here;
}

} // namespace vindrel
