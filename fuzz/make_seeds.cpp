// Writes the seed corpus: real symbols of the formats the writer knows, in the layouts and
// sizes a camera gives and around the preview geometry's limits, plus a few raw pictures.
#include "FuzzFrame.h"
#include "TestPictures.h"

#include <cstdio>
#include <fstream>
#include <string>

// Packs pictures into the byte layout that MakeFrame unpacks, so mutation starts from inputs that
// already hold a symbol. Each format goes through SymbolInput once per layout, then come two flag
// cases and four raw pictures. One running number names the files seed-0, seed-1 and so on.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int written = 0;
    auto save = [&](const std::vector<std::uint8_t>& bytes) {
        std::ofstream(folder + "/seed-" + std::to_string(written++), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // depth is MakeFrame's index: 0 for 8U, 1 for 16U, 2 for 32F.
    const struct {
        int width, height, channels, depth;
    } layouts[] = {{320, 240, 3, 0}, {640, 480, 1, 0}, {500, 350, 4, 0}, {499, 349, 3, 0},
                   {640, 480, 3, 1}, {320, 240, 2, 0}, {160, 120, 3, 2}};
    int turn = 0;
    for (ZXing::BarcodeFormat format : vtest::WritableFormats()) {
        const cv::Mat symbol = vtest::RenderSymbol(format, vtest::SampleText(format), 1);
        for (const auto& layout : layouts) {
            // Seven layouts against a step of four shift the mirrored ones: layouts 0 and 4 for
            // the first format, 1 and 5 for the second.
            const auto flags = static_cast<std::uint8_t>(turn++ % 4 == 0 ? vfuzz::Mirror : 0);
            save(vfuzz::SymbolInput(symbol, layout.width, layout.height, 3, layout.channels, layout.depth, flags));
        }
    }
    const cv::Mat addOn = vtest::RenderWithAddOn(ZXing::BarcodeFormat::EAN13, L"4006381333931", L"12345", 1);
    // The Ean flag makes decode_fuzzer switch add-on reading on.
    save(vfuzz::SymbolInput(addOn, 640, 480, 2, 3, 0, vfuzz::Ean));
    save(vfuzz::SymbolInput(vtest::RenderSymbol(ZXing::BarcodeFormat::QRCode, vtest::NonAsciiText(), 1), 320, 240, 4, 1,
                            0, vfuzz::Strided));
    for (int channels = 1; channels <= 4; ++channels) {
        // Little-endian sizes: 0x40, 0x01 is width 320 and 0xf0, 0 is height 240.
        std::vector<std::uint8_t> raw = {
            static_cast<std::uint8_t>(channels - 1), 0, vfuzz::Raw, 0, 0x40, 0x01, 0xf0, 0};
        // Zero-fills the unused row length, so the payload starts at byte 10.
        raw.resize(vfuzz::kHeaderSize);
        for (int i = 0; i < 64; ++i) {
            raw.push_back(static_cast<std::uint8_t>(i * 37));
        }
        save(raw);
    }
    std::printf("%d seeds written to %s\n", written, folder.c_str());
    return 0;
}
