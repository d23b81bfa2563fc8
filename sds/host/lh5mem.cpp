/*
 * Runs the decoder core over a byte range in memory. Each decode points the core's two callbacks
 * at the HostDecoder through ctx; one copies input from a cursor, the other hands finished pieces
 * to the caller's sink. The vector forms are wrappers whose sink appends.
 */
#include "sds/host/lh5mem.h"

#include <algorithm>
#include <cstring>

namespace lh5 {

bool ReadHeader(const uint8_t* src, size_t len, Header* h) {
    if (len < 8) return false;
    auto le32 = [](const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    h->compsize = le32(src);
    h->origsize = le32(src + 4);
    return true;
}

HostDecoder::HostDecoder() : st_(new Lh5State()) {
    std::memset(st_.get(), 0, sizeof(Lh5State));
}

uint16_t HostDecoder::ReadCb(uintptr_t ctx, uint8_t* dst, uint16_t n) {
    auto* self = reinterpret_cast<HostDecoder*>(ctx);
    size_t avail = self->len_ - self->pos_;
    // With len 40 and a header claiming 100, the request after the header is for 92 bytes and gets
    // 32; the core takes that short count as the end of input.
    size_t k = std::min<size_t>(n, avail);
    if (k) std::memcpy(dst, self->src_ + self->pos_, k);
    self->pos_ += k;
    return uint16_t(k);
}

void HostDecoder::WriteCb(uintptr_t ctx, const uint8_t* src, uint16_t n) {
    auto* self = reinterpret_cast<HostDecoder*>(ctx);
    (*self->sink_)(src, n);
}

uint16_t HostDecoder::Decode(const uint8_t* src, size_t len, const Sink& sink, bool stop_on_error) {
    src_ = src;
    len_ = len;
    pos_ = 0;
    // Only the address is kept, so the sink must outlive the call.
    sink_ = &sink;
    st_->read = &ReadCb;
    st_->write = &WriteCb;
    // Set on every decode, so the pointer is still right after the HostDecoder has been moved.
    st_->ctx = reinterpret_cast<uintptr_t>(this);
    st_->stop_on_error = stop_on_error ? 1 : 0;
    uint16_t r = uncompress(st_.get());
    sink_ = nullptr;
    return r;
}

uint16_t HostDecoder::Decode(const uint8_t* src, size_t len, std::vector<uint8_t>* out, bool stop_on_error) {
    // Clearing comes before any input is read, so src must not point into *out.
    out->clear();
    Sink sink = [out](const uint8_t* p, size_t n) { out->insert(out->end(), p, p + n); };
    return Decode(src, len, sink, stop_on_error);
}

uint16_t DecodeToVector(const uint8_t* src, size_t len, std::vector<uint8_t>* out, bool stop_on_error) {
    HostDecoder d;
    return d.Decode(src, len, out, stop_on_error);
}

// Returns string literals, which the caller must not free.
const char* ResultText(uint16_t code) {
    switch (code) {
    case LH5_OK: return "no error";
    case LH5_ERR_HEADER: return "the 8-byte header is incomplete or its compressed size is below 8";
    case LH5_ERR_COUNT: return "a code-length count or a run of zero lengths exceeds its alphabet";
    case LH5_ERR_TABLE: return "a set of code lengths does not form a complete Huffman code";
    case LH5_ERR_CODE: return "a code was read from a table that has no valid codes";
    case LH5_ERR_SHORT: return "the stream ends before the data it should expand to";
    }
    return "unknown decoder result";
}

}  // namespace lh5
