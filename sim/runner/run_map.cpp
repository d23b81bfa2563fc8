#include "sim/runner/run_map.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "flashsvc/flash_service.h"
#include "sim/board/board_map.h"

namespace torlek::sim {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}
std::string Upper(std::string s) {
    for (char& c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// The ROM file named on the program's command line, as the program takes it:
// the first word unless it is an option, or /I<name>; none for a save (/O).
std::string RomFileWord(const std::vector<std::string>& words) {
    std::string rom;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        std::string opt = Lower(w.substr(0, 2));
        if (opt == "/o") return "";
        if (i == 0 && !w.empty() && w[0] != '/') rom = w;
        else if (opt == "/i" && rom.empty()) rom = w.substr(2);
    }
    return rom;
}

}  // namespace

bool WriteRunMap(const RunnerOptions& opts, RunnerKind kind, const nlohmann::json& report, std::string* error) {
    try {
        const nlohmann::json& profile = opts.machine.profile;
        nlohmann::json section = profile.is_object() ? profile.value("flash", nlohmann::json()) : nlohmann::json();
        flash::FlashService svc(section, opts.machine.profile_dir);
        bool after_known = svc.LoadState(opts.machine.state_dir);
        std::vector<uint8_t> flash = svc.contents();

        std::vector<std::string> words = opts.args;
        if (kind == RunnerKind::kEmu && !words.empty()) words.erase(words.begin());
        std::vector<uint8_t> rom;
        std::string name = RomFileWord(words);
        if (!name.empty())
            for (const std::string& n : {name, Upper(name), Lower(name)})
                if (ReadAll(opts.machine.dir + "/" + n, &rom)) break;

        std::string title = "TORLEK";
        for (const std::string& w : words) title += " " + w;
        title += " on " + opts.board_label;
        // Without a state folder the flash after the run is not kept: the
        // blocks left alone still hold the profile's contents, the others
        // are not compared.
        flashmap::FlashMap map = flashmap::MapOfRun(svc.profile(), report, flash, rom, title, after_known);
        std::ofstream out(opts.map_file, std::ios::binary | std::ios::trunc);
        out << flashmap::WriteSvg(map);
        if (!out.flush()) {
            *error = "cannot write the map " + opts.map_file;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        *error = "no map: " + std::string(e.what());
        return false;
    }
}

}  // namespace torlek::sim
