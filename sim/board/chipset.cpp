/*
 * Simulates the board's small port-driven devices: CMOS RAM, the PM1 power registers, reset
 * control, the OEM command port and the keyboard controller. A port handler returns false for an
 * access that is not its own, and otherwise carries it out on the device's registers or on the
 * board. Configure sets the starting values from the profile, and LoadState then replaces them
 * with saved ones, so it has to run second. What a program did reaches the report either at the
 * moment of the write or from Finish.
 */
#include "sim/board/chipset.h"

#include <cstdio>

#include "sim/board/board.h"
#include "sim/board/state.h"

namespace torlek::sim {

// --- CMOS RAM --------------------------------------------------------------------

void CmosDevice::Configure(const BoardProfile& profile, const nlohmann::json*) {
    ram_.fill(0);
    ram_[0x0A] = 0x26;  // status A: 32.768 kHz time base, 1024 Hz rate
    ram_[0x0B] = 0x02;  // status B: 24-hour clock, BCD
    ram_[0x0D] = 0x80;  // status D: battery good
    // Applied last, so a profile entry for 0Ah, 0Bh or 0Dh replaces the default set above.
    for (const auto& [index, value] : profile.cmos) ram_[index] = value;
}

void CmosDevice::LoadState(StateStore& state) {
    // When no bytes come back, the contents set by Configure stay.
    if (auto bytes = state.ReadFile("cmos.bin", ram_.size()))
        std::copy(bytes->begin(), bytes->end(), ram_.begin());
}

void CmosDevice::SaveState(StateStore& state) {
    state.PutFile("cmos.bin", std::vector<uint8_t>(ram_.begin(), ram_.end()));
}

void CmosDevice::Write(Board& board, uint8_t index, uint8_t value) {
    // Must come before the store, since it records the old value. Writing the value a cell already
    // holds leaves no entry.
    if (ram_[index] != value) board.report().cmos_changes.push_back(CmosChange{index, ram_[index], value});
    ram_[index] = value;
}

bool CmosDevice::PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs&) {
    if (port < kIndexPort || port > kHighDataPort) return false;
    // A wider access writes consecutive ports, one byte each.
    for (unsigned i = 0; i < size && port + i <= kHighDataPort; ++i) {
        // The low byte goes to the lowest port first. A 16-bit write of 550Fh at the index port
        // thus selects 0Fh before the 55h reaches the next port; with the order turned round, the
        // data would go to the previously selected cell.
        uint8_t b = (uint8_t)(value >> (8 * i));
        switch (port + i) {
            case kIndexPort:
                // Bit 7 is the NMI mask and not part of the index: 8Fh selects cell 0Fh and masks
                // NMI. The high index below keeps all eight bits, so it can select 80h and above.
                index_ = b & 0x7F;
                nmi_masked_ = b & 0x80;
                break;
            case kDataPort: Write(board, index_, b); break;
            case kHighIndexPort: high_index_ = b; break;
            case kHighDataPort: Write(board, high_index_, b); break;
        }
    }
    return true;
}

bool CmosDevice::PortRead(Board&, uint16_t port, unsigned size, uint32_t* value) {
    if (port < kIndexPort || port > kHighDataPort) return false;
    uint32_t v = 0;
    // Unlike a write, a read is not cut off at the last port: bytes beyond it come back as FFh,
    // like the index registers.
    for (unsigned i = 0; i < size; ++i) {
        uint32_t b = 0xFF;  // the index registers are write-only
        if (port + i == kDataPort) b = ram_[index_];
        else if (port + i == kHighDataPort) b = ram_[high_index_];
        v |= b << (8 * i);
    }
    *value = v;
    return true;
}

void CmosDevice::Finish(Board&, Report& report) { report.final_state["cmos_nmi_masked"] = nmi_masked_; }

// --- PM1 --------------------------------------------------------------------------

