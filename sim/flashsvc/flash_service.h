// The board's BIOS flash service: the structures the BIOS publishes about its
// flash part, the SMI handler behind the flash commands, and the flash part
// itself. Self-contained: the board core hands it physical memory as a plain
// byte array (mem[0] is physical address 0) and calls it when the program
// writes to the SMI port; docs/board-flash.md describes the profile section,
// the status values and the report.
//
// A run on the board:
//   FlashService svc(profile["flash"], profile_dir);   // throws FlashProfileError
//   svc.LoadState(state_dir);                          // flash.bin, when there is one
//   svc.InstallBios(mem, size);                        // every run, before the program starts
//   ... on each byte written to svc.smi_port():
//   svc.OnSmiCommand(value, mem, size);
//   if (svc.power_lost()) end the run;
//   report["smi"] = svc.Report();  svc.SaveState(state_dir);
#ifndef TORLEK_SIM_FLASH_FLASH_SERVICE_H
#define TORLEK_SIM_FLASH_FLASH_SERVICE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flashsvc/bios_image.h"
#include "flashsvc/chip.h"
#include "flashsvc/profile.h"

namespace torlek::sim::flash {

// The SMI flash command codes.
enum : uint8_t {
    kCmdEnable = 0x20,
    kCmdRead = 0x21,
    kCmdErase = 0x22,
    kCmdWrite = 0x23,
    kCmdDisable = 0x24,
};

// The values the service leaves in the record's Status byte (a planned fault
// leaves the value the profile gives).
enum : uint8_t {
    kStatusOk = 0,
    kStatusRefused = 1,          // the enable refused (flash.enable_status 1)
    kStatusNotEnabled = 2,       // a command while the flash is not enabled
    kStatusBadRange = 3,         // address or size not acceptable for the command
    kStatusBadChecksum = 4,      // write: DataChkSum does not match the buffer
    kStatusNotErased = 5,        // write: a bit would have to go from 0 to 1
    kStatusBadBuffer = 6,        // BufPhyAddr is not 1 KB of memory below 1 MB
    kStatusWriteProtected = 7,   // erase or write while "$FPV" says protected
    kStatusUnknownCommand = 0x80,
};

// A state folder or flash file that cannot be used.
class FlashStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FlashService {
public:
    static constexpr const char* kStateFile = "flash.bin";
    // The blocks an erase or write left unfinished, kept beside flash.bin.
    static constexpr const char* kIncompleteFile = "flash-incomplete.json";
    // Where power losses cut those erases and writes: {"0x<block>": "erase" or
    // "0x<kilobyte of the write>"}.
    static constexpr const char* kCutsFile = "flash-cuts.json";

    // From the "flash" section of a board profile (null or absent: the default
    // board). A relative "image" path is taken from `profile_dir`.
    explicit FlashService(const nlohmann::json& section, const std::string& profile_dir = "");
    explicit FlashService(FlashProfile profile);

    // The built-in default board's section, as written out in
    // sim/profiles/default-flash.json.
    static nlohmann::json DefaultFlashSection();
    // True for the codes this service answers (20h..24h); a board whose SMI
    // port is shared with other SMI functions routes the rest elsewhere.
    static bool IsFlashCommand(uint8_t code) { return code >= kCmdEnable && code <= kCmdDisable; }

    const FlashProfile& profile() const { return profile_; }
    uint16_t smi_port() const { return profile_.smi_port; }
    uint32_t header_address() const { return bios_.header_phys(); }
    uint32_t record_address() const { return bios_.record_phys(); }
    // Every structure InstallBios writes, by physical address (for the board
    // core's own layout checks and memory map).
    const std::vector<BiosPiece>& bios_pieces() const { return bios_.pieces(); }

    // Writes the BIOS structures into physical memory and starts a run: the
    // flash disabled, power on, command counts, planned-fault counts and the
    // report cleared. The flash contents are kept. Throws std::runtime_error
    // when `size` does not reach the structures.
    void InstallBios(uint8_t* mem, size_t size);

    // The SMI handler: one command byte written to the SMI port. Reads and
    // writes the SMI data block and the transfer buffer in `mem`. After a power
    // loss it does nothing.
    void OnSmiCommand(uint8_t code, uint8_t* mem, size_t size);

