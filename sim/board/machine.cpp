#include "sim/board/machine.h"

#include <sys/stat.h>

#include "sim/board/devices.h"
#include "sim/board/profile.h"

namespace torlek::sim {

Machine::Machine(const MachineSetup& setup) {
    report_.runner = setup.runner;
    struct stat st;
    if (::stat(setup.dir.empty() ? "." : setup.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw SetupError("files folder " + setup.dir + ": not a folder");
    try {
        DosConfig dos_config;
        dos_config.dir = setup.dir;
        dos_config.keys = setup.keys;
        dos_config.console = setup.console;
        std::vector<std::unique_ptr<Device>> devices = MakeDevices(std::move(dos_config), &dos_);
        BoardProfile profile = ParseProfile(setup.profile, ProfileSectionsOf(devices));
        profile.source_dir = setup.profile_dir;

        board_ = std::make_unique<Board>(profile, report_);
        for (auto& d : devices) {
            auto it = profile.device_sections.find(d->ProfileSection());
            d->Configure(profile, it == profile.device_sections.end() ? nullptr : &it->second);
            board_->AddDevice(std::move(d));
        }
        board_->Setup();
        state_ = StateStore(setup.state_dir);
        state_.CheckWritable();
        board_->LoadState(state_);
    } catch (const SetupError&) {
        throw;
    } catch (const ProfileError& e) {
        throw SetupError(e.what());
    } catch (const StateError& e) {
        throw SetupError(e.what());
    } catch (const std::exception& e) {
        // Whatever else the profile or the state folder led to (a file that
        // cannot be read, memory that cannot be had): a board that cannot be
        // set up, told as such, never a crash of the runner.
        throw SetupError(std::string("the board cannot be set up from its profile and state: ") + e.what());
    }
}

nlohmann::json Machine::Finish() {
    FinishRun();
    return report_.ToJson();
}

void Machine::FinishRun() {
    try {
        board_->Finish(state_);
    } catch (const std::exception& e) {
        // The board's state is lost: the run cannot be trusted to go on from here.
        report_.outcome.kind = EndKind::kComplaint;
        report_.outcome.reason = e.what();
    }
}

nlohmann::json ReportWithoutBoard(const std::string& runner, EndKind kind, const std::string& reason) {
    Report r;
    r.runner = runner;
    r.outcome.kind = kind;
    r.outcome.reason = reason;
    if (kind == EndKind::kFault) r.faults.push_back(reason);
    return r.ToJson();
}

}  // namespace torlek::sim