void PowerMgmtDevice::Configure(const BoardProfile& profile, const nlohmann::json*) {
    // Kept apart from the registers for OnReset, which needs the profile's value after the program
    // has changed them.
    initial_enable_ = profile.pm1_enable;
    // Status takes bytes 0 and 1, enable bytes 2 and 3, low byte first: an enable value of 0100h
    // gives regs_[2] = 00h and regs_[3] = 01h.
    regs_ = {(uint8_t)profile.pm1_status, (uint8_t)(profile.pm1_status >> 8), (uint8_t)profile.pm1_enable,
             (uint8_t)(profile.pm1_enable >> 8)};
}

void PowerMgmtDevice::LoadState(StateStore& state) {
    uint16_t e = (uint16_t)state.Number("pm1_enable", 0xFFFF, enable());
    uint16_t s = (uint16_t)state.Number("pm1_status", 0xFFFF, status());
    // initial_enable_ is not changed here, so a later reset goes back to the profile's enable
    // value, not to the loaded one.
    regs_ = {(uint8_t)s, (uint8_t)(s >> 8), (uint8_t)e, (uint8_t)(e >> 8)};
}

void PowerMgmtDevice::SaveState(StateStore& state) {
    state.board()["pm1_enable"] = enable();
    state.board()["pm1_status"] = status();
}

bool PowerMgmtDevice::PortWrite(Board&, uint16_t port, unsigned size, uint32_t value, CpuRegs&) {
    if (port < kStatusPort || port > kEnablePort + 1) return false;
    // The state before the write, compared with the state after all bytes are in, so one wide
    // write adds at most one change.
    bool button = enable() & kPowerButton;
    for (unsigned i = 0; i < size; ++i) {
        unsigned r = port - kStatusPort + i;
        if (r >= regs_.size()) break;
        uint8_t b = (uint8_t)(value >> (8 * i));
        // Status 11h written with 01h becomes 10h; zero bits leave the status alone. An enable
        // byte is simply replaced.
        if (r < 2) regs_[r] &= (uint8_t)~b;  // status: write one to clear
        else regs_[r] = b;
    }
    // If the state differs, !button is the new state, so the list holds the successive values:
    // false for switched off, true for on.
    if (((enable() & kPowerButton) != 0) != button) button_changes_.push_back(!button);
    return true;
}

bool PowerMgmtDevice::PortRead(Board&, uint16_t port, unsigned size, uint32_t* value) {
    if (port < kStatusPort || port > kEnablePort + 1) return false;
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        unsigned r = port - kStatusPort + i;
        v |= (uint32_t)(r < regs_.size() ? regs_[r] : 0xFF) << (8 * i);
    }
    *value = v;
    return true;
}

void PowerMgmtDevice::OnReset(Board&) {
    // The BIOS sets the enable register up again when the machine restarts.
    bool button = enable() & kPowerButton;
    // Only the enable bytes are put back; the status bits live through the reset.
    regs_[2] = (uint8_t)initial_enable_;
    regs_[3] = (uint8_t)(initial_enable_ >> 8);
    // A reset that switches the button on again is recorded like a change made by the program.
    if (((enable() & kPowerButton) != 0) != button) button_changes_.push_back(!button);
}

void PowerMgmtDevice::Finish(Board&, Report& report) {
    report.final_state["pm1_status"] = status();
    report.final_state["pm1_enable"] = enable();
    report.sections["power_button"] = {{"enabled", (enable() & kPowerButton) != 0},
                                       {"changes", button_changes_}};
}

// --- reset control -----------------------------------------------------------------

bool ResetControlDevice::PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs&) {
    if (port != kPort || size != 1) return false;
    value_ = (uint8_t)value;
    if (value_ & 0x04) {
        // The higher bit decides: 0Eh is a full reset, 06h a hard one and 04h a soft one.
        const char* kind = (value_ & 0x08) ? "full reset" : (value_ & 0x02) ? "hard reset" : "soft reset";
        char cause[64];
        std::snprintf(cause, sizeof cause, "port CF9h written with %02Xh (%s)", value_, kind);
        // The trigger bit does not stay in the register: after 06h it holds 02h. The cause is
        // formatted first so that it shows the value as written.
        value_ &= (uint8_t)~0x04;
        board.Reset(cause);
    }
    return true;
}

