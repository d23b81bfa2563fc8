// The error codes (program-wide variables, renumbered by the /U file), the
// outcome of an operation, and the reader of the error-code file.
#ifndef TORLEK_ERRCODE_H
#define TORLEK_ERRCODE_H

#include <stdint.h>

#include "errcode_list.h"

// One variable a code, for every code of the two lists (errcode_list.h): those
// the file may renumber, and those that keep their values (the journal's among
// them).
#define TORLEK_DECLARE_CODE(name, value) extern uint8_t name;
TORLEK_SETTABLE_CODES(TORLEK_DECLARE_CODE)
TORLEK_FIXED_CODES(TORLEK_DECLARE_CODE)
#undef TORLEK_DECLARE_CODE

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
