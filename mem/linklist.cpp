// Region lists: sorted insert, removal by base, release with merging.
#include "mem/linklist.h"

#include "rt/rt.h"

namespace {
// Keeps lists of memory regions in the far heap, in ascending order of base. Entries are reached
// only through far reads and writes at fixed offsets, and callers pass the address of the head
// pointer so that the head itself can change. Insertion leaves neighbours as they are, while
// release tries to grow one that touches the region. The functions that add a region allocate
// first and return 0 with the list unchanged if that fails.
const uint16_t kNodeBytes = 18;

farptr_t NewNode(uint32_t BaseKB, uint32_t SizeKB, uint16_t BlockHandle) {
    farptr_t p = RtFarMalloc(kNodeBytes);
    if (p == FAR_NULL) return FAR_NULL;
    NodePut(p, LinkListNode{BaseKB, SizeKB, BaseKB + SizeKB, BlockHandle, FAR_NULL});
    return p;
}

// The link lies after three 32-bit fields and one 16-bit field: 12 + 2 = 14.
void SetNext(farptr_t node, farptr_t next) { FarWrite32(FarAdd(node, 14), next); }
farptr_t Next(farptr_t node) { return FarRead32(FarAdd(node, 14)); }
}  // namespace

LinkListNode NodeGet(farptr_t node) {
    LinkListNode n;
    n.BaseKB = FarRead32(node);
    n.SizeKB = FarRead32(FarAdd(node, 4));
    n.EndKB = FarRead32(FarAdd(node, 8));
    n.BlockHandle = FarRead16(FarAdd(node, 12));
    n.pNext = FarRead32(FarAdd(node, 14));
    return n;
}

// Writes field by field because the far layout is packed into 18 bytes, which the compiler's own
// layout of the struct need not match.
void NodePut(farptr_t node, const LinkListNode& n) {
    FarWrite32(node, n.BaseKB);
    FarWrite32(FarAdd(node, 4), n.SizeKB);
    FarWrite32(FarAdd(node, 8), n.EndKB);
    FarWrite16(FarAdd(node, 12), n.BlockHandle);
    FarWrite32(FarAdd(node, 14), n.pNext);
}

uint16_t UpdateLinkList(uint32_t BaseKB, uint32_t SizeKB, uint16_t BlockHandle, LinkList list) {
    farptr_t node = NewNode(BaseKB, SizeKB, BlockHandle);
    if (node == FAR_NULL) return 0;
    farptr_t prev = FAR_NULL;
    for (farptr_t cur = *list; cur != FAR_NULL; prev = cur, cur = Next(cur)) {
        // An entry with an equal base goes in front of those already there. Overlaps are not
        // checked, so regions in one list may overlap.
        if (FarRead32(cur) >= BaseKB) {
            SetNext(node, cur);
            if (prev == FAR_NULL) *list = node;
            else SetNext(prev, node);
            return 1;
        }
    }
    if (prev == FAR_NULL) *list = node;
    else SetNext(prev, node);
    return 1;
}

// Matches on the base alone and removes the first such entry; returns 0 if there is none.
uint16_t DeleteLinkList(uint32_t BaseKB, uint32_t, uint16_t, LinkList list) {
    farptr_t prev = FAR_NULL;
    for (farptr_t cur = *list; cur != FAR_NULL; prev = cur, cur = Next(cur)) {
        if (FarRead32(cur) == BaseKB) {
            // The link must be read before the entry is freed.
            if (prev == FAR_NULL) *list = Next(cur);
            else SetNext(prev, Next(cur));
            RtFarFree(cur);
            return 1;
        }
    }
    return 0;
}

uint16_t ModifyLinkList(uint32_t BaseKB, uint32_t SizeKB, LinkList list) {
    farptr_t node = NewNode(BaseKB, SizeKB, 0);
    if (node == FAR_NULL) return 0;
    if (*list == FAR_NULL) {
        *list = node;
        return 1;
    }
    uint32_t end = BaseKB + SizeKB;
    farptr_t prev = FAR_NULL, next = *list;
    // Stops with prev as the last entry below BaseKB and next as the first at or above it.
    while (next != FAR_NULL && FarRead32(next) < BaseKB) {
        prev = next;
        next = Next(next);
    }
    bool merged = true;
    if (next != FAR_NULL && prev == FAR_NULL) {
        // Below the head: the head grows downwards when the new region touches it.
        LinkListNode n = NodeGet(next);
        // The end stays put when an entry grows downwards: releasing 1024 KB at 3072 below a head
        // at 4096 moves its base to 3072 and adds 1024 to its size.
        if (end == n.BaseKB) {
            n.BaseKB = BaseKB;
            n.SizeKB += SizeKB;
            NodePut(next, n);
        } else {
            SetNext(node, next);
            *list = node;
            merged = false;
        }
    } else if (next != FAR_NULL) {
        LinkListNode p = NodeGet(prev);
        LinkListNode n = NodeGet(next);
        if (p.EndKB == BaseKB) {
            p.EndKB += SizeKB;
            p.SizeKB += SizeKB;
            NodePut(prev, p);
        } else if (end == n.BaseKB) {
            n.BaseKB = BaseKB;
            n.SizeKB += SizeKB;
            NodePut(next, n);
        } else {
            SetNext(node, next);
            SetNext(prev, node);
            merged = false;
        }
    } else {
        LinkListNode p = NodeGet(prev);
        if (p.EndKB == BaseKB) {
            p.EndKB += SizeKB;
            p.SizeKB += SizeKB;
            NodePut(prev, p);
        } else {
            SetNext(prev, node);
            merged = false;
        }
    }
    // After a merge a neighbour covers the region, so the entry allocated at the start was never
    // linked and is given back.
    if (merged) RtFarFree(node);
    return 1;
}

void DeleteList(LinkList list) {
    while (*list != FAR_NULL) {
        // The head moves on before the entry is freed, and the list ends up empty and usable
        // again.
        farptr_t old = *list;
        *list = Next(old);
        RtFarFree(old);
    }
}

void Display(LinkList list) {
    if (*list == FAR_NULL) {
        RtPutS("\n List is empty");
    } else {
        for (farptr_t cur = *list; cur != FAR_NULL; cur = Next(cur)) {
            LinkListNode n = NodeGet(cur);
            RtPrintf("\n BaseAddress %08lx", (unsigned long)(n.BaseKB * 1024u));
            RtPrintf("\t EndAddress %08lx", (unsigned long)(n.EndKB * 1024u));
            RtPrintf("\t Size %08lx", (unsigned long)(n.SizeKB * 1024u));
            RtPrintf("\t Handle %04x", n.BlockHandle);
        }
    }
    RtGetKey();
}