bool ResetControlDevice::PortRead(Board&, uint16_t port, unsigned size, uint32_t* value) {
    if (port != kPort || size != 1) return false;
    *value = value_;
    return true;
}

// --- OEM notifications ---------------------------------------------------------------

void OemNotificationDevice::Configure(const BoardProfile& profile, const nlohmann::json*) {
    d3_answer_ = profile.oem_d3_answer;
    one_until_reset_ = profile.oem_d3_one_until_reset;
}

// With one_until_reset_ set, d3_answer_ is not used. D3h is the command byte itself, which AL
// already holds after a byte OUT from AL, so returning it changes nothing for the program.
uint8_t OemNotificationDevice::D3Answer(const Board& board) const {
    // "1 until reset": the BIOS asks for the reboot until the board has been
    // reset once, then leaves AL as it was.
    if (one_until_reset_) return board.reset_count() == 0 ? 1 : 0xD3;
    return d3_answer_;
}

bool OemNotificationDevice::PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value,
                                      CpuRegs& regs) {
    if (port != kPort || size != 1) return false;
    uint8_t cmd = (uint8_t)value;
    // Other command bytes are not claimed, and they are not recorded.
    if (cmd < 0xD1 || cmd > 0xD5) return false;
    board.report().oem_notifications.push_back(cmd);
    // The answer goes back through the caller's registers; the other four commands leave AL alone.
    if (cmd == 0xD3) regs.set_al(D3Answer(board));
    return true;
}

// --- keyboard controller -------------------------------------------------------------

uint8_t KeyboardControllerDevice::OutputPort(Board& board) const {
    // The two values differ in bit 1, the A20 line; bit 0 is set in both, meaning the reset line
    // is not held low.
    return board.mem().a20() ? 0xDF : 0xDD;
}

bool KeyboardControllerDevice::PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value,
                                         CpuRegs&) {
    if ((port != kDataPort && port != kStatusPort) || size != 1) return false;
    uint8_t b = (uint8_t)value;
    char cause[80];
    if (port == kStatusPort) {
        last_was_command_ = true;
        // Any new command cancels a D1h still waiting for its data byte.
        expect_output_port_ = false;
        if (b == 0xD1) {
            expect_output_port_ = true;
        } else if (b == 0xD0) {
            output_ = OutputPort(board);
            output_full_ = true;
        } else if (b == 0xDD || b == 0xDF) {
            board.SetA20(b == 0xDF, b == 0xDF ? "keyboard controller command DFh" : "keyboard controller command DDh");
        } else if (b >= 0xF0 && !(b & 0x01)) {
            // Bit 0 of the command stands for the reset line, and a clear bit pulses it: FEh
            // resets the board, FFh does not.
            std::snprintf(cause, sizeof cause, "keyboard controller command %02Xh pulsed the reset line", b);
            board.Reset(cause);
        }
        return true;
    }
    last_was_command_ = false;
    // A data byte is taken as the output port value only when it follows D1h; otherwise it is
    // accepted and just clears the command flag.
    if (expect_output_port_) {
        expect_output_port_ = false;
        // A20 is set before the reset bit is looked at, so DCh first switches A20 off and then
        // resets the board.
        board.SetA20(b & 0x02, "keyboard controller output port");
        if (!(b & 0x01)) {
            std::snprintf(cause, sizeof cause, "keyboard controller output port set to %02Xh (reset line low)", b);
            board.Reset(cause);
        }
    }
    return true;
}

bool KeyboardControllerDevice::PortRead(Board&, uint16_t port, unsigned size, uint32_t* value) {
    if ((port != kDataPort && port != kStatusPort) || size != 1) return false;
    // Reading the status changes nothing. After command D0h it is 1Dh: 14h, plus 08h for the
    // command and 01h for the waiting byte.
    if (port == kStatusPort) {
        // System flag and keyboard not inhibited; input buffer empty.
        *value = 0x14u | (last_was_command_ ? 0x08u : 0u) | (output_full_ ? 0x01u : 0u);
    } else {
        *value = output_;
        // The byte itself stays in output_, so a second read returns it again, though the status
        // no longer shows one waiting.
        output_full_ = false;
    }
    return true;
}

}  // namespace torlek::sim
