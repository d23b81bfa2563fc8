// The board's BIOS flash service on QEMU's pc machine: the SMI handler behind
// the flash commands (20h-24h), the CMOS-defaults request (60h), the OEM
// notifications (D1h-D5h) and the exit command (F4h), all on port B2h; and the
// placing of the board's tables before boot.
//
// The flash part is one of QEMU's system flash devices, an Intel command-set
// CFI part with 4 KB sectors under 4 GB: a second device below the firmware,
// or the boot flash that holds the firmware itself. Reads go
// through its array mode; erases and writes through its erase and program
// commands, so the image file behind it holds what the program left.
//
// The service is as strict as the simulated board's: an erase names a whole
// block, a write lands only on erased bits, the checksums are checked and
// given, and the profile's planned faults hit the same commands.
#include "config.h"    // CONFIG_*
#include "output.h"    // dprintf
#include "string.h"    // memcpy
#include "types.h"     // u8
#include "util.h"      // acpi_pm_base
#include "malloc.h"    // rom_get_last
#include "hw/rtc.h"    // PORT_CMOS_INDEX
#include "x86.h"       // inb
#include "fw/paravirt.h" // RamSize
#include "fw/torlek.h"

struct tb_block { u32 start, size; };
struct tb_fault {
    int kind;          // 0 enable .. 5 other, -1 any
    u32 nth;           // 0: every matching command
    int has_address; u32 address;
    int has_block; u32 block_start, block_size;
    int effect;        // 0 status, 1 bad checksum, 2 corrupt, 3 power loss
    u8 status;
    int when;          // power loss: 0 after, 1 during
};
struct tb_piece { u32 phys; u32 len; u32 at; };

#include "fw/torlek_board.h"

#define XFER 1024
#define SECTOR 4096

enum { K_ENABLE, K_READ, K_ERASE, K_WRITE, K_DISABLE, K_OTHER };
enum { E_STATUS, E_BAD_CHECKSUM, E_CORRUPT, E_POWER_LOSS };
enum { W_AFTER, W_DURING };

// What the service keeps from command to command: in SMRAM, out of the
// running program's reach, and kept over a reset (QEMU keeps RAM).
struct tb_state {
    u32 magic;
    u32 resets;        // resets seen since the machine was switched on
    u32 enabled;
    u32 power_lost;
    u32 seq;
#if TB_HAVE_SERVICE
    u32 matches[TB_NFAULTS + 1];
#endif
};
#define TB_STATE ((struct tb_state *)(BUILD_SMM_ADDR + 0x600))
#define TB_MAGIC 0x4B4C5254

u16 TorlekPm1Control VARFSEG;
u32 TorlekRamTop VARFSEG;

// The start of each boot, at SeaBIOS's SMM set-up (in SMM, SMRAM open).
void
torlek_smm_start(void)
{
    struct tb_state *s = TB_STATE;
    u32 resets = s->magic == TB_MAGIC ? s->resets + 1 : 0;
    memset(s, 0, sizeof(*s));
    s->magic = TB_MAGIC;
    s->resets = resets;
}

// Before boot: the tables outside segment F000h, and a zeroed SMI data block.
void
torlek_post(void)
{
    TorlekPm1Control = acpi_pm_base + 4;
    TorlekRamTop = RamSize;
#if TB_HAVE_SERVICE
    u32 romlast = rom_get_last();
    int i;
    for (i = 0; i < TB_NPIECES; i++) {
        const struct tb_piece *p = &tb_pieces[i];
        if (p->phys < romlast) {
            dprintf(1, "torlek: table at %x collides with the option ROMs (to %x); not placed\n"
                    , p->phys, romlast);
            continue;
        }
        memcpy((void *)p->phys, &tb_piece_bytes[p->at], p->len);
    }
    memset((void *)TB_RECORD_PHYS, 0, 17);
    dprintf(1, "torlek: board ready\n");
#endif
}

