#ifndef CAMSEC_API_TESTS_TEMP_DIR_H
#define CAMSEC_API_TESTS_TEMP_DIR_H

// A private temporary directory for configuration files, removed with its
// files at the end of the test.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/camsec_api_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) dir_ = buf.data();
    }
    ~TempDir() {
        for (const auto &f : files_) unlink(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !dir_.empty(); }

    // Writes content (bytes as given) to a file of the directory, with mode.
    std::string write(const std::string &name, const std::string &content, mode_t mode = 0600) {
        const std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return "";
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        chmod(path.c_str(), mode);
        files_.push_back(path);
        return path;
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

#endif
