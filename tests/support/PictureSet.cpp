#include "PictureSet.h"

#include "TestPictures.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <stdexcept>

namespace vtest {
namespace {

std::wstring Ean13(int seed) {
    std::wstring digits = L"400638" + std::to_wstring(100000 + seed * 7919 % 900000);
    int sum = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        sum += (digits[i] - L'0') * (i % 2 == 0 ? 1 : 3);
    }
    return digits + static_cast<wchar_t>(L'0' + (10 - sum % 10) % 10);
}

std::vector<SetCode> CodesOf(int picture) {
    const std::wstring n = std::to_wstring(picture);
    return {
        {ZXing::BarcodeFormat::QRCode, L"Picture " + n + L" QR"},
        {ZXing::BarcodeFormat::Code128, L"P" + n + L"-128"},
        {ZXing::BarcodeFormat::EAN13, Ean13(picture)},
        {ZXing::BarcodeFormat::DataMatrix, L"Picture " + n + L" DM"},
        {ZXing::BarcodeFormat::PDF417, L"Picture " + n + L" PDF"},
        {ZXing::BarcodeFormat::Code39, L"P" + n + L"-39"},
    };
}

// The code drawn with whole pixels per module, as large as fits about `share` of a cell,
// turned by `degrees` on white.
cv::Mat Turned(const SetCode& code, double degrees, cv::Size cell, double share) {
    const cv::Mat unit = RenderSymbol(code.format, code.text, 1);
    const double fits = std::min(cell.width * share / unit.cols, cell.height * share / unit.rows);
    const cv::Mat scaled = RenderSymbol(code.format, code.text, std::max(1, static_cast<int>(fits)));
    const cv::Point2f centre(static_cast<float>(scaled.cols) / 2, static_cast<float>(scaled.rows) / 2);
    cv::Mat turn = cv::getRotationMatrix2D(centre, degrees, 1.0);
    const cv::Rect box = cv::RotatedRect(centre, scaled.size(), static_cast<float>(degrees)).boundingRect();
    turn.at<double>(0, 2) += box.width / 2.0 - centre.x;
    turn.at<double>(1, 2) += box.height / 2.0 - centre.y;
    cv::Mat turned;
    cv::warpAffine(scaled, turned, turn, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    return turned;
}

// Camera-like: light falling off to the left, blur, sensor noise (JPEG compression comes
// with writing). Seeded by the picture, so that it does not depend on what ran before.
void Photograph(cv::Mat& gray, unsigned seed) {
    cv::Mat light(gray.size(), CV_32F);
    for (int y = 0; y < gray.rows; ++y) {
        for (int x = 0; x < gray.cols; ++x) {
            light.at<float>(y, x) = static_cast<float>(0.75 + 0.2 * x / gray.cols);
        }
    }
    cv::Mat lit;
    gray.convertTo(lit, CV_32F);
    lit = lit.mul(light) + 20.0F;
    cv::RNG random(seed);
    const double blur = 0.5 + 0.15 * random.uniform(0, 4);
    cv::GaussianBlur(lit, lit, cv::Size(0, 0), blur);
    cv::Mat noise(gray.size(), CV_32F);
    random.fill(noise, cv::RNG::NORMAL, 0, 6);
    lit += noise;
    lit.convertTo(gray, CV_8U);
}

} // namespace

SetPicture DrawSetPicture(int number, unsigned noise) {
    if (number < 1 || number > kSetPictures) {
        throw std::invalid_argument("No such picture in the set");
    }
    const cv::Size sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {2592, 1944}, {4000, 3000}};
    // Per size: upright, slightly and clearly rotated codes, and one code per kind at a right angle.
    const double turns[][6] = {
        {0, 0, 0, 0, 0, 0}, {4, -3, 6, -5, 3, -6}, {25, -20, 35, 15, -30, 40}, {90, 180, 270, 90, 180, 270}};
    const cv::Size size = sizes[(number - 1) / 4];
    const double* turn = turns[(number - 1) % 4];
    SetPicture picture;
    picture.codes = CodesOf(number);
    picture.gray = cv::Mat(size, CV_8UC1, cv::Scalar(255));
    // Two columns on the smaller pictures, so that each code keeps two pixels a module.
    const int columns = size.width < 1000 ? 2 : 3;
    const int rows = static_cast<int>(picture.codes.size()) / columns;
    const cv::Size cell(size.width / columns, size.height / rows);
    for (std::size_t i = 0; i < picture.codes.size(); ++i) {
        const cv::Mat turned = Turned(picture.codes[i], turn[i], cell, 0.75);
        const int column = static_cast<int>(i) % columns;
        const int row = static_cast<int>(i) / columns;
        const cv::Point at(column * cell.width + (cell.width - turned.cols) / 2,
                           row * cell.height + (cell.height - turned.rows) / 2);
        const cv::Rect place = cv::Rect(at, turned.size()) & cv::Rect(cv::Point(), size);
        cv::Mat target = picture.gray(place);
        cv::min(target, turned(cv::Rect(place.tl() - at, place.size())), target);
    }
    Photograph(picture.gray, noise != 0 ? noise : static_cast<unsigned>(29 + number));
    char name[64];
    std::snprintf(name, sizeof name, "p%02d-%dx%d.jpg", number, size.width, size.height);
    picture.name = name;
    return picture;
}

} // namespace vtest