/****************************************************************
 * The log (QEMU's debug console)
 ****************************************************************/

static void
cmos_dump(void)
{
    int r, k;
    for (r = 0; r < 0x80; r += 16) {
        u8 b[16];
        for (k = 0; k < 16; k++) {
            outb(r + k, PORT_CMOS_INDEX);
            b[k] = inb(PORT_CMOS_DATA);
        }
        dprintf(1, "torlek: cmos %02x: %02x %02x %02x %02x %02x %02x %02x %02x"
                " %02x %02x %02x %02x %02x %02x %02x %02x\n", r
                , b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]
                , b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    }
}

static void
power_off(void)
{
    // ACPI soft-off (PIIX4: SLP_TYP 0, SLP_EN); QEMU ends with status 0.
    outw(0x2000, GET_GLOBAL(TorlekPm1Control));
    for (;;)
        hlt();
}

/****************************************************************
 * The flash service
 ****************************************************************/

#if TB_HAVE_SERVICE

struct tb_record {
    u32 buf, addr, size, sum;
    u8 status;
} PACKED;

static inline volatile u8 *
flash_at(u32 addr)
{
    return (volatile u8 *)(TB_FLASH_PHYS + (addr - TB_FLASH_BASE));
}

static int
flash_holds(u32 addr, u32 n)
{
    u64 base = TB_FLASH_BASE;
    return addr >= base && (u64)addr + n <= base + TB_FLASH_SIZE;
}

static u32
xfer_checksum(const u8 *kb)
{
    const u32 *w = (const u32 *)kb;
    u32 sum = 0;
    int i;
    for (i = 0; i < XFER / 4; i++)
        sum += w[i];
    return ~sum;
}

// Waits for the part's status register to say ready; returns it.
static u8
cfi_wait(volatile u8 *p)
{
    u8 st;
    do {
        st = *p;
    } while (!(st & 0x80));
    return st;
}

static void
cfi_array(void)
{
    *flash_at(TB_FLASH_BASE) = 0x50;  // clear status
    *flash_at(TB_FLASH_BASE) = 0xFF;  // read array
}

// Erases [addr, addr + n): whole sectors. Returns 0 on success.
static int
cfi_erase(u32 addr, u32 n)
{
    int bad = 0;
    u32 a;
    for (a = addr; a < addr + n; a += SECTOR) {
        volatile u8 *p = flash_at(a);
        *p = 0x20;
        *p = 0xD0;
        if (cfi_wait(p) & 0x30)
            bad = 1;
    }
    cfi_array();
    return bad;
}

// Programs n bytes at addr through the part's write buffer, 256 bytes (one
// buffer load) at a time; a run of erased bytes is left alone. The caller has
// checked that only 1 bits go to 0.
#define CFI_BUFFER 256

static int
cfi_program(u32 addr, const u8 *data, u32 n)
{
    int bad = 0;
    u32 at;
    for (at = 0; at < n; at += CFI_BUFFER) {
        u32 len = n - at < CFI_BUFFER ? n - at : CFI_BUFFER, i;
        for (i = 0; i < len && data[at + i] == 0xFF; i++)
            ;
        if (i == len)
            continue;
        volatile u8 *p = flash_at(addr + at);
        *p = 0xE8;            // write to buffer
        cfi_wait(p);          // the buffer is free
        *p = len - 1;         // bytes to come, less one
        for (i = 0; i < len; i++)
            p[i] = data[at + i];
        *p = 0xD0;            // confirm
        if (cfi_wait(p) & 0x10)
            bad = 1;
    }
    cfi_array();
    return bad;
}

static int
block_at(u32 addr)
{
    int i;
    for (i = 0; i < TB_NBLOCKS; i++)
        if (tb_blocks[i].start == addr)
            return i;
    return -1;
}

struct effects {
    int status_set;
    u8 status;
    int bad_checksum, corrupt;
    int power;         // -1 none, else W_AFTER / W_DURING
};

