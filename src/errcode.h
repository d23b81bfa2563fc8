// The error codes (program-wide variables, renumbered by the /U file), the
// outcome of an operation, and the reader of the error-code file.
#ifndef TORLEK_ERRCODE_H
#define TORLEK_ERRCODE_H

#include <stdint.h>

extern uint8_t NO_FLASH_ERROR;
extern uint8_t ERROR_COMMAND_LINE;
extern uint8_t ERROR_NO_BIOS_SUPPORT;
extern uint8_t ERROR_WRONG_ROM_FILE_SIZE;
extern uint8_t ERROR_WRONG_ROM_FILE_ID;
extern uint8_t ERROR_BOOT_BLOCK;
extern uint8_t ERROR_DRIVER_LOAD;
extern uint8_t ERROR_DRIVER_UNLOAD;
extern uint8_t ERROR_MEM_MGR_INIT;
extern uint8_t ERROR_MEM_MGR_EXIT;
extern uint8_t ERROR_MEM_ALLOC;
extern uint8_t ERROR_MEM_FREE;
extern uint8_t ERROR_BIOS_BUFFER_ALLOC;
extern uint8_t ERROR_BIOS_BUFFER_FREE;
extern uint8_t ERROR_BIOS_MAPPING;
extern uint8_t ERROR_BIOS_UNMAPPING;
extern uint8_t ERROR_BIOS_DATA_MAPPING;
extern uint8_t ERROR_BIOS_DATA_UNMAPPING;
extern uint8_t ERROR_OPEN_IN_FILE;
extern uint8_t ERROR_READ_FILE;
extern uint8_t ERROR_OPEN_OUT_FILE;
extern uint8_t ERROR_WRITE_FILE;
// The update journal: left on the disk after a finished update; not this
// board's; a block an earlier update left unfinished that this run does not
// finish. Not renumbered by the file.
extern uint8_t ERROR_JOURNAL_LEFT;
extern uint8_t ERROR_JOURNAL_FOREIGN;
extern uint8_t ERROR_JOURNAL_UNFINISHED;
extern uint8_t ERROR_FLASH_INTERFACE_OPEN;
extern uint8_t ERROR_FLASH_INTERFACE_CLOSE;
extern uint8_t ERROR_READ_FLASH;
extern uint8_t ERROR_ERASE_FLASH;
extern uint8_t ERROR_WRITE_FLASH;
extern uint8_t ERROR_VERIFY_FLASH;
extern uint8_t ERROR_DOS_NO_WIN_EXEC;
extern uint8_t ERROR_WIN_REGISTRY;
extern uint8_t ERROR_BSD_ACCESS_IO;
extern uint8_t ERROR_BIOS_CHECKSUM;
extern uint8_t ERROR_USER_BREAK;

// The outcome of an operation: which of the code variables above it ended
// with, NO_FLASH_ERROR meaning none. Success and failure are told apart by the
// variable itself, never by its value, since the file may give a failure the
// value of NO_FLASH_ERROR, or two codes one value; the value counts only for
// the exit status.
class ErrCode {
public:
    ErrCode(uint8_t& code) : code_(&code) {}  // a code variable is an outcome
    bool Failed() const { return code_ != &NO_FLASH_ERROR; }
    uint8_t Status() const { return *code_; }

private:
    uint8_t* code_;
};

// Reads an error-code file: 1 when it was opened (read-write) and read to its
// end, 0 when it cannot be opened.
uint16_t LoadErrorCodeFromFile(const char* pErrFile);
// The value of the hexadecimal digits at the start of `string` (upper-cased in
// place), at most 8 digits and at most 2 * size of them.
uint32_t ConvertStringToDword(char* string, uint8_t size);

#endif
