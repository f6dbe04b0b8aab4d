#ifndef CAMSEC_PKCS7SVC_DER_WRITER_H
#define CAMSEC_PKCS7SVC_DER_WRITER_H

// Writing a DER structure in one pass: describe it as a tree of nodes
// (measured as they are made, children before parents), then encode the
// root into one malloc'd buffer. Lengths are summed here and nowhere else;
// each element's header comes from CP7Dispose::PackBufferToDER. Nodes hold
// pointers to their children and borrow their bytes, so everything a tree
// refers to must outlive it; nothing here allocates but the headers and the
// output.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "CP7Dispose.h"

namespace MorvaneEx {
namespace der {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// A malloc'd byte buffer that frees itself; release() hands it out.
struct Buf {
    std::unique_ptr<unsigned char, FreeDeleter> ptr;
    size_t len = 0;

    const unsigned char *data() const { return ptr.get(); }
    // Moves the buffer to a caller's (out, outLen) pair.
    void release_to(unsigned char **out, int &outLen) {
        outLen = static_cast<int>(len);
        *out = ptr.release();
        len = 0;
    }
};

// Copies n bytes into a new buffer (at least one byte is allocated, so a
// successful copy is never NULL). MORVANE_ERR_MALLOC on failure.
int copy_to(const unsigned char *p, size_t n, Buf *out);

class Node {
public:
    static constexpr size_t kMaxKids = 8;

    Node() = default;

    // Bytes written as they stand (an encoded element or plain content).
    static Node raw(const unsigned char *p, size_t n);
    static Node raw(const Buf &b) { return raw(b.data(), b.len); }
    // n zero bytes.
    static Node zeros(size_t n);
    // n bytes counted in every enclosing length but left out of the
    // encoding: content the caller streams in later.
    static Node gap(size_t n);
    // tag || length octets || the children's encodings.
    static Node tlv(tag_VOQ_ASN1_DER_TYPE tag, std::initializer_list<const Node *> kids);
    // The children's encodings one after another, without a header.
    static Node group(std::initializer_list<const Node *> kids);

    // 0, or the first failure met while measuring: MORVANE_ERR_DATA_TOO_LONG
    // when an element would not fit an int, MORVANE_ERR_MALLOC.
    int status() const { return status_; }
    // Encoded length, gaps included.
    uint64_t size() const { return size_; }
    // Encoded length without the gaps: the bytes encode() writes.
    uint64_t written() const { return written_; }

    // Writes the node at dst (written() bytes) and returns the end.
    unsigned char *write(unsigned char *dst) const;

private:
    enum Kind { RAW, ZEROS, GAP, TLV, GROUP };

    static Node parent(Kind kind, std::initializer_list<const Node *> kids);

    Kind kind_ = RAW;
    const unsigned char *bytes_ = nullptr;
    unsigned char header_[6] = {0};
    size_t headerLen_ = 0;
    const Node *kids_[kMaxKids] = {nullptr};
    size_t kidCount_ = 0;
    int status_ = 0;
    uint64_t size_ = 0;
    uint64_t written_ = 0;
};

// Encodes root into one new buffer of root.written() bytes; the root's
// status when it failed to measure.
int encode(const Node &root, Buf *out);

}  // namespace der
}  // namespace MorvaneEx

#endif
