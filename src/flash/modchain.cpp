// The module chain of a BIOS image.
#include "flash/modchain.h"

namespace {

bool Small(uint32_t image_size) { return image_size <= 0x100000u; }
uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

}  // namespace

uint32_t ChainPointer(uint32_t image_size, const uint8_t* p) {
    if (Small(image_size)) {
        uint32_t linear = (uint32_t)Le16(p + 2) * 16u + Le16(p);
        uint32_t disp = 0x100000u - image_size;
        return linear >= disp ? linear - disp : CHAIN_NONE;
    }
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
}

bool ChainEndsAt(uint32_t image_size, const uint8_t* p) {
    if (Small(image_size)) return Le16(p) == 0xFFFF || Le16(p + 2) == 0xFFFF;
    return Le16(p + 1) == 0xFFFF;
}

bool ReadModuleHeader(const ByteSource& img, uint32_t P, ModuleHeader* h) {
    if (P == CHAIN_NONE || P < 8 || P - 8 > img.size || img.size - (P - 8) < MODULE_HEADER_BYTES) return false;
    if (!img.get(img.ctx, P - 8, h->bytes, MODULE_HEADER_BYTES)) return false;
    h->P = P;
    const uint8_t* b = h->bytes;
    h->size = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    h->type = b[0x0E];
    h->flags = b[0x0F];
    return true;
}

void ChainGuardStart(ChainGuard* g) {
    g->saved = CHAIN_NONE;
    g->power = 1;
    g->steps = 0;
}

bool ChainGuardSeen(ChainGuard* g, uint32_t P) {
    if (P == g->saved) return true;
    if (++g->steps == g->power) {
        g->saved = P;
        g->power <<= 1;
        g->steps = 0;
    }
    return false;
}

bool ChainNextPiece(const ByteSource& img, const ModuleHeader& piece, ModuleHeader* next, ChainGuard* guard) {
    if (ChainEndsAt(img.size, piece.bytes + 8)) return false;  // the pieces end before the last one
    uint32_t P = ChainPointer(img.size, piece.bytes + 8);
    if (P == CHAIN_NONE || ChainGuardSeen(guard, P)) return false;
    return ReadModuleHeader(img, P, next);
}

void ChainStart(ModuleChain* c, const ByteSource* img, uint32_t signature) {
    c->img = img;
    c->broken = true;
    c->next = CHAIN_NONE;
    ChainGuardStart(&c->guard);
    uint8_t p[4];
    if (signature > img->size || img->size - signature < 0x16 || !img->get(img->ctx, signature + 0x12, p, 4))
        return;
    if (!Small(img->size)) p[3] = 0;  // a 24-bit offset
    c->next = ChainPointer(img->size, p);
    c->broken = c->next == CHAIN_NONE;
}

bool ChainNext(ModuleChain* c, ModuleHeader* h) {
    uint32_t P = c->next;
    if (P == CHAIN_NONE) return false;
    c->next = CHAIN_NONE;
    c->broken = true;
    if (ChainGuardSeen(&c->guard, P) || !ReadModuleHeader(*c->img, P, h)) return false;
    // The chain goes on from the module's last piece.
    ModuleHeader last = *h;
    if (h->flags & MODULE_SPLIT) {
        ChainGuard pieces;
        ChainGuardStart(&pieces);
        ChainGuardSeen(&pieces, P);
        while (last.flags & MODULE_SPLIT)
            if (!ChainNextPiece(*c->img, last, &last, &pieces)) return true;  // broken after this module
    }
    if (ChainEndsAt(c->img->size, last.bytes + 8)) {
        c->broken = false;
        return true;
    }
    c->next = ChainPointer(c->img->size, last.bytes + 8);
    c->broken = c->next == CHAIN_NONE;
    return true;
}
