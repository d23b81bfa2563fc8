// The OEM SMI notifications, INT 15h function 25h and the PM1 registers.
#include "flash/oem.h"

#include "platform.h"

uint8_t QUIB_Control(int8_t data) {
    if (data < 0 || data > 4) return 0;
    // 0xD1 to 0xD5 on the chipset's SMI command port; only notification 2 has
    // an answer, the accumulator as the SMI handler left it.
    uint8_t answer = MachOutByteAnswer(0xB2, (uint8_t)(0xD1 + data));
    MachIoDelay();
    return data == 2 ? answer : 0;
}

void OemUpdateBits(uint16_t keep, uint16_t set) {
    MachRegs r = {};
    r.eax = 0x2501;
    MachInt(0x15, &r);
    uint16_t cx = (uint16_t)(((uint16_t)r.ecx & keep) | set);
    r = MachRegs{};
    r.eax = 0x2502;
    r.ecx = cx;
    MachInt(0x15, &r);
}

namespace {
bool g_ButtonOff;    // switched off by the run and not on again since
bool g_ButtonWasOn;  // the bit before the first switch off
}  // namespace

void PowerButton(bool enabled) {
    uint16_t v = MachInWord(0x802);
    if (!enabled && !g_ButtonOff) g_ButtonWasOn = (v & 0x0100) != 0;
    g_ButtonOff = !enabled;
    v = enabled ? (uint16_t)(v | 0x0100) : (uint16_t)(v & 0xFEFF);
    MachOutWord(0x802, v);
}

void RestorePowerButton(void) {
    if (!g_ButtonOff) return;
    g_ButtonOff = false;
    if (!g_ButtonWasOn) return;  // it was off: the run changed nothing
    ClearPowerStatus();
    PowerButton(true);
}

void ClearPowerStatus(void) { MachOutWord(0x800, 0xFFFF); }
