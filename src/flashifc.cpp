// Opening and closing the flash interface, and the block operations: every
// kilobyte travels through the 1 KB transfer buffer with one SMI.
#include "flashifc.h"

#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "smiifc.h"

// Drives flash through a software SMI service that shares a block of fields, reached with
// AsfField, and one physical-memory buffer with this code. InitFlashIfc must succeed before data
// is moved, because it allocates that buffer and publishes its address. Write, read and verify
// then set a range, raise the SMI and test the status for each kilobyte, stopping at the first
// failure. CleanFlashIfc closes the service before it frees the buffer.
farptr_t m_IntBuf;
uint32_t m_IntBufPhyAddr;

ErrCode InitFlashIfc(void) {
    SMI_EnableFlash();
    if (AsfStatus() == 1) return ERROR_FLASH_INTERFACE_OPEN;
    if (!AllocPhyMem(SMI_XFER_SIZE, &m_IntBufPhyAddr, &m_IntBuf)) return ERROR_BIOS_BUFFER_ALLOC;
    FarWrite32(AsfField(ASF_BUF_PHY_ADDR), m_IntBufPhyAddr);
    return NO_FLASH_ERROR;
}

ErrCode CleanFlashIfc(void) {
    // A zero address means no buffer was obtained, so closing succeeds without raising an SMI.
    if (m_IntBufPhyAddr == 0) return NO_FLASH_ERROR;
    SMI_DisableFlash();
    if (AsfStatus() != 0) return ERROR_FLASH_INTERFACE_CLOSE;
    if (!FreePhyMem(m_IntBufPhyAddr, SMI_XFER_SIZE)) return ERROR_BIOS_BUFFER_FREE;
    return NO_FLASH_ERROR;
}

uint32_t CalcChkSum(farptr_t BlkAddr, uint32_t Size) {
    uint32_t words[64];
    uint32_t sum = 0;
    uint32_t n = Size / 4;
    for (uint32_t done = 0; done < n;) {
        // Words pass through a 256-byte stack array: 1024 bytes are 256 words, so four rounds of
        // 64. Size 0 sums nothing and yields FFFFFFFFh.
        uint32_t k = n - done > 64 ? 64 : n - done;
        FarGet(words, FarAdd(BlkAddr, done * 4), (uint16_t)(k * 4));
        for (uint32_t i = 0; i < k; ++i) sum += words[i];
        done += k;
    }
    return ~sum;
}

namespace {

// A range must be whole kilobytes: a tail that the transfer unit cannot carry
// would be left unwritten, unread or unverified while the operation succeeds.
bool WholeKilobytes(uint32_t size) { return size % SMI_XFER_SIZE == 0; }

void SetRange(uint32_t addr, uint32_t size) {
    FarWrite32(AsfField(ASF_FLASH_ADDR), addr);
    FarWrite32(AsfField(ASF_DATA_SIZE), size);
}

}  // namespace

// The whole range goes in one SMI and no data passes through the buffer, so the callback runs just
// once.
uint16_t EraseBlk(uint32_t StartAddr, uint32_t Size, CallBackFn_T EraseProgressFn) {
    SetRange(StartAddr, Size);
    if (EraseProgressFn) EraseProgressFn(StartAddr, g_RomSize);
    SMI_EraseFlash();
    return AsfStatus() == 0;
}

uint16_t WriteBlk(uint32_t StartAddr, uint32_t Size, farptr_t BlkBuf, CallBackFn_T WriteProgressFn) {
    if (!WholeKilobytes(Size)) return 0;
    for (uint32_t k = 0; k < Size / SMI_XFER_SIZE; ++k) {
        uint32_t addr = StartAddr + SMI_XFER_SIZE * k;
        SetRange(addr, SMI_XFER_SIZE);
        FarCopy(m_IntBuf, FarAdd(BlkBuf, SMI_XFER_SIZE * k), SMI_XFER_SIZE);
        // The checksum is taken over the copy in the transfer buffer, so both must be in place
        // before the SMI is raised.
        FarWrite32(AsfField(ASF_DATA_CHKSUM), CalcChkSum(m_IntBuf, SMI_XFER_SIZE));
        if (WriteProgressFn) WriteProgressFn(addr, g_RomSize);
        SMI_WriteFlash();
        if (AsfStatus() != 0) return 0;
    }
    return 1;
}

uint16_t ReadBlk(uint32_t StartAddr, uint32_t Size, farptr_t BlkBuf, CallBackFn_T ReadProgressFn) {
    if (!WholeKilobytes(Size)) return 0;
    for (uint32_t k = 0; k < Size / SMI_XFER_SIZE; ++k) {
        uint32_t addr = StartAddr + SMI_XFER_SIZE * k;
        SetRange(addr, SMI_XFER_SIZE);
        if (ReadProgressFn) ReadProgressFn(addr, g_RomSize);
        SMI_ReadFlash();
        if (AsfStatus() != 0) return 0;
        // Checked before the copy, so a kilobyte that fails never reaches BlkBuf; those before it
        // are already there.
        if (CalcChkSum(m_IntBuf, SMI_XFER_SIZE) != FarRead32(AsfField(ASF_DATA_CHKSUM))) return 0;
        FarCopy(FarAdd(BlkBuf, SMI_XFER_SIZE * k), m_IntBuf, SMI_XFER_SIZE);
    }
    return 1;
}

uint16_t VerifyBlk(uint32_t StartAddr, uint32_t Size, farptr_t BlkBuf, CallBackFn_T VerifyProgressFn) {
    if (!WholeKilobytes(Size)) return 0;
    for (uint32_t k = 0; k < Size / SMI_XFER_SIZE; ++k) {
        uint32_t addr = StartAddr + SMI_XFER_SIZE * k;
        SetRange(addr, SMI_XFER_SIZE);
        SMI_ReadFlash();
        if (AsfStatus() != 0) return 0;
        if (VerifyProgressFn) VerifyProgressFn(addr, g_RomSize);
        // A mismatch returns the same 0 as a failed SMI, so the caller cannot tell them apart.
        if (FarCompare(FarAdd(BlkBuf, SMI_XFER_SIZE * k), m_IntBuf, SMI_XFER_SIZE) != 0) return 0;
    }
    return 1;
}
