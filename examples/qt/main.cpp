// vindrel-qt-example: scans on a thread of its own, shows every picture the scan sees in
// this program's window (the library's own preview window stays off) and lists the codes.
//
//   vindrel-qt-example [--camera N|PATH] [--quit-after-codes N] [--seconds S]
//
// Prints each listed code as TEXT<TAB>FORMAT and, at the end, "frames shown: N".
#include <vindrel/vindrel.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Window {
    QWidget widget;
    QLabel* picture = nullptr;
    QListWidget* codes = nullptr;
    int framesShown = 0;
    int codesWanted = 0; // quit once this many are listed; 0: run until closed
};

// Scanning thread: the pixels live only during the call, so the GUI thread gets a copy.
void OnFrame(const unsigned char* bgr, int width, int height, int stride, void* user) {
    auto* window = static_cast<Window*>(user);
    const QImage image = QImage(bgr, width, height, stride, QImage::Format_BGR888).copy();
    QMetaObject::invokeMethod(
        &window->widget,
        [window, image] {
            window->picture->setPixmap(QPixmap::fromImage(image));
            ++window->framesShown;
        },
        Qt::QueuedConnection);
}

// Scanning thread as well.
void OnCode(const qr_code* code, void* user) {
    auto* window = static_cast<Window*>(user);
    if (std::strncmp(code->format, "Error!!!", 8) == 0) {
        return; // a time without a code
    }
    const QString text = QString::fromUtf8(code->text, code->text_length);
    const QString format = QString::fromUtf8(code->format);
    QMetaObject::invokeMethod(
        &window->widget,
        [window, text, format] {
            window->codes->addItem(text + "  (" + format + ")");
            std::printf("%s\t%s\n", text.toUtf8().constData(), format.toUtf8().constData());
            std::fflush(stdout);
            if (window->codesWanted > 0 && window->codes->count() >= window->codesWanted) {
                QApplication::quit();
            }
        },
        Qt::QueuedConnection);
}

int CameraIndex(const char* text) {
    return text[0] == '/' ? qr_camera_index_of(text) : std::atoi(text);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int camera = 0;
    int seconds = 0;
    Window window;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--camera") {
            camera = CameraIndex(argv[i + 1]);
        } else if (option == "--quit-after-codes") {
            window.codesWanted = std::atoi(argv[i + 1]);
        } else if (option == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "vindrel-qt-example: unknown option %s\n", argv[i]);
            return 64;
        }
    }
    if (camera < 0) {
        std::fputs("vindrel-qt-example: no such camera\n", stderr);
        return 2;
    }

    window.picture = new QLabel(QStringLiteral("Waiting for the camera"));
    window.picture->setMinimumSize(640, 480);
    window.codes = new QListWidget;
    auto* layout = new QHBoxLayout(&window.widget);
    layout->addWidget(window.picture, 3);
    layout->addWidget(window.codes, 1);
    window.widget.setWindowTitle(QStringLiteral("Vindrel in a Qt window"));
    window.widget.show();

    void* gateway = qr_create_gateway();
    if (gateway == nullptr || qr_gateway_try_init(gateway, 10, false, false, 0, 0, 0, 0, camera) != 0) {
        std::fprintf(stderr, "vindrel-qt-example: camera %d cannot be opened\n", camera);
        qr_destroy_gateway(gateway);
        return 2;
    }
    qr_set_scan_interval(gateway, 2);
    qr_set_frame_callback(gateway, OnFrame, &window);
    qr_set_code_callback(gateway, OnCode, &window);
    std::thread scanner([gateway] { qr_start_continous(gateway); });
    if (seconds > 0) {
        QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    }
    const int status = app.exec();
    // No callback runs after this: the scan has ended and its thread is joined.
    qr_stop(gateway);
    scanner.join();
    qr_destroy_gateway(gateway);
    std::printf("frames shown: %d\n", window.framesShown);
    return status;
}
