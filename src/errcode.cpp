// Error codes and the error-code file that renumbers them.
#include "errcode.h"
#include "rt/rt.h"

uint8_t NO_FLASH_ERROR = 0x00;
uint8_t ERROR_COMMAND_LINE = 0x01;
uint8_t ERROR_NO_BIOS_SUPPORT = 0xFD;
uint8_t ERROR_WRONG_ROM_FILE_SIZE = 0xFC;
uint8_t ERROR_WRONG_ROM_FILE_ID = 0xFD;
uint8_t ERROR_BOOT_BLOCK = 0xFC;
uint8_t ERROR_DRIVER_LOAD = 0x10;
uint8_t ERROR_DRIVER_UNLOAD = 0x11;
uint8_t ERROR_MEM_MGR_INIT = 0x20;
uint8_t ERROR_MEM_MGR_EXIT = 0x21;
uint8_t ERROR_MEM_ALLOC = 0x22;
uint8_t ERROR_MEM_FREE = 0x23;
uint8_t ERROR_BIOS_BUFFER_ALLOC = 0x24;
uint8_t ERROR_BIOS_BUFFER_FREE = 0x25;
uint8_t ERROR_BIOS_MAPPING = 0x26;
uint8_t ERROR_BIOS_UNMAPPING = 0x27;
uint8_t ERROR_BIOS_DATA_MAPPING = 0x28;
uint8_t ERROR_BIOS_DATA_UNMAPPING = 0x29;
uint8_t ERROR_OPEN_IN_FILE = 0x30;
uint8_t ERROR_READ_FILE = 0x31;
uint8_t ERROR_OPEN_OUT_FILE = 0x32;
uint8_t ERROR_WRITE_FILE = 0x33;
uint8_t ERROR_JOURNAL_LEFT = 0x34;
uint8_t ERROR_JOURNAL_FOREIGN = 0x35;
uint8_t ERROR_JOURNAL_UNFINISHED = 0x36;
uint8_t ERROR_FLASH_INTERFACE_OPEN = 0x40;
uint8_t ERROR_FLASH_INTERFACE_CLOSE = 0x41;
uint8_t ERROR_READ_FLASH = 0x42;
uint8_t ERROR_ERASE_FLASH = 0x43;
uint8_t ERROR_WRITE_FLASH = 0x44;
uint8_t ERROR_VERIFY_FLASH = 0x45;
uint8_t ERROR_DOS_NO_WIN_EXEC = 0x50;
uint8_t ERROR_WIN_REGISTRY = 0x60;
uint8_t ERROR_BSD_ACCESS_IO = 0x70;
uint8_t ERROR_BIOS_CHECKSUM = 0xFC;
uint8_t ERROR_USER_BREAK = 0x51;

namespace {

struct CodeName {
    const char* name;
    uint8_t* code;
};

// The codes a file may change, in the order they are compared. The verify,
// real-mode, registry, I/O-access and checksum codes keep their values.
const CodeName kSettable[] = {
    {"NO_FLASH_ERROR", &NO_FLASH_ERROR},
    {"ERROR_COMMAND_LINE", &ERROR_COMMAND_LINE},
    {"ERROR_NO_BIOS_SUPPORT", &ERROR_NO_BIOS_SUPPORT},
    {"ERROR_WRONG_ROM_FILE_SIZE", &ERROR_WRONG_ROM_FILE_SIZE},
    {"ERROR_WRONG_ROM_FILE_ID", &ERROR_WRONG_ROM_FILE_ID},
    {"ERROR_BOOT_BLOCK", &ERROR_BOOT_BLOCK},
    {"ERROR_DRIVER_LOAD", &ERROR_DRIVER_LOAD},
    {"ERROR_DRIVER_UNLOAD", &ERROR_DRIVER_UNLOAD},
    {"ERROR_MEM_MGR_INIT", &ERROR_MEM_MGR_INIT},
    {"ERROR_MEM_MGR_EXIT", &ERROR_MEM_MGR_EXIT},
    {"ERROR_MEM_ALLOC", &ERROR_MEM_ALLOC},
    {"ERROR_MEM_FREE", &ERROR_MEM_FREE},
    {"ERROR_BIOS_BUFFER_ALLOC", &ERROR_BIOS_BUFFER_ALLOC},
    {"ERROR_BIOS_BUFFER_FREE", &ERROR_BIOS_BUFFER_FREE},
    {"ERROR_BIOS_MAPPING", &ERROR_BIOS_MAPPING},
    {"ERROR_BIOS_UNMAPPING", &ERROR_BIOS_UNMAPPING},
    {"ERROR_BIOS_DATA_MAPPING", &ERROR_BIOS_DATA_MAPPING},
    {"ERROR_BIOS_DATA_UNMAPPING", &ERROR_BIOS_DATA_UNMAPPING},
    {"ERROR_OPEN_IN_FILE", &ERROR_OPEN_IN_FILE},
    {"ERROR_READ_FILE", &ERROR_READ_FILE},
    {"ERROR_OPEN_OUT_FILE", &ERROR_OPEN_OUT_FILE},
    {"ERROR_WRITE_FILE", &ERROR_WRITE_FILE},
    {"ERROR_FLASH_INTERFACE_OPEN", &ERROR_FLASH_INTERFACE_OPEN},
    {"ERROR_FLASH_INTERFACE_CLOSE", &ERROR_FLASH_INTERFACE_CLOSE},
    {"ERROR_READ_FLASH", &ERROR_READ_FLASH},
    {"ERROR_ERASE_FLASH", &ERROR_ERASE_FLASH},
    {"ERROR_WRITE_FLASH", &ERROR_WRITE_FLASH},
};

}  // namespace

uint32_t ConvertStringToDword(char* string, uint8_t size) {
    uint32_t result = 0;
    for (char* p = string; *p; ++p) *p = RtToUpper(*p);
    size_t len = RtStrLen(string);
    for (size_t i = 0; i < 8 && i < len && i < 2u * size; ++i) {
        char c = string[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = (uint32_t)(c - '0');
        else if (c >= 'A' && c <= 'F') digit = (uint32_t)(c - 'A' + 10);
        else break;
        result = result * 16 + digit;
    }
    return result;
}

uint16_t LoadErrorCodeFromFile(const char* pErrFile) {
    // Opened for reading and writing: a read-only file is refused.
    RtFile* f = RtOpen(pErrFile, "r+b");
    if (!f) return 0;
    // Token buffers of 79, 4 and 4 characters; a longer token is cut to its
    // buffer and the rest of it passed over.
    char name[80] = "";
    char second[5] = "";
    char value[5] = "";
    while (!RtEof(f)) {
        // At the end of the file the buffers keep their last contents, so a
        // file that ends with a line end applies its last entry twice.
        if (RtReadToken(f, name, sizeof name)) {
            if (RtReadToken(f, second, sizeof second)) RtReadToken(f, value, sizeof value);
        }
        for (const CodeName& c : kSettable) {
            if (RtStrCmp(name, c.name) == 0) {
                *c.code = (uint8_t)ConvertStringToDword(value, 4);
                break;
            }
        }
        RtSkipLine(f, 79);
    }
    RtClose(f);
    return 1;
}
