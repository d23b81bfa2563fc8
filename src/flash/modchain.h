// The module chain of a BIOS image: where its pointers lead and where it ends,
// by the size of the image. One walk for everything that follows the chain
// (the module checksums, the setup-module search), over a source of bytes
// (flash/bytesource.h).
#ifndef TORLEK_MODCHAIN_H
#define TORLEK_MODCHAIN_H

#include <stddef.h>
#include <stdint.h>

#include "flash/bytesource.h"


#define CHAIN_NONE 0xFFFFFFFFu
#define MODULE_HEADER_BYTES 20u
#define MODULE_SPLIT 0x20        // flags: the module continues in a further piece
#define MODULE_NO_CHECKSUM 0x40  // flags: the module is not summed

// A module header. P is the image offset of its byte 8, where module
// pointers point; the header begins at P - 8.
struct ModuleHeader {
    uint32_t P;
    uint8_t bytes[MODULE_HEADER_BYTES];
    uint32_t size;  // bytes 00h-03h
    uint8_t type;   // byte 0Eh
    uint8_t flags;  // byte 0Fh
};

// The image offset a module pointer stored as the 4 bytes at p leads to:
// in an image of at most 1 MB a real-mode far pointer (offset word, segment
// word) to the image placed at the top of 1 MB, in a larger one a 24-bit
// offset. CHAIN_NONE when it leads below the image.
uint32_t ChainPointer(uint32_t image_size, const uint8_t* p);
// True when the next pointer at p (header bytes 08h-0Bh) ends the chain: an
// offset or segment word of FFFFh (image of at most 1 MB), bytes 1 and 2 FFFFh
// (larger image).
bool ChainEndsAt(uint32_t image_size, const uint8_t* p);
// The header whose byte 8 is at P, when all of it lies in the image.
bool ReadModuleHeader(const ByteSource& img, uint32_t P, ModuleHeader* h);

// Brent's loop check over a sequence of positions: the position is
// remembered at every power-of-two step; meeting it again means a loop.
struct ChainGuard {
    uint32_t saved, power, steps;
};
void ChainGuardStart(ChainGuard* g);
bool ChainGuardSeen(ChainGuard* g, uint32_t P);

// The piece that follows `piece` (flag MODULE_SPLIT set) of a split module;
// false when the pieces end, leave the image or loop (`guard` holds the pieces
// seen so far).
bool ChainNextPiece(const ByteSource& img, const ModuleHeader& piece, ModuleHeader* next, ChainGuard* guard);

// A walk of the chain. The chain continues after a split module from its last
// piece; the pieces themselves are not modules of the chain.
struct ModuleChain {
    const ByteSource* img;
    uint32_t next;  // P of the module the next step reads; CHAIN_NONE when none
    bool broken;    // the chain left the image, looped, or a split module's pieces did
    ChainGuard guard;
};
// From the first-module pointer at signature + 12h (a far pointer, or in an
// image above 1 MB a 24-bit offset).
void ChainStart(ModuleChain* c, const ByteSource* img, uint32_t signature);
// The header of the next module (of a split module: its first piece); false
// when the chain has ended: at an end marker, or broken (c->broken).
bool ChainNext(ModuleChain* c, ModuleHeader* h);

#endif
