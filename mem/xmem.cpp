// The extended memory library: initialisation picks the back-end for good.
#include "mem/xmem.h"

#include "flatm/flatm.h"
#include "mem/memmap.h"
#include "rt/rt.h"

// Hands out extended memory in whole kilobytes through one of two back-ends. KYR_MEM_Init looks
// for an XMS driver and, if there is none, builds hole and free lists that the program carves up
// itself. gXMSPresent then steers allocation, freeing, moving and shutdown. Each back-end records
// its blocks in an allocation list of its own, through which freeing and moving turn a handle back
// into a block. Allocation runs the initialisation itself if it has not happened yet.
uint8_t gMEMInit;
uint8_t gEMSPresent;
uint8_t gXMSPresent;
uint8_t gXMSFuncAddr;
farptr_t gDriver_Entry;
uint16_t Test_XMSMemoryAddr[2];
XMSStatus_T gTestXMSMemoryStatus;
// The next handle for self-managed blocks; it starts at 1 because a move reads handle 0 as
// conventional memory.
uint16_t gHandle = 1;
farptr_t gpStartFreeList;
farptr_t gpStartHoleList;
farptr_t gpStartAllocateList;
farptr_t gpStartXMSAllocateList;

namespace {

// An XMS driver function (AH) with the registers given; AX on return.
uint16_t XmsCall(uint8_t fn, MachRegs* r) {
    // The function number goes into AH and the caller's AL is kept: function 09h with EAX 0
    // becomes 0900h.
    r->eax = (uint32_t)fn << 8 | (r->eax & 0xFF);
    MachFarCall(gDriver_Entry, r);
    return (uint16_t)r->eax;
}

// The allocation list entry of a handle, or FAR_NULL.
farptr_t FindHandle(uint16_t h) {
    farptr_t list = gXMSPresent ? gpStartXMSAllocateList : gpStartAllocateList;
    for (farptr_t cur = list; cur != FAR_NULL;) {
        LinkListNode n = NodeGet(cur);
        if (n.BlockHandle == h) return cur;
        cur = n.pNext;
    }
    return FAR_NULL;
}

// The parameter block of XMS function 0Bh, which the driver reads at DS:SI. Packing keeps it at 16
// bytes with SrcOffset at offset 6; natural alignment would move that field to 8.
struct XmsMove {
    uint32_t Length;
    uint16_t SrcHandle;
    uint32_t SrcOffset;
    uint16_t DstHandle;
    uint32_t DstOffset;
} __attribute__((packed));

}  // namespace

uint16_t KYR_MEM_CheckXMS(void) {
    MachRegs r = {};
    r.eax = 0x4300;
    MachInt(0x2F, &r);
    return (r.eax & 0xFF) == 0x80;
}

uint16_t KYR_MEM_CheckEMS(void) {
    farptr_t v = RtGetVector(0x67);
    char name[9];
    // An EMS driver's device header carries its name at offset 0Ah of the segment that holds the
    // INT 67h handler, so only the vector's segment matters.
    FarGet(name, MK_FP(FP_SEG(v), 0x000A), 8);
    name[8] = '\0';
    if (RtMemCmp(name, "EMMXXXX0", 9) != 0) return 0;
    MachRegs r = {};
    r.eax = 0x4000;
    MachInt(0x67, &r);
    return ((r.eax >> 8) & 0xFF) == 0;
}

// Stores the driver's entry point as offset, then segment, the reverse of MK_FP's argument order.
// Needs gXMSPresent set beforehand.
uint16_t KYR_MEM_GetXMSFunctAddr(uint16_t* pair) {
    pair[0] = pair[1] = 0;
    if (!gXMSPresent) return 0;
    MachRegs r = {};
    r.eax = 0x4310;
    MachInt(0x2F, &r);
    pair[0] = (uint16_t)r.ebx;
    pair[1] = r.es;
    return 1;
}

