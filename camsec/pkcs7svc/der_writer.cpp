// The DER tree writer beneath the PKCS#7 writers.

#include "der_writer.h"

#include <climits>
#include <cstring>
#include <utility>

namespace MorvaneEx {
namespace der {

// Measures a DER tree from the leaves up, then writes it from the root down. Each factory returns
// a node whose sizes are already summed from its children, so a TLV can build its header at once,
// and a child's failure status climbs to the root, where encode stops before allocating. write
// then fills the buffer by recursion, trusting those sums without checking bounds.
int copy_to(const unsigned char *p, size_t n, Buf *out) {
    unsigned char *b = static_cast<unsigned char *>(std::malloc(n ? n : 1));
    if (!b) return MORVANE_ERR_MALLOC;
    if (n) std::memcpy(b, p, n);
    out->ptr.reset(b);
    out->len = n;
    return MORVANE_OK;
}

Node Node::raw(const unsigned char *p, size_t n) {
    Node r;
    r.kind_ = RAW;
    r.bytes_ = p;
    // A null pointer counts as empty whatever n says, so the sums never include bytes that write
    // could not copy.
    r.size_ = r.written_ = p ? n : 0;
    return r;
}

Node Node::zeros(size_t n) {
    Node r;
    r.kind_ = ZEROS;
    r.size_ = r.written_ = n;
    return r;
}

Node Node::gap(size_t n) {
    Node r;
    r.kind_ = GAP;
    r.size_ = n;
    // The two totals part here: a TLV around a 1000-byte gap states 1000 content bytes in its
    // header but adds only the header to the output.
    r.written_ = 0;
    return r;
}

Node Node::parent(Kind kind, std::initializer_list<const Node *> kids) {
    Node r;
    r.kind_ = kind;
    // kids_ is a fixed array, so a longer list is refused before the first pointer is stored.
    if (kids.size() > kMaxKids) {
        r.status_ = MORVANE_ERR_DER_LEN;
        return r;
    }
    for (const Node *k : kids) {
        r.kids_[r.kidCount_++] = k;
        // The first failing child in list order decides the status; later ones only add to the
        // sums.
        if (r.status_ == MORVANE_OK) r.status_ = k->status_;
        // Every size stays at most INT_MAX plus a header, so 64-bit sums of
        // eight of them cannot wrap.
        r.size_ += k->size_;
        r.written_ += k->written_;
    }
    if (r.status_ == MORVANE_OK && r.size_ > static_cast<uint64_t>(INT_MAX))
        r.status_ = MORVANE_ERR_DATA_TOO_LONG;
    return r;
}

Node Node::group(std::initializer_list<const Node *> kids) { return parent(GROUP, kids); }

Node Node::tlv(tag_VOQ_ASN1_DER_TYPE tag, std::initializer_list<const Node *> kids) {
    Node r = parent(TLV, kids);
    if (r.status_ != MORVANE_OK) return r;
    // The header-only form: the header for content placed behind it, and the
    // element's whole length.
    CP7Dispose p7;
    unsigned char *header = nullptr;
    int total = 0;
    const int rc = p7.PackBufferToDER(nullptr, static_cast<int>(r.size_), tag, &header, total);
    if (rc != MORVANE_OK) {
        r.status_ = rc == MORVANE_ERR_MALLOC ? rc : MORVANE_ERR_DATA_TOO_LONG;
        return r;
    }
    // PackBufferToDER reports the whole element, so the header is the difference: 200 content
    // bytes and a total of 203 leave 3 header bytes.
    r.headerLen_ = static_cast<size_t>(total) - static_cast<size_t>(r.size_);
    std::memcpy(r.header_, header, r.headerLen_);
    std::free(header);
    r.size_ += r.headerLen_;
    r.written_ += r.headerLen_;
    return r;
}

unsigned char *Node::write(unsigned char *dst) const {
    switch (kind_) {
    case RAW:
        if (written_) std::memcpy(dst, bytes_, static_cast<size_t>(written_));
        return dst + written_;
    case ZEROS:
        std::memset(dst, 0, static_cast<size_t>(written_));
        return dst + written_;
    case GAP:
        return dst;
    case TLV:
        std::memcpy(dst, header_, headerLen_);
        dst += headerLen_;
        break;
    case GROUP:
        break;
    }
    for (size_t i = 0; i < kidCount_; ++i) dst = kids_[i]->write(dst);
    return dst;
}

int encode(const Node &root, Buf *out) {
    if (root.status() != MORVANE_OK) return root.status();
    Buf b;
    const size_t n = static_cast<size_t>(root.written());
    // At least one byte is requested, so a null result means failure even for an empty tree.
    b.ptr.reset(static_cast<unsigned char *>(std::malloc(n ? n : 1)));
    if (!b.ptr) return MORVANE_ERR_MALLOC;
    b.len = n;
    root.write(b.ptr.get());
    *out = std::move(b);
    return MORVANE_OK;
}

}  // namespace der
}  // namespace MorvaneEx
