// The program's error codes and their built-in values, defined once: the
// program's variables are made from these lists, and the host tools that
// name the program's statuses take them from here.
#ifndef TORLEK_ERRCODE_LIST_H
#define TORLEK_ERRCODE_LIST_H

// The codes an error-code file may renumber, in the order its names are
// compared.
#define TORLEK_SETTABLE_CODES(X)         \
    X(NO_FLASH_ERROR, 0x00)              \
    X(ERROR_COMMAND_LINE, 0x01)          \
    X(ERROR_NO_BIOS_SUPPORT, 0xFD)       \
    X(ERROR_WRONG_ROM_FILE_SIZE, 0xFC)   \
    X(ERROR_WRONG_ROM_FILE_ID, 0xFD)     \
    X(ERROR_BOOT_BLOCK, 0xFC)            \
    X(ERROR_DRIVER_LOAD, 0x10)           \
    X(ERROR_DRIVER_UNLOAD, 0x11)         \
    X(ERROR_MEM_MGR_INIT, 0x20)          \
    X(ERROR_MEM_MGR_EXIT, 0x21)          \
    X(ERROR_MEM_ALLOC, 0x22)             \
    X(ERROR_MEM_FREE, 0x23)              \
    X(ERROR_BIOS_BUFFER_ALLOC, 0x24)     \
    X(ERROR_BIOS_BUFFER_FREE, 0x25)      \
    X(ERROR_BIOS_MAPPING, 0x26)          \
    X(ERROR_BIOS_UNMAPPING, 0x27)        \
    X(ERROR_BIOS_DATA_MAPPING, 0x28)     \
    X(ERROR_BIOS_DATA_UNMAPPING, 0x29)   \
    X(ERROR_OPEN_IN_FILE, 0x30)          \
    X(ERROR_READ_FILE, 0x31)             \
    X(ERROR_OPEN_OUT_FILE, 0x32)         \
    X(ERROR_WRITE_FILE, 0x33)            \
    X(ERROR_FLASH_INTERFACE_OPEN, 0x40)  \
    X(ERROR_FLASH_INTERFACE_CLOSE, 0x41) \
    X(ERROR_READ_FLASH, 0x42)            \
    X(ERROR_ERASE_FLASH, 0x43)           \
    X(ERROR_WRITE_FLASH, 0x44)

// The codes that keep their values: the journal's, the verify, real-mode,
// registry, I/O-access, checksum and break codes.
#define TORLEK_FIXED_CODES(X)          \
    X(ERROR_JOURNAL_LEFT, 0x34)        \
    X(ERROR_JOURNAL_FOREIGN, 0x35)     \
    X(ERROR_JOURNAL_UNFINISHED, 0x36)  \
    X(ERROR_JOURNAL_NOT_KEPT, 0x37)    \
    X(ERROR_VERIFY_FLASH, 0x45)        \
    X(ERROR_DOS_NO_WIN_EXEC, 0x50)     \
    X(ERROR_WIN_REGISTRY, 0x60)        \
    X(ERROR_BSD_ACCESS_IO, 0x70)       \
    X(ERROR_BIOS_CHECKSUM, 0xFC)       \
    X(ERROR_USER_BREAK, 0x51)

#define TORLEK_CODE_COUNT_ONE(name, value) +1
#define TORLEK_SETTABLE_COUNT (0 TORLEK_SETTABLE_CODES(TORLEK_CODE_COUNT_ONE))

#endif