void KYR_MEM_AvailMemSize(XMSStatus_T* status) {
    *status = XMSStatus_T{};
    if (!gXMSPresent || gXMSFuncAddr != 1) return;
    MachRegs r = {};
    XmsCall(0x08, &r);
    status->LargestFreeKB = (uint16_t)r.eax;
    status->TotalFreeKB = (uint16_t)r.edx;
    // BL is the driver's error code; the two sizes count only when it is zero.
    if ((r.ebx & 0xFF) == 0) status->Valid = 1;
}

uint16_t KYR_MEM_XMSStatus(uint16_t* words) {
    words[0] = words[1] = words[2] = 0;
    if (!gXMSPresent || gXMSFuncAddr != 1) return 0;
    MachRegs r = {};
    XmsCall(0x00, &r);
    words[0] = (uint16_t)r.eax;
    words[1] = (uint16_t)r.ebx;
    words[2] = (uint16_t)r.edx;
    return 1;
}

void KYR_MEM_Init(void) {
    if (gMEMInit) return;
    gMEMInit = 1;
    if (KYR_MEM_CheckEMS() == 1) gEMSPresent = 1;
    if (KYR_MEM_CheckXMS() == 1) {
        // Set before the next call, which returns 0 without it; likewise gXMSFuncAddr must be 1
        // before the sizes are queried.
        gXMSPresent = 1;
        if (KYR_MEM_GetXMSFunctAddr(Test_XMSMemoryAddr) == 1) {
            gDriver_Entry = MK_FP(Test_XMSMemoryAddr[1], Test_XMSMemoryAddr[0]);
            gXMSFuncAddr = 1;
        }
        gTestXMSMemoryStatus = XMSStatus_T{};
        KYR_MEM_AvailMemSize(&gTestXMSMemoryStatus);
        return;
    }
    CreateMemoryHoleList(ExtMemTopBytes(Get_Ext_Mem_Size()));
}

uint16_t KYR_MEM_XMemAllocate(uint32_t* pAddress, uint32_t Size, uint16_t* pHandle) {
    *pAddress = 0;
    // Rounds up to whole kilobytes: 1025 bytes give 1 + 1 = 2 KB.
    uint32_t kb = (Size >> 10) + ((Size & 0x3FF) ? 1 : 0);
    // The KB count is 16 bits wide: a larger request cannot be met whole.
    if (kb > 0xFFFF) return 0;
    if (!gMEMInit) KYR_MEM_Init();
    if (!gXMSPresent) {
        *pHandle = 0;
        for (farptr_t cur = gpStartFreeList; cur != FAR_NULL;) {
            LinkListNode n = NodeGet(cur);
            // First fit: the first region large enough is used, even if a later one fits more
            // closely.
            if (n.SizeKB >= kb) {
                *pAddress = n.BaseKB * 1024u;
                *pHandle = gHandle;
                UpdateLinkList(n.BaseKB, kb, gHandle, &gpStartAllocateList);
                ++gHandle;
                if (n.SizeKB != kb) {
                    // The block comes off the low end, so 100 KB taken from a region at 1088 KB of
                    // 1000 KB leaves 900 KB at 1188 KB. n is a copy, hence the NodePut.
                    n.BaseKB += kb;
                    n.SizeKB -= kb;
                    NodePut(cur, n);
                } else {
                    DeleteLinkList(n.BaseKB, n.SizeKB, 0, &gpStartFreeList);
                }
                return 1;
            }
            cur = n.pNext;
        }
        return 0;
    }
    if (!gTestXMSMemoryStatus.Valid || gTestXMSMemoryStatus.TotalFreeKB == 0 ||
        gTestXMSMemoryStatus.TotalFreeKB < kb || gXMSFuncAddr != 1)
        return 0;
    MachRegs r = {};
    r.edx = kb;
    if (XmsCall(0x09, &r) == 0) return 0;
    uint16_t handle = (uint16_t)r.edx;
    r = MachRegs{};
    r.edx = handle;
    uint32_t addr = 0;
    // Locking pins the block and yields its linear address in DX:BX: 0011h:0000h is 00110000h,
    // recorded as 1088 KB.
    if (XmsCall(0x0C, &r) == 1) addr = ((r.edx & 0xFFFF) << 16) | (r.ebx & 0xFFFF);
    *pHandle = handle;
    *pAddress = addr;
    UpdateLinkList(addr >> 10, kb, handle, &gpStartXMSAllocateList);
    return 1;
}

