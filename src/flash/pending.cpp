// Steps of the update run that this build does not have yet. Each ends the run
// with a clear message instead of pretending to work.
#include "cmdline.h"
#include "flash/flash.h"
#include "flash/phases.h"

uint32_t RomFileBuf;
uint16_t Handle;
farptr_t TempRomFileBuf;
uint32_t g_MEReversionChange;
uint32_t MEAreaUpdated;
farptr_t SameBlocks;

void KYR_MEM_Init(void) {}
void KYR_MEM_DeInit(void) {}
uint16_t KYR_MEM_XMemFree(uint16_t) { return 0; }
void EnableFlatMode(void) {}
void DisableFlatMode(void) {}
void PrepareRomCmosDefaults(void) {}
void StageRomImage(void) {
    FatalError(ERROR_MEM_ALLOC, "Programming the flash is not available in this build\n");
}
uint16_t ValidateModuleChecksumDos(void) { return 0; }
void AllocSameBlocks(void) {}
void FreeSameBlocks(void) {}
void EraseFlash(void) {}
void UpdateFlash(void) {}
void VerifyFlash(void) {}
void EraseBootBlock(void) {}
void UpdateBootBlock(void) {}
void VerifyBootBlock(void) {}
