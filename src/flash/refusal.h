// The refusals of an update, each once: the text the run prints (a printf
// format where the refusal names a block, a file or the update to finish it)
// and the name of the code it ends with (errcode_list.h). The program prints
// them with FatalError(REFUSAL(name), ...); torlek-rom plan announces the same
// text with the status REFUSAL_CODE_NAME(name) has on the board.
#ifndef TORLEK_FLASH_REFUSAL_H
#define TORLEK_FLASH_REFUSAL_H

// The code and the text of a refusal, as the two first arguments of FatalError.
#define REFUSAL(name) REFUSAL_##name##_CODE, REFUSAL_##name##_TEXT
#define REFUSAL_TEXT(name) REFUSAL_##name##_TEXT
#define REFUSAL_CODE(name) REFUSAL_##name##_CODE
// The code's name, as errcode_list.h spells it.
#define REFUSAL_CODE_NAME(name) TORLEK_REFUSAL_STR(REFUSAL_##name##_CODE)
#define TORLEK_REFUSAL_STR(x) TORLEK_REFUSAL_STR2(x)
#define TORLEK_REFUSAL_STR2(x) #x

// --- the BIOS's flash service, at start-up ------------------------------------------
// Printed before the run ends with NO_FLASH_INFO, by the check that failed
// (a block count above the table's entries prints nothing of its own).
#define REFUSAL_NO_HEADER_TEXT "ASF Signature not found\n"
#define REFUSAL_WRITE_PROTECT_TEXT "Flash write protect.\n"
#define REFUSAL_TABLE_UNUSABLE_TEXT "Flash block table is not usable.\n"
#define REFUSAL_NO_FLASH_INFO_CODE ERROR_NO_BIOS_SUPPORT
#define REFUSAL_NO_FLASH_INFO_TEXT "BIOS has no flash information available"

// --- the ROM file against the running BIOS --------------------------------------------
#define REFUSAL_ROM_SIZE_CODE ERROR_WRONG_ROM_FILE_SIZE
#define REFUSAL_ROM_SIZE_TEXT "ROM file size does not match existing BIOS size."
#define REFUSAL_ROM_ID_CODE ERROR_WRONG_ROM_FILE_ID
#define REFUSAL_ROM_ID_TEXT "ROM file ROMID is not compatible with existing BIOS ROMID."
#define REFUSAL_MODULE_SUMS_CODE ERROR_BIOS_CHECKSUM
#define REFUSAL_MODULE_SUMS_TEXT "The Main BIOS checksum is bad.\n"

// --- the staging ------------------------------------------------------------------------
#define REFUSAL_OUT_OF_MEMORY_CODE ERROR_MEM_ALLOC
#define REFUSAL_OUT_OF_MEMORY_TEXT "Out of memory\n"
#define REFUSAL_READ_FILE_CODE ERROR_READ_FILE
#define REFUSAL_READ_FILE_TEXT "Unable to read from disk\n"
// The flash address of the chunk.
#define REFUSAL_READ_FLASH_CODE ERROR_READ_FLASH
#define REFUSAL_READ_FLASH_TEXT "Unable to read block: 0x%08lX\n"

// --- the journal an interrupted update left -----------------------------------------------
// The journal's path.
#define REFUSAL_JOURNAL_UNREADABLE_CODE ERROR_READ_FILE
#define REFUSAL_JOURNAL_UNREADABLE_TEXT "Unable to read the update journal %s\n"
// The journal's path.
#define REFUSAL_JOURNAL_FOREIGN_CODE ERROR_JOURNAL_FOREIGN
#define REFUSAL_JOURNAL_FOREIGN_TEXT "The update journal %s is another board's, or this board's kept bytes changed\n"
// The block's address, the ROM file and the options of the update to finish it.
#define REFUSAL_JOURNAL_UNFINISHED_CODE ERROR_JOURNAL_UNFINISHED
#define REFUSAL_JOURNAL_UNFINISHED_TEXT \
    "Block 0x%08lX was left unfinished by an earlier update: finish it with TORLEK %s%s\n"

#endif