uint16_t KYR_MEM_XMemFree(uint16_t BlockHandle) {
    farptr_t entry = FindHandle(BlockHandle);
    if (entry == FAR_NULL) return 0;
    // Copied out first, because the base and size are still needed once the entry is gone.
    LinkListNode n = NodeGet(entry);
    if (!gXMSPresent) {
        if (!DeleteLinkList(n.BaseKB, n.SizeKB, BlockHandle, &gpStartAllocateList)) return 0;
        return ModifyLinkList(n.BaseKB, n.SizeKB & 0xFFFF, &gpStartFreeList);
    }
    if (gXMSFuncAddr != 1) return 0;
    MachRegs r = {};
    r.edx = BlockHandle;
    // Allocation left the block locked, and an XMS driver refuses to free a locked block, so the
    // unlock (0Dh) precedes the free (0Ah).
    if (XmsCall(0x0D, &r) != 1) return 0;
    r = MachRegs{};
    r.edx = BlockHandle;
    if (XmsCall(0x0A, &r) != 1) return 0;
    DeleteLinkList(n.BaseKB, n.SizeKB, BlockHandle, &gpStartXMSAllocateList);
    return 1;
}

uint16_t KYR_MEM_XMemMoveBlock(uint16_t DstHandle, uint32_t DstOffset, uint16_t SrcHandle, uint32_t SrcOffset,
                               uint32_t Length) {
    // Looks up the extended side of the move: the destination unless that is conventional memory,
    // otherwise the source.
    farptr_t entry = FindHandle(DstHandle != 0 ? DstHandle : SrcHandle);
    if (entry == FAR_NULL) return 0;
    if (!gXMSPresent) {
        uint32_t base = NodeGet(entry).BaseKB * 1024u;
        if (DstHandle != 0 && SrcHandle == 0) {
            FlatWriteBlock(base + DstOffset, (farptr_t)SrcOffset, Length);
        } else if (DstHandle == 0) {
            FlatReadBlock((farptr_t)DstOffset, base + SrcOffset, Length);
        } else {
            // Both ends are extended here, so the source block needs a lookup of its own.
            farptr_t src = FindHandle(SrcHandle);
            if (src == FAR_NULL) return 0;
            FlatCopyBlock(base + DstOffset, NodeGet(src).BaseKB * 1024u + SrcOffset, Length);
        }
        return 1;
    }
    if (gXMSFuncAddr != 1) return 0;
    XmsMove mv = {Length, SrcHandle, SrcOffset, DstHandle, DstOffset};
    MachRegs r = {};
    r.eax = 0x0B00;
    MachFarCallBuf(gDriver_Entry, &r, &mv, sizeof mv, MACH_AT_DS_SI, MACH_TO_CALLEE);
    return (uint16_t)r.eax;
}

void KYR_MEM_DeInit(void) {
    if (!gXMSPresent) {
        DeleteList(&gpStartFreeList);
        DeleteList(&gpStartAllocateList);
        DeleteList(&gpStartHoleList);
        return;
    }
    for (farptr_t cur = gpStartXMSAllocateList; cur != FAR_NULL;) {
        LinkListNode n = NodeGet(cur);
        KYR_MEM_XMemFree(n.BlockHandle);
        // Taken from the copy made before the free, which removes the entry from this very list.
        cur = n.pNext;
    }
}
