#include "sim/board/flash_device.h"

#include "flashsvc/flash_service.h"
#include "sim/board/board.h"
#include "sim/board/profile.h"
#include "sim/board/state.h"

namespace torlek::sim {

FlashDevice::FlashDevice() = default;
FlashDevice::~FlashDevice() = default;

void FlashDevice::Configure(const BoardProfile& profile, const nlohmann::json* section) {
    // "flash": null is a board whose BIOS has no flash service; no "flash" at
    // all is the default board's.
    if (section && section->is_null()) return;
    try {
        svc_ = std::make_unique<flash::FlashService>(section ? *section : nlohmann::json(), profile.source_dir);
    } catch (const flash::FlashProfileError& e) {
        throw FlashSectionError(e.what());
    }
}

void FlashDevice::Install(Board& board) {
    if (!svc_) return;
    try {
        svc_->InstallBios(board.mem().data(), board.mem().size());
    } catch (const std::runtime_error& e) {
        throw ProfileError(std::string("board profile: \"flash\": ") + e.what());
    }
}

void FlashDevice::LoadState(StateStore& state) {
    if (!svc_) return;
    if (state.enabled()) {
        try {
            svc_->LoadState(state.dir());
        } catch (const flash::FlashStateError& e) {
            throw StateError(std::string("state ") + e.what());
        }
    }
    // Contents the state did not supply are made now, so that a bad "rom"
    // description is a profile error before the run starts.
    try {
        svc_->Materialize();
    } catch (const flash::FlashProfileError& e) {
        throw FlashSectionError(e.what());
    }
}

void FlashDevice::SaveState(StateStore& state) {
    if (!svc_) return;
    try {
        svc_->SaveState(state.dir());
    } catch (const flash::FlashStateError& e) {
        throw StateError(std::string("state ") + e.what());
    }
}

bool FlashDevice::PortWrite(Board& board, uint16_t port, unsigned size, uint32_t value, CpuRegs&) {
    if (!svc_ || port != svc_->smi_port() || size != 1 || !flash::FlashService::IsFlashCommand((uint8_t)value))
        return false;
    svc_->OnSmiCommand((uint8_t)value, board.mem().data(), board.mem().size());
    if (svc_->power_lost()) board.PowerLoss("the power failed during the flash update, as the profile plans");
    if (uint16_t key = svc_->TakeKey()) board.PressKey(key == flash::kKeyCtrlBreak ? Board::kKeyCtrlBreak : key);
    return true;
}

void FlashDevice::Finish(Board&, Report& report) {
    if (svc_) report.sections["smi"] = svc_->Report();
}

}  // namespace torlek::sim
