// Buffered files on DOS handles.
//
// A stream keeps a small read buffer for byte and token reading; bulk transfers
// go straight between the file and conventional memory. The stream's logical
// position is `pos`; the DOS file pointer is wherever the last DOS call left it.
#include "rt/rt.h"

struct RtFile {
    uint16_t handle;
    uint8_t used;
    uint8_t writable;
    uint8_t err;
    uint32_t pos;       // logical position of the stream
    uint32_t buf_base;  // file offset of buf[0]
    uint16_t buf_len;   // valid bytes in buf
    uint8_t buf[256];
};

namespace {

// The most the program holds open at once: the ROM file, and the run log with
// the old log it reads when it cannot open the log for update (the error-code
// file, the save file, the capture's files and the journal each alone, or
// beside the ROM file).
RtFile g_files[3];

int DosSeek(uint16_t handle, uint32_t offset, uint8_t whence, uint32_t* result) {
    MachRegs r = {};
    r.eax = 0x4200u | whence;
    r.ebx = handle;
    r.ecx = offset >> 16;
    r.edx = offset & 0xFFFF;
    MachInt(0x21, &r);
    if (r.flags & MACH_CARRY) return -1;
    if (result) *result = ((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF);
    return 0;
}

// One DOS read or write of at most 0xFFF0 bytes at the far pointer.
int32_t DosTransfer(uint16_t handle, uint8_t ah, farptr_t p, uint16_t n) {
    MachRegs r = {};
    r.eax = (uint32_t)ah << 8;
    r.ebx = handle;
    r.ecx = n;
    r.ds = FP_SEG(p);
    r.edx = FP_OFF(p);
    MachInt(0x21, &r);
    if (r.flags & MACH_CARRY) return -1;
    return (int32_t)(r.eax & 0xFFFF);
}

// Bulk transfer at the logical position; advances it.
uint32_t Transfer(RtFile* f, uint8_t ah, farptr_t p, uint32_t n) {
    if (DosSeek(f->handle, f->pos, 0, nullptr) != 0) {
        f->err = 1;
        return 0;
    }
    uint32_t done = 0;
    while (done < n) {
        uint32_t want = n - done > 0xFFF0u ? 0xFFF0u : n - done;
        int32_t got = DosTransfer(f->handle, ah, FarAdd(p, done), (uint16_t)want);
        if (got < 0) {
            f->err = 1;
            break;
        }
        done += (uint32_t)got;
        if ((uint32_t)got < want) break;
    }
    f->pos += done;
    if (ah == 0x40) f->buf_len = 0;  // the read buffer may hold old bytes
    return done;
}

// Refills the read buffer at the logical position; 0 at the end of the file.
int Refill(RtFile* f) {
    if (DosSeek(f->handle, f->pos, 0, nullptr) != 0) return 0;
    MachRegs r = {};
    r.eax = 0x3F00;
    r.ebx = f->handle;
    r.ecx = sizeof f->buf;
    MachIntBuf(0x21, &r, f->buf, sizeof f->buf, MACH_AT_DS_DX, MACH_FROM_CALLEE);
    if (r.flags & MACH_CARRY) {
        f->err = 1;
        return 0;
    }
    f->buf_base = f->pos;
    f->buf_len = (uint16_t)r.eax;
    return f->buf_len != 0;
}

}  // namespace

RtFile* RtOpen(const char* name, const char* mode) {
    RtFile* f = nullptr;
    for (RtFile& c : g_files)
        if (!c.used) {
            f = &c;
            break;
        }
    if (!f) return nullptr;
    bool create = mode[0] == 'w';
    bool update = mode[1] == '+' || (mode[1] && mode[2] == '+');
    char path[128];
    size_t len = RtStrLen(name);
    if (len >= sizeof path) return nullptr;
    RtStrCopy(path, name, sizeof path);
    MachRegs r = {};
    if (create) {
        r.eax = 0x3C00;
        r.ecx = 0;  // normal attributes
    } else {
        r.eax = 0x3D00u | (update ? 2u : 0u);
    }
    MachIntBuf(0x21, &r, path, (uint16_t)(len + 1), MACH_AT_DS_DX, MACH_TO_CALLEE);
    if (r.flags & MACH_CARRY) return nullptr;
    *f = RtFile{};
    f->handle = (uint16_t)r.eax;
    f->used = 1;
    f->writable = create || update;
    return f;
}

int RtClose(RtFile* f) {
    if (!f || !f->used) return -1;
    MachRegs r = {};
    r.eax = 0x3E00;
    r.ebx = f->handle;
    MachInt(0x21, &r);
    f->used = 0;
    return (r.flags & MACH_CARRY) ? -1 : 0;
}

int RtTruncate(RtFile* f) {
    if (!f->writable || DosSeek(f->handle, f->pos, 0, nullptr) != 0 ||
        DosTransfer(f->handle, 0x40, FAR_NULL, 0) != 0) {
        f->err = 1;
        return -1;
    }
    f->buf_len = 0;
    return 0;
}

int RtFailed(RtFile* f) { return f->err; }

namespace {

// A find call (AH 4Eh with the pattern, 4Fh without) and the name it found,
// from the DTA.
int Find(uint8_t ah, const char* pattern, char* name) {
    MachRegs r = {};
    r.eax = (uint32_t)ah << 8;
    if (pattern) MachIntBuf(0x21, &r, (void*)pattern, (uint16_t)(RtStrLen(pattern) + 1), MACH_AT_DS_DX, MACH_TO_CALLEE);
    else MachInt(0x21, &r);
    if (r.flags & MACH_CARRY) return -1;
    r.eax = 0x2F00;
    MachInt(0x21, &r);
    FarGet(name, FarAdd(MK_FP((uint16_t)r.es, (uint16_t)r.ebx), 0x1E), 13);
    name[12] = '\0';
    return 0;
}

}  // namespace

int RtFindFirst(const char* pattern, char* name) { return Find(0x4E, pattern, name); }
int RtFindNext(char* name) { return Find(0x4F, nullptr, name); }

int RtRemove(const char* name) {
    char path[128];
    size_t len = RtStrLen(name);
    if (len >= sizeof path) return -1;
    RtStrCopy(path, name, sizeof path);
    MachRegs r = {};
    r.eax = 0x4100;
    MachIntBuf(0x21, &r, path, (uint16_t)(len + 1), MACH_AT_DS_DX, MACH_TO_CALLEE);
    return (r.flags & MACH_CARRY) ? -1 : 0;
}

int RtSeek(RtFile* f, int32_t offset, int whence) {
    uint32_t base = 0;
    if (whence == RT_SEEK_CUR) {
        base = f->pos;
    } else if (whence == RT_SEEK_END) {
        if (DosSeek(f->handle, 0, 2, &base) != 0) return -1;
    }
    int64_t target = (int64_t)base + offset;
    if (target < 0 || target > 0xFFFFFFFFll) return -1;
    f->pos = (uint32_t)target;
    return 0;
}

uint32_t RtTell(RtFile* f) { return f->pos; }

uint32_t RtReadFar(RtFile* f, farptr_t dst, uint32_t n) { return Transfer(f, 0x3F, dst, n); }

uint32_t RtWriteFar(RtFile* f, farptr_t src, uint32_t n) {
    if (!f->writable) return 0;
    return Transfer(f, 0x40, src, n);
}

uint32_t RtReadItems(RtFile* f, farptr_t dst, uint32_t item, uint32_t count) {
    if (!item || !count) return 0;
    // A partial last item is not counted; the stream stays where the bytes ended.
    return RtReadFar(f, dst, item * count) / item;
}

uint32_t RtWriteItems(RtFile* f, farptr_t src, uint32_t item, uint32_t count) {
    if (!item || !count) return 0;
    return RtWriteFar(f, src, item * count) / item;
}

int RtGetC(RtFile* f) {
    if (f->buf_len == 0 || f->pos < f->buf_base || f->pos >= f->buf_base + f->buf_len) {
        if (!Refill(f)) return -1;
    }
    return f->buf[f->pos++ - f->buf_base];
}

