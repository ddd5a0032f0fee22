// A decode worker whose reader never comes back: it starts up as the real one does, then
// takes requests without ever answering them.
#include "isolation/WorkerProtocol.h"

#include <string>

int main() {
    using namespace vindrel::worker;
    if (!SendMessage(kSocketDescriptor, EncodeHello())) {
        return 1;
    }
    std::string ignored;
    while (ReceiveMessage(kSocketDescriptor, ignored)) {
    }
    return 0;
}
