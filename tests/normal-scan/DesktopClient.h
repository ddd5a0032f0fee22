// One X client held open for as long as it lives. Xvfb resets itself whenever its last
// client leaves and refuses connections meanwhile, which a scan with the preview on
// may meet between the library's own short-lived display connections.
#pragma once

namespace ntest {

class DesktopClient {
public:
    DesktopClient();
    ~DesktopClient();
    DesktopClient(const DesktopClient&) = delete;
    DesktopClient& operator=(const DesktopClient&) = delete;

    bool Connected() const { return display != nullptr; }

private:
    void* display = nullptr;
};

} // namespace ntest