    // A planned power loss happened: the board answers nothing more and the run
    // must end; the flash holds what the loss left.
    bool power_lost() const { return power_lost_; }
    // The key a planned fault pressed after the last command (03h Ctrl-C,
    // kKeyCtrlBreak), 0 for none; taking it clears it.
    uint16_t TakeKey() {
        uint16_t k = pressed_key_;
        pressed_key_ = 0;
        return k;
    }
    bool enabled() const { return enabled_; }

    // The flash part: flash address base() holds contents()[0].
    uint32_t flash_base() const { return chip_.base(); }
    uint32_t flash_size() const { return chip_.size(); }
    // The contents of the profile (a ROM builder image, generated contents) are
    // made when the flash is first used without a state that supplies them;
    // this makes them at once (and throws FlashProfileError for a bad ROM
    // description).
    void Materialize() const;
    const std::vector<uint8_t>& contents() const {
        Materialize();
        return chip_.bytes();
    }
    // Replaces the contents; throws FlashStateError unless there are exactly
    // flash_size() bytes. `what` names the source in the message.
    void SetContents(std::vector<uint8_t> bytes, const std::string& what = "flash contents");

    // flash.bin in `dir`: loaded when it exists (false when it does not),
    // written through a temporary file and a rename. An empty `dir` is a board
    // without a state folder: nothing is loaded or saved. Throw FlashStateError.
    bool LoadState(const std::string& dir);
    void SaveState(const std::string& dir) const;

    // What the service saw in this run (docs/board-flash.md, "Report").
    nlohmann::json Report() const;
    // The run's modeled time and its lower bound (docs/board-flash.md).
    nlohmann::json ModeledTime(uint64_t commands) const;

private:
    struct Command;
    struct Effects;
    struct Result {
        uint8_t status = kStatusOk;
        std::string reason;  // empty: the command succeeded
    };

    Effects Match(const Command& c);
    Result Execute(const Command& c, uint8_t* mem, size_t size, const Effects& fx, bool partial);
    Result Read(const Command& c, uint8_t* mem, size_t size, const Effects& fx);
    Result Erase(const Command& c, bool partial);
    Result Write(const Command& c, uint8_t* mem, size_t size, bool partial);
    void Failed(const Command& c, uint8_t status, const std::string& reason);
    void LosePower(const Command& c, const std::string& when, const std::string& field);


    FlashProfile profile_;
    BiosImage bios_;
    mutable FlashChip chip_;
    mutable bool contents_pending_ = true;

    // The run.
    bool enabled_ = false;
    bool power_lost_ = false;
    uint16_t pressed_key_ = 0;
    uint64_t seq_ = 0;
    uint64_t counts_[kKinds] = {};
    std::vector<uint32_t> fault_matches_;
    nlohmann::json failed_ = nlohmann::json::array();
    uint64_t failed_not_listed_ = 0;
    std::vector<uint32_t> erased_;
    // The flash as the run's first command found it, for the lower bound of
    // the modeled time.
    std::vector<uint8_t> start_;
    std::map<uint32_t, uint32_t> written_kb_;  // block start -> KB written
    // Blocks erased (or hit by a power loss) and not programmed to their last
    // kilobyte since, over runs on the same state folder.
    std::set<uint32_t> incomplete_;
    void MarkIncomplete(uint32_t addr, bool done);
    // Reads of a block kilobyte by kilobyte from its start: how far they got.
    std::map<uint32_t, uint32_t> read_through_;
    std::map<uint32_t, uint32_t> read_kb_;  // block start -> KB read
    // The kinds of the commands in order, as runs of one kind: (kind, count).
    std::vector<std::pair<Kind, uint64_t>> sequence_;
    void NoteRead(uint32_t addr);
    // Where a power loss cut an erase or a write short, by block start: the
    // block itself for an erase (half of it erased, half as it was), the
    // kilobyte for a write that left part of its data unprogrammed. Kept in
    // kCutsFile beside the list, over runs.
    struct Cut {
        bool erase;   // an erase; else a write
        uint32_t at;  // the write's kilobyte
    };
    std::map<uint32_t, Cut> cuts_;
    // Whether a block's contents still show its cut: a cut erase until the
    // block is erased whole, a cut write while the second half of its
    // kilobyte is still erased.
    bool Torn(const Block& b) const;
    // Whether a block is blank: every byte erased.
    bool Blank(const Block& b) const;
    nlohmann::json power_loss_;
};

}  // namespace torlek::sim::flash

#endif