static struct effects
match(int kind, u32 addr)
{
    struct effects fx = { 0, 0, 0, 0, -1 };
    int addressed = kind == K_READ || kind == K_ERASE || kind == K_WRITE;
    int i;
    for (i = 0; i < TB_NFAULTS; i++) {
        const struct tb_fault *f = &tb_faults[i];
        if (f->kind >= 0 && f->kind != kind)
            continue;
        if ((f->has_address || f->has_block) && !addressed)
            continue;
        if (f->has_address && f->address != addr)
            continue;
        if (f->has_block && !(addr >= f->block_start && addr - f->block_start < f->block_size))
            continue;
        u32 m = ++TB_STATE->matches[i];
        if (f->nth && m != f->nth)
            continue;
        switch (f->effect) {
        case E_STATUS:
            if (!fx.status_set) {
                fx.status_set = 1;
                fx.status = f->status;
            }
            break;
        case E_BAD_CHECKSUM: fx.bad_checksum = 1; break;
        case E_CORRUPT: fx.corrupt = 1; break;
        case E_POWER_LOSS:
            if (fx.power < 0 || f->when == W_DURING)
                fx.power = f->when;
            break;
        }
    }
    return fx;
}

static int
buffer_usable(u32 buf)
{
    return (u64)buf + XFER <= 0x100000;
}

static const char *note;

static u8
do_read(struct tb_record *rec, const struct effects *fx)
{
    if (rec->size != XFER) return 3;
    if (!flash_holds(rec->addr, XFER)) return 3;
    if (!buffer_usable(rec->buf)) return 6;
    u8 *buf = (u8 *)rec->buf;
    memcpy(buf, (void *)flash_at(rec->addr), XFER);
    if (fx->corrupt)
        buf[(rec->addr / XFER) % XFER] ^= 0x10;
    u32 sum = xfer_checksum(buf);
    if (fx->bad_checksum)
        sum = ~sum;
    rec->sum = sum;
    return 0;
}

static u8
do_erase(struct tb_record *rec, int partial)
{
    if (TB_WRITE_PROTECTED) return 7;
    int i = block_at(rec->addr);
    if (i < 0 || tb_blocks[i].size != rec->size) return 3;
    const struct tb_block *b = &tb_blocks[i];
    if (cfi_erase(b->start, partial ? b->size / 2 : b->size)) {
        note = " part-error";
        return 3;
    }
    if (!partial) note = " erased";
    return 0;
}

static u8
do_write(struct tb_record *rec, int partial)
{
    if (TB_WRITE_PROTECTED) return 7;
    if (rec->size != XFER) return 3;
    if (rec->addr % XFER || !flash_holds(rec->addr, XFER)) return 3;
    if (!buffer_usable(rec->buf)) return 6;
    const u8 *buf = (const u8 *)rec->buf;
    if (xfer_checksum(buf) != rec->sum) return 4;
    volatile u8 *f = flash_at(rec->addr);
    int i;
    for (i = 0; i < XFER; i++)
        if ((f[i] & buf[i]) != buf[i])
            return 5;
    if (cfi_program(rec->addr, buf, partial ? XFER / 2 : XFER)) {
        note = " part-error";
        return 5;
    }
    if (!partial) note = " written";
    return 0;
}

static u8
execute(int kind, u8 cmd, struct tb_record *rec, const struct effects *fx, int partial)
{
    struct tb_state *s = TB_STATE;
    switch (kind) {
    case K_ENABLE:
        if (TB_ENABLE_STATUS == 1)
            return 1;
        s->enabled = 1;
        return TB_ENABLE_STATUS;
    case K_DISABLE:
        if (!s->enabled)
            return 2;
        s->enabled = 0;
        return 0;
    case K_OTHER:
        return 0x80;
    }
    if (!s->enabled)
        return 2;
    switch (kind) {
    case K_READ: return partial ? 0 : do_read(rec, fx);
    case K_ERASE: return do_erase(rec, partial);
    default: return do_write(rec, partial);
    }
}

