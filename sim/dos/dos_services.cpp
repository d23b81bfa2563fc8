/*
 * Answers the program's DOS interrupts by reading its registers and memory, handing the work to
 * the file layer, the memory arena or the console, and writing the results back into the
 * registers. Configure takes the profile's settings and Install builds the arena from them and
 * registers the handlers, so they run in that order, before the program does. Int21 wraps a call
 * in the break check and the Retry loop, while Int21Once makes a single pass through the function
 * table. File operations such as open, read and write pass their result through Checked, which
 * brings in INT 24h when the disk failed. Finish reports what the run left behind.
 */
#include "sim/dos/dos_services.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/layout.h"

namespace torlek::sim {

namespace {

// Longest file name DOS takes (a full path of 64 plus drive and name).
constexpr size_t kMaxPath = 127;

}  // namespace

// The key queue is filled from config_, not from the parameter, which has been moved from by then.
// This works because config_ is declared before files_ and keys_ and so is initialised first.
DosServices::DosServices(DosConfig config)
    : config_(std::move(config)), files_(config_.dir), keys_(config_.keys.begin(), config_.keys.end()) {}

void DosServices::Configure(const BoardProfile& profile, const nlohmann::json*) {
    major_ = profile.dos_major;
    minor_ = profile.dos_minor;
    in_hma_ = profile.dos_in_hma;
    break_on_ = profile.dos_break;
    // Kept for Install, which gives it to the arena as its upper end. A change after Install has
    // no effect on the arena already built.
    top_ = profile.conventional_top_segment();
    files_.Plan(profile.disk_write_protected, profile.dos_file_faults, profile.dos_trace);
    files_.PlanSpace(profile.disk_free_bytes, profile.disk_reported_free_bytes);
}

void DosServices::Install(Board& board) {
    // The other methods use this pointer without testing it, so nothing that reaches the board may
    // be called before Install. The handlers below capture this, so the object must also stay at
    // its address while the board can call them.
    board_ = &board;
    arena_ = std::make_unique<DosArena>(board.mem(), layout::kArenaStart, top_);
    arena_->Init();
    board.SetInterruptService(0x20, [this](CpuRegs& r) { Int20(r); });
    board.SetInterruptService(0x21, [this](CpuRegs& r) { Int21(r); });
    // The multiplex interrupt with no resident program answering: every query
    // (the XMS driver's 4300h among them) finds AL unchanged, "not installed".
    board.SetInterruptService(0x2F, [](CpuRegs&) {});
    // DOS's own Ctrl-Break handler marks the break for its next check; its
    // Ctrl-C handler ends the program; COMMAND.COM's critical-error handler.
    board.SetInterruptService(0x1B, [this](CpuRegs&) { break_mark_ = true; });
    board.SetInterruptService(0x23, [this](CpuRegs&) {
        board_->EndByDos(EndKind::kBreak, std::string(break_key_) + ": DOS ended the program through INT 23h");
    });
    board.SetInterruptService(0x24, [this](CpuRegs& r) { DefaultCriticalHandler(r); });
    board.SetKeySink([this](uint8_t key) { keys_.push_back(key); });
}

// The order of the tests carries the rules. A write (40h) to a console handle is checked even with
// BREAK off, the same write to a disk file only with BREAK on, and 06h and 07h are let out before
// the range test up to 0Ch would catch them.
bool DosServices::ChecksBreak(const CpuRegs& r) const {
    uint8_t ah = r.ah();
    if (ah == 0x06 || ah == 0x07) return false;  // direct console I/O never looks
    if (ah <= 0x0C) return true;
    if ((ah == 0x3F || ah == 0x40) && files_.KindOf(r.bx()) == DosFiles::Kind::kConsole) return true;
    if (!break_on_) return false;
    switch (ah) {
        case 0x33: case 0x50: case 0x51: case 0x59: case 0x62: return false;  // served before the check
        default: return true;
    }
}

// Takes the break out of its place as well as reporting it; otherwise Int21 would find the same
// one again after the handler returned. A Ctrl-C counts only at the head of the queue: with the
// keys "a", 03h, the first 01h call still reads "a" and the next one breaks.
bool DosServices::TakeBreak() {
    if (break_mark_) {
        break_mark_ = false;
        break_key_ = "Ctrl-Break";
        return true;
    }
    if (!keys_.empty() && keys_.front() == 0x03) {
        keys_.pop_front();
        break_key_ = "Ctrl-C";
        return true;
    }
    return false;
}

namespace {

const char* DiskErrorText(uint8_t code) {
    switch (code) {
        case 0x00: return "Write protect error";
        case 0x02: return "Not ready error";
        case 0x08: return "Sector not found error";
        default: return "General failure";
    }
}

}  // namespace

// Stands in for the prompt without waiting: it prints the question and answers at once, taking no
// key. It reads the registers DiskError sets up: the error code in the low byte of DI, bit 0 of AH
// for a write, and the drive in AL, where 2 gives "C".
void DosServices::DefaultCriticalHandler(CpuRegs& r) {
    char text[96];
    std::snprintf(text, sizeof text, "\r\n%s %s drive %c\r\nAbort, Retry, Fail?\r\n", DiskErrorText(r.di() & 0xFF),
                  (r.ah() & 1) ? "writing" : "reading", 'A' + r.al());
    Console((const uint8_t*)text, std::strlen(text));
    r.set_al(2);  // Abort
}

uint16_t DosServices::DiskError(const CpuRegs& caller) {
    const DosFiles::DiskFault& f = files_.disk_fault();
    // The handler works on a copy, so whatever it does to the registers stays away from the
    // caller's. Its answer in AL is the one thing read back.
    CpuRegs c = caller;
    // Bits 3 and 4 are the Fail and Retry permissions. A fault with AH=01h, a write, reaches the
    // handler as 19h.
    c.set_ah((uint8_t)(f.ah | 0x18));  // Retry and Fail allowed, Ignore not
    c.set_al(2);                       // drive C:
    c.edi = (caller.edi & 0xFFFF0000u) | f.code;
    c.ebp = (caller.ebp & 0xFFFF0000u) | layout::kStubSegment;
    c.esi = caller.esi & 0xFFFF0000u;
    // Copied before the handler runs, because the handler may make INT 21h calls of its own, which
    // go through the same file layer, and the abort message below must still describe this fault.
    uint8_t code = f.code;
    bool writing = f.ah & 1;
    try {
        board_->CallVector(0x24, c);
    } catch (const RunEnded&) {
        throw;
    } catch (...) {
        // The handler is the program's code, run before DOS serves the call
        // again: the call is numbered then.
        files_.ForgetCall();
        throw;
    }
    switch (c.al()) {
        // Set after the handler has returned, since an INT 21h call made inside it clears the flag
        // on its own way through Int21. The error returned here is not what the program sees:
        // Int21 puts the entry registers back and runs the call again.
        case 1: retry_ = true; return dos_error::kAccessDenied;
        case 2: {
            char why[112];
            std::snprintf(why, sizeof why, "Abort at a critical error (INT 24h): %s %s drive C", DiskErrorText(code),
                          writing ? "writing" : "reading");
            board_->EndByDos(EndKind::kCriticalAbort, why);
        }
        default: return dos_error::kAccessDenied;  // Fail, and Ignore where it is not allowed
    }
}

// Zero and ordinary DOS errors come back unchanged, so callers can wrap a file layer call in this
// and test the result as before. It must get the caller's registers before Fail changes them,
// because DiskError builds the handler's registers from them.
uint16_t DosServices::Checked(uint16_t err, const CpuRegs& caller) {
    if (err == DosFiles::kPowerLoss) board_->PowerLoss(files_.power_loss_reason());
    return err == DosFiles::kDiskError ? DiskError(caller) : err;
}

PhysMem& DosServices::mem() { return board_->mem(); }

void DosServices::set_current_psp(uint16_t psp, uint16_t program_block) {
    psp_ = psp;
    program_block_ = program_block;
    dta_seg_ = psp;  // a process starts with its DTA in its PSP, at 80h
    dta_off_ = 0x80;
    // The program may already own blocks when it becomes current, so they count toward the peak
    // from the start.
    UpdatePeak();
}

void DosServices::UpdatePeak() {
    // A PSP of 0 means no program has been set yet, so there is no owner to measure.
    if (!psp_) return;
    uint32_t held = arena_->HeldBy(psp_);
    if (held > peak_) peak_ = held;
}

void DosServices::Finish(Board&, Report& report) {
    report.console_bytes = console_bytes_;
    report.peak_conventional_paras = peak_;
    report.final_state["keys_left"] = keys_.size();
    // A program must put back what it hooked: INT 1Bh above all, which DOS
    // does not restore when the program ends.
    nlohmann::json hooked = nlohmann::json::array();
    // A vector is four bytes, offset first, so INT 24h is read at kIvt + 90h. The comparison uses
    // linear addresses, so a program that restores the vector with another segment and offset for
    // the same place is not reported.
    for (uint8_t v : {0x1B, 0x23, 0x24}) {
        uint32_t fp = board_->mem().Read32(layout::kIvt + v * 4u);
        if (PhysMem::Linear((uint16_t)(fp >> 16), (uint16_t)fp) != board_->VectorStub(v)) {
            char name[8];
            std::snprintf(name, sizeof name, "%02Xh", v);
            hooked.push_back(name);
        }
    }
    report.final_state["hooked_vectors"] = hooked;
    if (files_.calls().tracing()) report.sections["dos"] = files_.calls().Trace();
}

void DosServices::Console(const uint8_t* p, size_t n) {
    // Counted whether or not a receiver is set, so the report's total does not depend on the
    // configuration.
    console_bytes_ += n;
    if (config_.console && n) config_.console(p, n);
}

uint8_t DosServices::TakeKey() {
    // The empty queue has to be caught before front(), which is undefined on an empty deque.
    // Complain ends the run here.
    if (keys_.empty()) board_->Complain("program waits for a key, none left");
    uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
}

void DosServices::Int20(CpuRegs&) { board_->Exit(0); }

// Sets the error in the registers itself, so a caller that gets false has nothing to do but
// return.
bool DosServices::FileName(CpuRegs& r, std::string* name) {
    if (!board_->mem().ReadAsciiz(r.ds, r.dx(), kMaxPath, name)) {
        r.Fail(dos_error::kPathNotFound);
        return false;
    }
    return true;
}

// The line outlives the call in line_, so a short read takes part of it and later reads take the
// rest. With "dir" and Enter typed, a read with CX=3 returns "dir", the next one returns CR LF
// without taking a key, and the one after that waits for a new line.
void DosServices::ConsoleRead(CpuRegs& r) {
    // A line from the keyboard, echoed, handed out as "text CR LF".
    if (line_.empty()) {
        for (;;) {
            uint8_t k = TakeKey();
            if (k == '\r') break;
            if (k == '\b') {
                // Backspace shortens the line but is not echoed, and on an empty line it does
                // nothing.
                if (!line_.empty()) line_.pop_back();
                continue;
            }
            // Keys past 126 characters are dropped without an echo while Enter still ends the
            // line, so with CR LF a line is 128 bytes at most.
            if (line_.size() < 126) {
                line_.push_back((char)k);
                Console(&k, 1);
            }
        }
        line_ += "\r\n";
        Console((const uint8_t*)"\r\n", 2);
    }
    uint16_t n = r.cx() < line_.size() ? r.cx() : (uint16_t)line_.size();
    board_->mem().WriteSeg(r.ds, r.dx(), line_.data(), n);
    line_.erase(0, n);
    r.set_ax(n);
    r.Ok();
}

void DosServices::FileRead(CpuRegs& r) {
    uint16_t h = r.bx();
    if (files_.KindOf(h) == DosFiles::Kind::kConsole) {
        ConsoleRead(r);
        return;
    }
    // CX is at most FFFFh, so a full request fits the 64 KB buffer. The program's memory is
    // written only after the read has succeeded.
    uint8_t* buf = io_buffer_.get();
    uint16_t got = 0;
    if (uint16_t err = files_.Read(h, buf, r.cx(), &got)) {
        r.Fail(Checked(err, r));
        return;
    }
    board_->mem().WriteSeg(r.ds, r.dx(), buf, got);
    r.set_ax(got);
    r.Ok();
}

void DosServices::FileWrite(CpuRegs& r) {
    uint16_t h = r.bx();
    if (files_.KindOf(h) == DosFiles::Kind::kFree) return r.Fail(dos_error::kInvalidHandle);
    uint8_t* buf = io_buffer_.get();
    // The bytes are fetched from the program on each pass. A Retry comes through here again, so it
    // does not matter if the INT 24h handler's own file calls have overwritten the shared buffer.
    board_->mem().ReadSeg(r.ds, r.dx(), buf, r.cx());
    if (files_.KindOf(h) == DosFiles::Kind::kConsole) {
        Console(buf, r.cx());
        r.set_ax(r.cx());
        r.Ok();
        return;
    }
    uint16_t done = 0;
    if (uint16_t err = files_.Write(h, buf, r.cx(), &done)) {
        r.Fail(Checked(err, r));
        return;
    }
    r.set_ax(done);
    r.Ok();
}

// The search state travels through the program's DTA: 4Eh writes it there, and 4Fh reads it back,
// advances it and stores it again. A program can therefore run two searches side by side by
// switching DTAs. On an error the DTA keeps its old contents.
void DosServices::Find(CpuRegs& r) {
    uint8_t dta[DosSearches::kDtaSize];
    uint16_t err;
    if (r.ah() == 0x4E) {
        std::string pattern;
        if (!FileName(r, &pattern)) return;
        err = files_.FindFirst(pattern, r.cx(), dta);
    } else {
        board_->mem().ReadSeg(dta_seg_, dta_off_, dta, sizeof dta);
        err = files_.FindNext(dta);
    }
    if (err) return r.Fail(err);
    board_->mem().WriteSeg(dta_seg_, dta_off_, dta, sizeof dta);
    r.set_ax(0);
    r.Ok();
}

void DosServices::Rename(CpuRegs& r) {
    std::string from, to;
    if (!FileName(r, &from)) return;
    if (!board_->mem().ReadAsciiz(r.es, r.di(), kMaxPath, &to)) return r.Fail(dos_error::kPathNotFound);
    if (uint16_t err = Checked(files_.Rename(from, to), r)) return r.Fail(err);
    r.Ok();
}

// Serves 48h (BX paragraphs for the current PSP), 49h (free the block at ES) and 4Ah (resize it to
// BX). The peak is brought up to date after failures too, which is harmless as it can only rise.
void DosServices::Memory(CpuRegs& r) {
    DosArena::Result res;
    switch (r.ah()) {
        case 0x48: res = arena_->Allocate(r.bx(), psp_); break;
        case 0x49:
            if (arena_->IsBlock(r.es)) {
                // A block with owner 0 is already free. The chain is walked before Free changes
                // the arena, and the finding only adds a note: Free still decides what the call
                // returns.
                std::vector<DosArena::Block> chain;
                arena_->Walk(&chain);
                for (const auto& b : chain)
                    if (b.seg() == r.es && b.owner == 0) {
                        char note[80];
                        std::snprintf(note, sizeof note, "INT 21h 49h: block %04Xh freed while already free", r.es);
                        board_->report().Note(note);
                    }
            }
            res.error = arena_->Free(r.es);
            break;
        default: res = arena_->Resize(r.es, r.bx()); break;
    }
    UpdatePeak();
    if (res.error) {
        // BX carries the largest available size only for this error, so a program can ask for
        // FFFFh paragraphs, fail, and repeat the call with the BX it got. Other errors leave BX
        // alone.
        if (res.error == dos_error::kNotEnoughMemory) r.set_bx(res.largest);
        r.Fail(res.error);
        return;
    }
    if (r.ah() == 0x48) r.set_ax(res.seg);
    r.Ok();
}

void DosServices::Unsupported(CpuRegs& r) {
    char note[64];
    std::snprintf(note, sizeof note, "INT 21h AX=%04Xh: not supported by this DOS", r.ax());
    board_->report().Note(note);
    r.Fail(dos_error::kInvalidFunction);
}

void DosServices::Int21(CpuRegs& r) {
    PhysMem& mem = board_->mem();
    // Tested ahead of the break check, so a call made with the gate off neither takes a key nor
    // runs a handler.
    if (in_hma_ && !mem.a20()) {
        char why[96];
        std::snprintf(why, sizeof why, "INT 21h AH=%02Xh with the A20 gate off: DOS runs in the HMA", r.ah());
        board_->Fault(why);
    }
    for (;;) {
        // TakeBreak must stay second: it removes the break it finds, and a call that does not look
        // for one has to leave it for a later call. After the handler returns, both tests run
        // again, as it may have changed AH.
        if (ChecksBreak(r) && TakeBreak()) {
            Console((const uint8_t*)"^C\r\n", 4);
            // The handler returns with IRET: the call starts again with the
            // registers it left.
            board_->CallVector(0x23, r);
            continue;
        }
        // A failed pass leaves an error code in AX, where the function number was. Retry therefore
        // needs the whole register set from before the pass, or it would run some other function.
        CpuRegs entry = r;
        retry_ = false;
        Int21Once(r);
        if (!retry_) return;
        r = entry;
    }
}

void DosServices::Int21Once(CpuRegs& r) {
    PhysMem& mem = board_->mem();
    files_.BeginCall();
    std::string name;
    switch (r.ah()) {
        case 0x01: {  // key with echo
            uint8_t k = TakeKey();
            Console(&k, 1);
            r.set_al(k);
            return;
        }
        case 0x02: {  // character out
            uint8_t c = r.dl();
            Console(&c, 1);
            r.set_al(c);
            return;
        }
        // DL=FFh asks for a key without waiting: with none queued, AL is 0 and the zero flag is
        // set. TakeKey is called only when there is a key, so a program that polls does not end
        // its run. Other values of DL are printed.
        case 0x06:  // direct console I/O
            if (r.dl() == 0xFF) {
                bool have = !keys_.empty();
                r.set_al(have ? TakeKey() : 0);
                r.set_zero(!have);
            } else {
                uint8_t c = r.dl();
                Console(&c, 1);
                r.set_al(c);
            }
            return;
        case 0x07:
        // Both read without echo; they differ in ChecksBreak, which lets 07h pass and looks for a
        // break at 08h.
        case 0x08: r.set_al(TakeKey()); return;
        case 0x09: {  // "$"-terminated string
            std::vector<uint8_t> s;
            // The offset wraps inside the segment, so with DX=FFFFh the second byte comes from
            // offset 0. The bound stops a string without "$" after one full turn of 64 KB.
            for (uint32_t i = 0; i < 0x10000; ++i) {
                uint8_t c = mem.Read8(PhysMem::Linear(r.ds, (uint16_t)(r.dx() + i)));
                if (c == '$') break;
                s.push_back(c);
            }
            Console(s.data(), s.size());
            r.set_al('$');
            return;
        }
        case 0x0B: r.set_al(keys_.empty() ? 0x00 : 0xFF); return;
        case 0x0C: {
            // The keys given to the runner are typed when the program asks for
            // them, so there is no type-ahead to throw away: run the function in AL.
            uint8_t fn = r.al();
            if (fn == 0x01 || fn == 0x06 || fn == 0x07 || fn == 0x08) {
                r.set_ah(fn);
                Int21Once(r);
                // The nested pass dispatches on AH, so AH is borrowed for it and set back here.
                // With another value in AL, nothing is run.
                r.set_ah(0x0C);
            }
            return;
        }
        case 0x1A:  // set the DTA
            dta_seg_ = r.ds;
            dta_off_ = r.dx();
            return;
        case 0x2F:
            r.es = dta_seg_;
            r.set_bx(dta_off_);
            return;
        case 0x25:
            mem.Write16(layout::kIvt + r.al() * 4u, r.dx());
            mem.Write16(layout::kIvt + r.al() * 4u + 2, r.ds);
            return;
        // The simulated PC's clock stands still: every run is on 2026-01-01 at
        // 12:00:00 (a Thursday), so that its log is the same every time.
        case 0x2A: r.set_cx(2026); r.set_dx(0x0101); r.set_al(4); return;
        // CH=0Ch is the hour; minutes, seconds and hundredths are 0. A program that loops until
        // this time changes will not get out of the loop.
        case 0x2C: r.set_cx(0x0C00); r.set_dx(0); return;
        case 0x30:
            r.set_al(major_);
            r.set_ah(minor_);
            r.set_bx(0xFF00);  // OEM: Microsoft
            r.set_cx(0);
            return;
        case 0x33:
            switch (r.al()) {
                case 0x00: r.set_dl(break_on_ ? 1 : 0); return;  // Ctrl-Break checking
                case 0x01: break_on_ = r.dl() != 0; return;
                case 0x05: r.set_dl(3); return;  // booted from C:
                case 0x06:
                    if (major_ < 5) {
                        r.set_al(0xFF);
                        return;
                    }
                    r.set_bl(major_);
                    r.set_bh(minor_);
                    r.set_dl(0);  // revision
                    r.set_dh(in_hma_ ? 0x10 : 0);  // bit 4: DOS in the HMA (never in ROM)
                    return;
                default: r.set_al(0xFF); return;
            }
        case 0x35: {
            uint32_t v = mem.Read32(layout::kIvt + r.al() * 4u);
            r.set_bx((uint16_t)v);
            r.es = (uint16_t)(v >> 16);
            return;
        }
        case 0x36: {  // free disk space of drive DL (0: the current one, C:, the only drive)
            // This function reports a bad drive through AX=FFFFh and not through the carry flag.
            if (r.dl() != 0 && r.dl() != 3) return r.set_ax(0xFFFF);
            DosDisk::Answer a = files_.disk().Space();
            r.set_ax(a.sectors_per_cluster);
            r.set_bx(a.free_clusters);
            r.set_cx(a.bytes_per_sector);
            r.set_dx(a.total_clusters);
            return;
        }
        case 0x3C: {
            uint16_t h;
            if (!FileName(r, &name)) return;
            if (uint16_t err = Checked(files_.Create(name, r.cx(), &h), r)) return r.Fail(err);
            r.set_ax(h);
            return r.Ok();
        }
        case 0x3D: {
            uint16_t h;
            if (!FileName(r, &name)) return;
            if (uint16_t err = Checked(files_.Open(name, r.al(), &h), r)) return r.Fail(err);
            r.set_ax(h);
            return r.Ok();
        }
        case 0x3E:
            if (uint16_t err = Checked(files_.Close(r.bx()), r)) return r.Fail(err);
            return r.Ok();
        case 0x3F: return FileRead(r);
        case 0x40: return FileWrite(r);
        case 0x41:
            if (!FileName(r, &name)) return;
            if (uint16_t err = Checked(files_.Delete(name), r)) return r.Fail(err);
            return r.Ok();
        case 0x42: {
            uint32_t pos;
            // CX is the high half: CX=0001h with DX=0010h seeks by 10010h. The new position goes
            // back with its high half in DX and its low half in AX.
            uint32_t offset = (uint32_t)r.cx() << 16 | r.dx();
            if (uint16_t err = Checked(files_.Seek(r.bx(), r.al(), offset, &pos), r)) return r.Fail(err);
            r.set_ax((uint16_t)pos);
            r.set_dx((uint16_t)(pos >> 16));
            return r.Ok();
        }
        case 0x43: {
            // The subfunction is tested before the name is read, so a bad AL gives "invalid
            // function" even when DS:DX points at no usable name.
            if (r.al() > 1) return r.Fail(dos_error::kInvalidFunction);
            if (!FileName(r, &name)) return;
            if (r.al() == 1) {
                if (uint16_t err = Checked(files_.SetAttributes(name, r.cx()), r)) return r.Fail(err);
                return r.Ok();
            }
            uint16_t attr;
            if (uint16_t err = Checked(files_.GetAttributes(name, &attr), r)) return r.Fail(err);
            r.set_cx(attr);
            return r.Ok();
        }
        case 0x48:
        case 0x49:
        case 0x4A: return Memory(r);
        case 0x4C: board_->Exit(r.al());
        case 0x4E:
        case 0x4F: return Find(r);
        case 0x56: return Rename(r);
        case 0x68:
            if (uint16_t err = Checked(files_.Commit(r.bx()), r)) return r.Fail(err);
            return r.Ok();
        case 0x51:
        case 0x62: r.set_bx(psp_); return;
        default: return Unsupported(r);
    }
}

}  // namespace torlek::sim
