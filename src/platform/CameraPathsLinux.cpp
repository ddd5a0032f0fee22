/*
 * Turns an absolute path into the N of /dev/videoN, or -1 when it leads to no such name. The path
 * is tidied as text, then links are read one at a time, each target tidied again before the next
 * read. The final text alone decides, so an index does not prove that a device exists.
 */
#include "Platform.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace vindrel::platform {
namespace {

// "a/./b/../c" as "a/c", without asking the file system.
std::string Normalised(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // At the root ".." has nothing to drop: "/../dev" gives "/dev".
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) {
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

} // namespace

int CameraIndexOfDevice(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return -1;
    }
    // Links are followed one by one (the /dev/v4l ones are relative), so a link to a
    // device that is not there now still names its index.
    std::string current = Normalised(path);
    // The limit ends a ring of links.
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            break;
        }
        const std::string next(target, static_cast<std::size_t>(length));
        // A relative target starts from the link's own folder: "../../video2" read at
        // /dev/v4l/by-id/cam gives /dev/video2.
        current = Normalised(next[0] == '/' ? next : current.substr(0, current.rfind('/') + 1) + next);
    }
    const std::string prefix = "/dev/video";
    // One to six characters may follow the prefix, so index stays within 999999 and cannot
    // overflow.
    if (current.compare(0, prefix.size(), prefix) != 0 || current.size() == prefix.size() ||
        current.size() > prefix.size() + 6) {
        return -1;
    }
    int index = 0;
    for (std::size_t i = prefix.size(); i < current.size(); ++i) {
        if (current[i] < '0' || current[i] > '9') {
            return -1;
        }
        index = index * 10 + (current[i] - '0');
    }
    return index;
}

} // namespace vindrel::platform
