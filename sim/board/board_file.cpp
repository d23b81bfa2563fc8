#include "sim/board/board_file.h"

#include <filesystem>

#include "flashsvc/flash_service.h"
#include "sim/board/devices.h"
#include "sim/board/flash_device.h"
#include "sim/board/profile.h"

namespace torlek::sim {

namespace {

// Checks b->profile as the board's devices take it, and fills in what the
// tools want of it. `file` ("" for none) is named in a refused field's message.
void Check(BoardFile* b, const std::string& file) {
    try {
        // The board's devices, as a machine built from the profile makes them:
        // the sections they take, and each device's check of its own.
        std::vector<std::unique_ptr<Device>> devices = MakeDevices(DosConfig(), nullptr);
        b->board = ParseProfile(b->profile, ProfileSectionsOf(devices));
        b->board.source_dir = b->dir;
        for (auto& d : devices) {
            auto it = b->board.device_sections.find(d->ProfileSection());
            d->Configure(b->board, it == b->board.device_sections.end() ? nullptr : &it->second);
            if (auto* fd = dynamic_cast<FlashDevice*>(d.get())) {
                b->flash_service = fd->service() != nullptr;
                if (fd->service()) b->flash = fd->service()->profile();
            }
        }
    } catch (const ProfileError& e) {
        // "board profile: field ..." names the file too.
        std::string m = e.what();
        const std::string head = "board profile: ";
        if (!file.empty() && m.compare(0, head.size(), head) == 0)
            m = "board profile " + file + ": " + m.substr(head.size());
        throw ProfileError(m);
    }
}

}  // namespace

bool IsDefaultBoard(const std::string& arg) { return arg.empty() || arg == "default"; }

BoardFile ReadBoardFile(const std::string& arg) {
    BoardFile b;
    if (IsDefaultBoard(arg)) {
        b.name = "default";
        b.label = "the default board";
        Check(&b, "");
        return b;
    }
    b.profile = ReadProfileFile(arg);
    std::filesystem::path path(arg);
    b.dir = path.parent_path().string();
    if (b.dir.empty()) b.dir = ".";
    if (b.profile.is_object() && b.profile.contains("name") && b.profile["name"].is_string())
        b.name = b.profile["name"].get<std::string>();
    else
        b.name = path.filename().string();
    b.label = "board " + b.name;
    Check(&b, arg);
    return b;
}

BoardFile CheckBoardProfile(const nlohmann::json& profile, const std::string& dir) {
    BoardFile b;
    b.profile = profile;
    b.dir = dir;
    b.name = "default";
    b.label = "the default board";
    if (profile.is_object() && profile.contains("name") && profile["name"].is_string()) {
        b.name = profile["name"].get<std::string>();
        b.label = "board " + b.name;
    }
    Check(&b, "");
    return b;
}

}  // namespace torlek::sim
