// The program's error codes and their built-in values, defined once: the
// program's variables are made from these lists, and the host tools that
// name the program's statuses, or say what they mean, take them from here.
//
// Each entry is M(X, name, value, outcome, meaning). The program itself
// sees only X(name, value) (TORLEK_SETTABLE_CODES, TORLEK_FIXED_CODES): the
// rest is for the host tools and compiles to nothing in the program.
//   outcome  what the code tells of the board after the run that ended with
//            it (the update medium's batch file says it on the screen):
//            kDone     the update finished and verified
//            kNoted    finished and verified, with one step left
//            kRefused  stopped before the run's first erase
//            kHeld     stopped before the run's first erase by an earlier
//                      update's journal: a block may be left erased
//            kFailed   may come after the run's first erase
//            kUnused   never returned
//   meaning  the reason in a few words, for a screen line ("Why: ...")
#ifndef TORLEK_ERRCODE_LIST_H
#define TORLEK_ERRCODE_LIST_H

// The codes an error-code file may renumber, in the order its names are
// compared.
#define TORLEK_SETTABLE_CODES_MEANT(M, X)                                                              \
    M(X, NO_FLASH_ERROR, 0x00, kDone, "the update finished")                                          \
    M(X, ERROR_COMMAND_LINE, 0x01, kRefused, "TORLEK rejected its command line (the ERROR line says why)") \
    M(X, ERROR_NO_BIOS_SUPPORT, 0xFD, kRefused, "the BIOS has no flash service, or keeps the flash locked") \
    M(X, ERROR_WRONG_ROM_FILE_SIZE, 0xFC, kRefused, "the size of the ROM file differs from the flash part")  \
    M(X, ERROR_WRONG_ROM_FILE_ID, 0xFD, kRefused, "the ROM file is for another board (ROM ID)")        \
    M(X, ERROR_BOOT_BLOCK, 0xFC, kUnused, "")                                                         \
    M(X, ERROR_DRIVER_LOAD, 0x10, kRefused, "the flash driver did not load")                          \
    M(X, ERROR_DRIVER_UNLOAD, 0x11, kFailed, "the flash driver did not unload at the end")            \
    M(X, ERROR_MEM_MGR_INIT, 0x20, kRefused, "the memory manager did not start")                      \
    M(X, ERROR_MEM_MGR_EXIT, 0x21, kFailed, "the memory manager did not close at the end")            \
    M(X, ERROR_MEM_ALLOC, 0x22, kRefused, "out of memory: load fewer drivers")                        \
    M(X, ERROR_MEM_FREE, 0x23, kFailed, "a buffer was not released at the end")                       \
    M(X, ERROR_BIOS_BUFFER_ALLOC, 0x24, kRefused, "no transfer buffer for the BIOS")                  \
    M(X, ERROR_BIOS_BUFFER_FREE, 0x25, kFailed, "the transfer buffer was not released at the end")    \
    M(X, ERROR_BIOS_MAPPING, 0x26, kRefused, "the BIOS segment could not be mapped")                  \
    M(X, ERROR_BIOS_UNMAPPING, 0x27, kFailed, "the BIOS segment was not released at the end")         \
    M(X, ERROR_BIOS_DATA_MAPPING, 0x28, kRefused, "the flash information could not be mapped")        \
    M(X, ERROR_BIOS_DATA_UNMAPPING, 0x29, kFailed, "the flash information was not released at the end") \
    M(X, ERROR_OPEN_IN_FILE, 0x30, kRefused, "the ROM file cannot be opened")                         \
    M(X, ERROR_READ_FILE, 0x31, kRefused, "the ROM file or an update journal cannot be read")         \
    M(X, ERROR_OPEN_OUT_FILE, 0x32, kRefused, "a file could not be created: medium write-protected?") \
    M(X, ERROR_WRITE_FILE, 0x33, kRefused, "a file or the journal could not be written: full, locked?") \
    M(X, ERROR_FLASH_INTERFACE_OPEN, 0x40, kRefused, "the BIOS refused to open the flash")            \
    M(X, ERROR_FLASH_INTERFACE_CLOSE, 0x41, kFailed, "the BIOS did not close the flash")              \
    M(X, ERROR_READ_FLASH, 0x42, kFailed, "a flash block could not be read")                          \
    M(X, ERROR_ERASE_FLASH, 0x43, kFailed, "a block could not be erased")                             \
    M(X, ERROR_WRITE_FLASH, 0x44, kFailed, "a block could not be written")

// The codes that keep their values: the journal's, the verify, real-mode,
// registry, I/O-access, checksum and break codes.
#define TORLEK_FIXED_CODES_MEANT(M, X)                                                                 \
    M(X, ERROR_JOURNAL_LEFT, 0x34, kNoted, "delete the TK*.JNL named above, or boot this medium again") \
    M(X, ERROR_JOURNAL_FOREIGN, 0x35, kHeld, "an earlier update journal no longer fits: call support") \
    M(X, ERROR_JOURNAL_UNFINISHED, 0x36, kHeld, "a block left unfinished: run the TORLEK command named above") \
    M(X, ERROR_JOURNAL_NOT_KEPT, 0x37, kNoted, "the journal was not kept: boot this medium again to check") \
    M(X, ERROR_VERIFY_FLASH, 0x45, kFailed, "a block differs from the file after writing")            \
    M(X, ERROR_DOS_NO_WIN_EXEC, 0x50, kRefused, "not plain real-mode DOS: a memory manager is loaded") \
    M(X, ERROR_WIN_REGISTRY, 0x60, kUnused, "")                                                       \
    M(X, ERROR_BSD_ACCESS_IO, 0x70, kUnused, "")                                                      \
    M(X, ERROR_BIOS_CHECKSUM, 0xFC, kRefused, "bad ROM file checksum: put a good copy on the medium") \
    M(X, ERROR_USER_BREAK, 0x51, kRefused, "stopped by Ctrl-C before the first erase")

#define TORLEK_CODE_NAME_VALUE(X, name, value, outcome, meaning) X(name, value)
#define TORLEK_SETTABLE_CODES(X) TORLEK_SETTABLE_CODES_MEANT(TORLEK_CODE_NAME_VALUE, X)
#define TORLEK_FIXED_CODES(X) TORLEK_FIXED_CODES_MEANT(TORLEK_CODE_NAME_VALUE, X)

#define TORLEK_CODE_COUNT_ONE(name, value) +1
#define TORLEK_SETTABLE_COUNT (0 TORLEK_SETTABLE_CODES(TORLEK_CODE_COUNT_ONE))

#endif
