// Replays a fuzz target's inputs without libFuzzer: every regular file in the
// folders (or the files) named on the command line goes once through
// LLVMFuzzerTestOneInput, in name order, each in a heap buffer of its exact
// size. A target's checks trap on a broken promise, so a regression fails
// the test; in a sanitizer build ASan and UBSan watch as in the fuzz run.
// Its own lines go to standard error (targets may silence standard output).
// Names starting with '.' are skipped (placeholders that keep an empty
// folder in git). Usage: <target>_replay path...

// 64-bit inode numbers and sizes in 32-bit builds too (the ARM build's
// folders live on the host's file system).
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The files to replay under path: itself when it is a file, else the
// regular files directly inside it. False when path or an entry cannot be
// read.
bool collect(const std::string &path, std::vector<std::string> &files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return true;
    }
    DIR *d = opendir(path.c_str());
    if (!d) return false;
    std::vector<std::string> found;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *e = readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (e->d_name[0] == '.') continue;
        const std::string p = path + "/" + e->d_name;
        if (stat(p.c_str(), &st) != 0) {
            ok = false;
            break;
        }
        if (S_ISREG(st.st_mode)) found.push_back(p);
    }
    closedir(d);
    if (!ok) return false;
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files;
        if (!collect(argv[i], files)) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        for (const std::string &f : files) {
            if (!read_file(f, data)) {
                std::fprintf(stderr, "%s: cannot read\n", f.c_str());
                return 1;
            }
            // An exact-size copy, so a read past the input is caught.
            uint8_t *copy = static_cast<uint8_t *>(std::malloc(data.empty() ? 1 : data.size()));
            if (!copy) return 1;
            if (!data.empty()) std::memcpy(copy, data.data(), data.size());
            LLVMFuzzerTestOneInput(copy, data.size());
            std::free(copy);
        }
        std::fprintf(stderr, "%s: %zu inputs\n", argv[i], files.size());
        total += files.size();
    }
    if (total == 0) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::fprintf(stderr, "replayed %zu inputs\n", total);
    return 0;
}
