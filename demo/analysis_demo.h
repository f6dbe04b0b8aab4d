#ifndef DEMO_ANALYSIS_DEMO_H
#define DEMO_ANALYSIS_DEMO_H

// What the analysers' demonstrations share: their own output stream apart
// from the analyser's messages, and the image record of a generated frame.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ia_base_type.h"
#include "mpp_testsupport.h"  // generated frames and models for the software media chip

namespace demo {

// The demo's own lines; standard output unless the analyser's messages go
// there.
inline FILE *out = stdout;

// Sends standard output (where the analyser prints its messages) to the
// file at path and keeps the demo's own lines on the original stream.
inline bool log_stdout_to(const char *path) {
    std::fflush(stdout);
    const int keep = dup(STDOUT_FILENO);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (keep < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || !(out = fdopen(keep, "w"))) {
        std::perror(path);
        return false;
    }
    close(fd);
    std::setvbuf(out, nullptr, _IOLBF, 0);
    return true;
}

// "<name>_demo DIR": the output folder, with standard output sent to
// DIR/<name>_demo.log; empty after printing the usage or the failure.
inline std::string output_dir(int argc, char **argv, const char *name) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return {};
    }
    const std::string dir = argv[1];
    return log_stdout_to((dir + "/" + name + "_demo.log").c_str()) ? dir : std::string();
}

// The frame's image record on channel 0: NV21 in media memory, both planes,
// no region of interest.
inline IA_IMAGE_INFO_ST image_of(const mppsupport::Nv21Frame &f, uint32_t frameIndex) {
    IA_IMAGE_INFO_ST info{};
    info.frameIndex = frameIndex;
    info.addr.addr1 = reinterpret_cast<uintptr_t>(f.y());
    info.addr.addr2 = reinterpret_cast<uintptr_t>(f.vu());
    info.addrExt.addr1 = static_cast<uintptr_t>(f.y_phys());
    info.addrExt.addr2 = static_cast<uintptr_t>(f.vu_phys());
    info.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    info.channel = 3;
    info.width = f.width();
    info.height = f.height();
    info.stride = info.uvStride = f.stride();
    return info;
}

// The analysers' platform record: chip family 6, resize pool blocks for
// copies of sources up to 960 x 544.
inline IA_PLATFORM_ST platform() {
    IA_PLATFORM_ST p{};
    p.bytes_size = sizeof(IA_PLATFORM_ST);
    p.platform = 6;
    p.stVbResize = {544, 960};  // VbHgt, VbWdt
    return p;
}

}  // namespace demo

#endif