static void
lose_power(u32 seq, const char *when)
{
    TB_STATE->power_lost = 1;
    TB_STATE->enabled = 0;
    dprintf(1, "torlek: power-loss %s seq=%d\n", when, seq);
    power_off();
}

static void
flash_command(u8 cmd)
{
    struct tb_state *s = TB_STATE;
    if (s->power_lost)
        return;
    struct tb_record *rec = (struct tb_record *)TB_RECORD_PHYS;
    int kind = cmd - 0x20;
    u32 seq = ++s->seq;
    note = "";
    struct effects fx = match(kind, rec->addr);
    if (fx.power == W_DURING) {
        if (!fx.status_set)
            execute(kind, cmd, rec, &fx, 1);
        lose_power(seq, "during");
        return;
    }
    u8 st;
    if (fx.status_set) {
        st = fx.status;
        note = " planned";
    } else {
        st = execute(kind, cmd, rec, &fx, 0);
    }
    rec->status = st;
    dprintf(1, "torlek: smi seq=%d cmd=%02x addr=%08x size=%08x status=%02x%s\n"
            , seq, cmd, rec->addr, rec->size, st, note);
    if (fx.power == W_AFTER)
        lose_power(seq, "after");
}

#endif // TB_HAVE_SERVICE

/****************************************************************
 * The chipset's SMIs on port B2h
 ****************************************************************/

static void
cmos_defaults(u32 addr)
{
    if (!TB_CMOS_DEFAULTS_SMI) {
        dprintf(1, "torlek: cmos-defaults ebx=%08x ignored\n", addr);
        return;
    }
    u32 top = GET_GLOBAL(TorlekRamTop);
    if ((u64)addr + 236 > top) {
        dprintf(1, "torlek: cmos-defaults ebx=%08x refused outside memory\n", addr);
        return;
    }
    const u8 *r = (const u8 *)addr;
    if (*(u16 *)r != 9 || *(u16 *)(r + 2) != 0xD4 || *(u32 *)(r + 4) != addr + 8) {
        dprintf(1, "torlek: cmos-defaults ebx=%08x refused header\n", addr);
        return;
    }
    // This machine's CMOS RAM has 128 bytes: registers 10h-7Fh.
    int reg;
    for (reg = 0x10; reg < 0x80; reg++) {
        outb(reg, PORT_CMOS_INDEX);
        outb(r[24 + reg - 0x10], PORT_CMOS_DATA);
    }
    dprintf(1, "torlek: cmos-defaults ebx=%08x loaded\n", addr);
}

void
torlek_smi(u8 cmd, u32 *eax, u32 ebx)
{
    // QEMU's processor ignores the A20 gate in SMM: the flash and every
    // buffer are reached as they are, whatever the program did to the gate.
    if (cmd >= 0x20 && cmd <= 0x24) {
#if TB_HAVE_SERVICE
        flash_command(cmd);
#endif
    } else if (cmd == 0x60) {
        cmos_defaults(ebx);
    } else if (cmd >= 0xD1 && cmd <= 0xD5) {
        if (cmd == 0xD3) {
            u8 al = TB_D3_ANSWER;
            if (TB_D3_ONE_UNTIL_RESET)
                al = TB_STATE->resets == 0 ? 1 : 0xD3;
            *eax = (*eax & ~0xFFu) | al;
            dprintf(1, "torlek: oem %02x answer=%02x\n", cmd, al);
        } else {
            dprintf(1, "torlek: oem %02x\n", cmd);
        }
    } else if (cmd == 0xF4) {
        dprintf(1, "torlek: exit status=%02x\n", ebx & 0xFF);
        cmos_dump();
        outb(ebx & 0xFF, 0xF4);  // QEMU's isa-debug-exit ends the machine here
    }
}
