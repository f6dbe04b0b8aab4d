#ifndef CAMSEC_PKCS7SVC_TESTS_MORVANE_TEST_UTIL_H
#define CAMSEC_PKCS7SVC_TESTS_MORVANE_TEST_UTIL_H

// Helpers of the CMorvaneEx tests: byte strings, owned outputs, and the
// openssl command line as an oracle (native builds only).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace morvane_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes fromHex(const std::string &hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string toHex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Lengths of 1 to maxPiece that add up to total.
template <class Rng>
std::vector<int> randomPieces(Rng &rng, int total, int maxPiece) {
    std::vector<int> pieces;
    for (int left = total; left > 0;) {
        int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxPiece));
        if (k > left) k = left;
        pieces.push_back(k);
        left -= k;
    }
    return pieces;
}

// Takes a buffer handed out by the library (malloc'd) and frees it.
struct Out {
    unsigned char *p = nullptr;
    int len = 0;
    ~Out() { std::free(p); }
    Bytes bytes() const { return p ? Bytes(p, p + len) : Bytes(); }
    void reset() {
        std::free(p);
        p = nullptr;
        len = 0;
    }
};

#ifdef OPENSSL_CLI
// Runs `openssl <args> -in IN -out OUT` on `input`; returns false when the
// command fails.
inline bool runOpenssl(const std::string &args, const Bytes &input, Bytes &output) {
    char in[] = "/tmp/morvane_in_XXXXXX";
    char out[] = "/tmp/morvane_out_XXXXXX";
    const int fi = mkstemp(in);
    const int fo = mkstemp(out);
    if (fi < 0 || fo < 0) return false;
    close(fo);
    FILE *f = fdopen(fi, "wb");
    const bool written = std::fwrite(input.data(), 1, input.size(), f) == input.size();
    std::fclose(f);
    const std::string cmd =
        std::string(OPENSSL_CLI) + " " + args + " -in " + in + " -out " + out + " 2>/dev/null";
    const bool ok = written && std::system(cmd.c_str()) == 0;
    output.clear();
    if (FILE *g = std::fopen(out, "rb")) {
        unsigned char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, g)) > 0) output.insert(output.end(), buf, buf + n);
        std::fclose(g);
    }
    std::remove(in);
    std::remove(out);
    return ok;
}
#endif

}  // namespace morvane_test

#endif
