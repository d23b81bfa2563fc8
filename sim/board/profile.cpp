#include "sim/board/profile.h"

#include "cli/paths.h"
#include "sim/dos/dos_names.h"
#include "sim/board/json_read.h"

#include <algorithm>
#include <cctype>

namespace torlek::sim {

using nlohmann::json;

namespace {

[[noreturn]] void Bad(const std::string& field, const std::string& what) {
    throw ProfileError("board profile: field \"" + field + "\": " + what);
}

void ParseDosVersion(const json& v, BoardProfile* p) {
    const std::string field = "dos_version";
    std::string s = ProfileString(v, field);
    size_t dot = s.find('.');
    uint64_t major, minor;
    if (dot == std::string::npos || s.size() - dot - 1 != 2 ||
        !ParseUnsignedText(s.substr(0, dot), &major) || !ParseUnsignedText(s.substr(dot + 1), &minor) ||
        s.substr(0, dot).find_first_not_of("0123456789") != std::string::npos ||
        s.substr(dot + 1).find_first_not_of("0123456789") != std::string::npos || major == 0 ||
        major > 99)
        Bad(field, "must be \"major.minor\" with two minor digits, e.g. \"7.10\" or \"6.22\"");
    p->dos_major = (uint8_t)major;
    p->dos_minor = (uint8_t)minor;
}

void ParseCmos(const json& v, BoardProfile* p) {
    if (!v.is_object()) Bad("cmos", "must be an object mapping register index to byte value");
    for (auto it = v.begin(); it != v.end(); ++it) {
        uint64_t index;
        if (!ParseUnsignedText(it.key(), &index) || index > 0xFF)
            Bad("cmos", "register index \"" + it.key() + "\" is not a number from 0 to 0xFF");
        p->cmos[(uint8_t)index] = (uint8_t)ProfileNumber(it.value(), "cmos." + it.key(), 0xFF);
    }
}

void ParseBiosRecords(const json& v, BoardProfile* p) {
    if (!v.is_array()) Bad("bios_records", "must be a list of {\"offset\", \"ascii\" or \"hex\"}");
    for (size_t i = 0; i < v.size(); ++i) {
        const json& r = v[i];
        std::string where = "bios_records[" + std::to_string(i) + "]";
        if (!r.is_object()) Bad(where, "must be an object");
        BiosRecord rec{};
        bool have_offset = false, have_bytes = false;
        for (auto it = r.begin(); it != r.end(); ++it) {
            const std::string& k = it.key();
            if (k == "offset") {
                rec.offset = (uint32_t)ProfileNumber(it.value(), where + ".offset", 0xFFFF);
                have_offset = true;
            } else if (k == "ascii" || k == "hex") {
                if (have_bytes) Bad(where, "give either \"ascii\" or \"hex\", not both");
                have_bytes = true;
                if (k == "hex") {
                    rec.bytes = ProfileHex(it.value(), where + ".hex");
                } else {
                    std::string s = ProfileString(it.value(), where + ".ascii");
                    for (unsigned char c : s)
                        if (c >= 0x80)
                            Bad(where + ".ascii", "holds a non-ASCII character; use \"hex\" for such bytes");
                    rec.bytes.assign(s.begin(), s.end());
                }
            } else if (k == "comment") {
                ProfileString(it.value(), where + ".comment");
            } else {
                Bad(where + "." + k, "unknown field (known: offset, ascii, hex, comment)");
            }
        }
        if (!have_offset) Bad(where + ".offset", "missing");
        if (!have_bytes) Bad(where, "needs \"ascii\" or \"hex\"");
        if (rec.offset + rec.bytes.size() > 0x10000)
            Bad(where, "runs past the end of the BIOS segment (offset + length > 0x10000)");
        p->bios_records.push_back(std::move(rec));
    }
}

uint32_t RangeType(const json& v, const std::string& field) {
    if (v.is_string()) {
        static const std::pair<const char*, uint32_t> kNames[] = {
            {"usable", 1}, {"reserved", 2}, {"acpi", 3}, {"nvs", 4}, {"unusable", 5}};
        for (const auto& [name, type] : kNames)
            if (v.get<std::string>() == name) return type;
        uint64_t n;
        if (!ParseUnsignedText(v.get<std::string>(), &n))
            Bad(field, "\"" + v.get<std::string>() +
                           "\" is not a range type (usable, reserved, acpi, nvs, unusable or a number)");
    }
    uint64_t t = ProfileNumber(v, field, 0xFFFFFFFFu);
    if (t == 0) Bad(field, "must be from 1 to 0xFFFFFFFF");
    return (uint32_t)t;
}

void ParseMemoryMap(const json& v, BoardProfile* p) {
    if (v.is_null()) {
        p->e820 = false;
        return;
    }
    if (!v.is_array()) Bad("memory_map", "must be a list of {\"base\", \"length\", \"type\"}, or null");
    for (size_t i = 0; i < v.size(); ++i) {
        const json& r = v[i];
        std::string where = "memory_map[" + std::to_string(i) + "]";
        if (!r.is_object()) Bad(where, "must be an object");
        MemoryRange m{0, 0, 0};
        bool have_base = false, have_length = false;
        for (auto it = r.begin(); it != r.end(); ++it) {
            const std::string& k = it.key();
            if (k == "base") m.base = ProfileNumber(it.value(), where + ".base", UINT64_MAX), have_base = true;
            else if (k == "length")
                m.length = ProfileNumber(it.value(), where + ".length", UINT64_MAX), have_length = true;
            else if (k == "type") m.type = RangeType(it.value(), where + ".type");
            else if (k == "comment") ProfileString(it.value(), where + ".comment");
            else Bad(where + "." + k, "unknown field (known: base, length, type, comment)");
        }
        if (!have_base) Bad(where + ".base", "missing");
        if (!have_length) Bad(where + ".length", "missing");
        if (!m.type) Bad(where + ".type", "missing");
        if (m.length && m.base + (m.length - 1) < m.base) Bad(where, "runs past the 64-bit address space");
        p->memory_map.push_back(m);
    }
}

void ParseE801(const json& v, BoardProfile* p, bool* given) {
    if (v.is_null()) {
        p->e801 = false;
        return;
    }
    if (!v.is_object()) Bad("e801", "must be an object {\"ax\", \"bx\", \"cx\", \"dx\"}, or null");
    bool cx = false, dx = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        uint16_t n = 0;
        if (k != "comment") n = (uint16_t)ProfileNumber(it.value(), "e801." + k, 0xFFFF);
        if (k == "ax") p->e801_ax = n, given[0] = true;
        else if (k == "bx") p->e801_bx = n, given[1] = true;
        else if (k == "cx") p->e801_cx = n, cx = true;
        else if (k == "dx") p->e801_dx = n, dx = true;
        else if (k == "comment") ProfileString(it.value(), "e801.comment");
        else Bad("e801." + k, "unknown field (known: ax, bx, cx, dx, comment)");
    }
    given[2] = cx;
    given[3] = dx;
}

}  // namespace

std::vector<MemoryRange> DefaultMemoryMap(const BoardProfile& p) {
    std::vector<MemoryRange> m;
    uint64_t conv = (uint64_t)p.conventional_kb * 1024;
    // Conventional memory, its top kilobyte the BIOS's extended data area.
    m.push_back({0, conv - 0x400, MemoryRange::kUsable});
    m.push_back({conv - 0x400, 0x400, MemoryRange::kReserved});
    // The option ROM and system BIOS area.
    m.push_back({0xE0000, 0x20000, MemoryRange::kReserved});
    uint64_t top = (uint64_t)p.usable_top_kb() * 1024;
    if (top > 0x100000) m.push_back({0x100000, top - 0x100000, MemoryRange::kUsable});
    if (top < (uint64_t)p.memory_kb * 1024) m.push_back({top, (uint64_t)p.memory_kb * 1024 - top, MemoryRange::kReserved});
    // I/O APIC, local APIC and the flash part's window, up to 4 GB.
    m.push_back({0xFEC00000u, 0x01400000u, MemoryRange::kReserved});
    return m;
}

uint64_t ProfileNumber(const json& v, const std::string& field, uint64_t max) {
    return JsonNumber(v, max, "decimal or 0x hex", ParseUnsignedText, [&](const std::string& what) { Bad(field, what); });
}

bool ProfileBool(const json& v, const std::string& field) {
    return JsonBool(v, [&](const std::string& what) { Bad(field, what); });
}

std::string ProfileString(const json& v, const std::string& field) {
    return JsonString(v, [&](const std::string& what) { Bad(field, what); });
}

std::vector<uint8_t> ProfileHex(const json& v, const std::string& field) {
    std::string s = ProfileString(v, field);
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (hi >= 0) Bad(field, "hex digits must come in pairs");
            continue;
        }
        if (!std::isxdigit((unsigned char)c)) Bad(field, std::string("'") + c + "' is not a hex digit");
        int d = std::isdigit((unsigned char)c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back((uint8_t)(hi << 4 | d));
            hi = -1;
        }
    }
    if (hi >= 0) Bad(field, "hex digits must come in pairs");
    return out;
}

namespace {
DiskError ParseDiskError(const json& v, const std::string& field) {
    std::string e = ProfileString(v, field);
    if (e == "write_protected") return DiskError::kWriteProtected;
    if (e == "not_ready") return DiskError::kNotReady;
    if (e == "sector_not_found") return DiskError::kSectorNotFound;
    Bad(field, "must be \"write_protected\", \"not_ready\" or \"sector_not_found\"");
}

DosFileFault::Power ParsePowerLoss(const json& v, const std::string& field) {
    std::string e = ProfileString(v, field);
    if (e == "before") return DosFileFault::Power::kBefore;
    if (e == "after") return DosFileFault::Power::kAfter;
    if (e == "inside") return DosFileFault::Power::kInside;
    Bad(field, "must be \"before\", \"after\" or \"inside\"");
}

DosFileFault::Tail ParseTail(const json& v, const std::string& field) {
    std::string e = ProfileString(v, field);
    if (e == "cut") return DosFileFault::Tail::kCut;
    if (e == "ahead") return DosFileFault::Tail::kAhead;
    Bad(field, "must be \"cut\" or \"ahead\"");
}

// The fields of one entry of dos_files.faults that must or must not go together.
void CheckDosFileFault(const DosFileFault& d, const std::string& ek, bool have_at, bool have_sector,
                       bool have_tail, bool have_count) {
    using Power = DosFileFault::Power;
    if (d.name.empty()) Bad(ek + ".name", "is required");
    std::string pattern;
    if (ParseDosPattern(d.name, &pattern) != 0)
        Bad(ek + ".name", "must be a DOS name or a pattern of one (\"*\" and \"?\"), e.g. \"TK*.JNL\"");
    const bool power = d.power_loss != Power::kNone;
    if (power && !d.call) Bad(ek + ".power_loss", "needs \"call\"");
    if (have_sector && d.power_loss != Power::kInside) Bad(ek + ".sector", "needs \"power_loss\": \"inside\"");
    if (have_tail && !power) Bad(ek + ".tail", "needs \"power_loss\"");
    if (have_count && (d.error == DiskError::kNone || !d.call)) Bad(ek + ".count", "needs \"error\" and \"call\"");
    if (power && d.error != DiskError::kNone) Bad(ek, "\"power_loss\" and \"error\" do not go together");
    if (d.call) {
        if (!power && d.error == DiskError::kNone) Bad(ek + ".call", "needs \"power_loss\" or \"error\"");
        if (d.open) Bad(ek + ".open", "does not go with \"call\" (which counts every file call)");
        if (have_at) Bad(ek + ".at", "does not go with \"call\" (the call meets the error whatever it touches)");
        if (d.set_size || !d.copy.empty() || d.set_read_end)
            Bad(ek + ".call", "does not go with \"size\", \"copy\" or \"read_end\", which act at an open");
        return;
    }
    if (!d.set_size && d.copy.empty() && !d.set_read_end && d.error == DiskError::kNone)
        Bad(ek, "needs \"size\", \"copy\", \"read_end\", \"error\" or \"power_loss\"");
    if (d.set_size && !d.copy.empty()) Bad(ek, "\"size\" and \"copy\" do not go together");
}

void ParseDosFiles(const json& v, BoardProfile* p) {
    const std::string f = "dos_files";
    if (!v.is_object()) Bad(f, "must be an object");
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string k = f + "." + it.key();
        if (it.key() == "comment") continue;
        if (it.key() == "write_protected") {
            p->disk_write_protected = ProfileBool(it.value(), k);
        } else if (it.key() == "free_bytes") {
            p->disk_free_bytes = ProfileNumber(it.value(), k, 0xFFFFFFFFu);
        } else if (it.key() == "reported_free_bytes") {
            p->disk_reported_free_bytes = ProfileNumber(it.value(), k, 0xFFFFFFFFu);
        } else if (it.key() == "trace") {
            p->dos_trace = ProfileString(it.value(), k);
            std::string pattern;
            if (ParseDosPattern(p->dos_trace, &pattern) != 0)
                Bad(k, "must be a DOS name or a pattern of one, e.g. \"*.JNL\"");
        } else if (it.key() == "faults") {
            if (!it.value().is_array()) Bad(k, "must be a list");
            for (size_t i = 0; i < it.value().size(); ++i) {
                const json& e = it.value()[i];
                const std::string ek = k + "[" + std::to_string(i) + "]";
                if (!e.is_object()) Bad(ek, "must be an object");
                DosFileFault d;
                bool have_at = false, have_sector = false, have_tail = false, have_count = false;
                for (auto jt = e.begin(); jt != e.end(); ++jt) {
                    const std::string fk = ek + "." + jt.key();
                    if (jt.key() == "comment") continue;
                    else if (jt.key() == "name") d.name = ProfileString(jt.value(), fk);
                    else if (jt.key() == "open") d.open = (uint32_t)ProfileNumber(jt.value(), fk, 0xFFFFFFFFu);
                    else if (jt.key() == "size") d.set_size = true, d.size = (uint32_t)ProfileNumber(jt.value(), fk, 0x7FFFFFFF);
                    else if (jt.key() == "copy") d.copy = ProfileString(jt.value(), fk);
                    else if (jt.key() == "read_end") d.set_read_end = true, d.read_end = (uint32_t)ProfileNumber(jt.value(), fk, 0xFFFFFFFFu);
                    else if (jt.key() == "error") d.error = ParseDiskError(jt.value(), fk);
                    else if (jt.key() == "at") d.at = (uint32_t)ProfileNumber(jt.value(), fk, 0xFFFFFFFFu), have_at = true;
                    else if (jt.key() == "call") {
                        d.call = (uint32_t)ProfileNumber(jt.value(), fk, 0xFFFFFFFFu);
                        if (d.call == 0) Bad(fk, "counts from 1");
                    }
                    else if (jt.key() == "count") d.count = (uint32_t)ProfileNumber(jt.value(), fk, 0xFFFFFFFFu), have_count = true;
                    else if (jt.key() == "power_loss") d.power_loss = ParsePowerLoss(jt.value(), fk);
                    else if (jt.key() == "sector") d.sector = (uint32_t)ProfileNumber(jt.value(), fk, 0xFFFFFFFFu), have_sector = true;
                    else if (jt.key() == "tail") d.tail = ParseTail(jt.value(), fk), have_tail = true;
                    else Bad(fk, "unknown field");
                }
                CheckDosFileFault(d, ek, have_at, have_sector, have_tail, have_count);
                p->dos_file_faults.push_back(d);
            }
        } else {
            Bad(k, "unknown field");
        }
    }
    if (p->disk_reported_free_bytes && !p->disk_free_bytes) Bad(f + ".reported_free_bytes", "needs \"free_bytes\"");
}
}  // namespace

BoardProfile ParseProfile(const json& j, const std::vector<std::string>& device_sections) {
    BoardProfile p;
    bool map_given = false, int15_88_given = false, hma_given = false;
    bool e801_given[4] = {false, false, false, false};
    if (!j.is_null() && !j.is_object()) throw ProfileError("board profile: must be a JSON object");
    const json empty = json::object();
    const json& fields = j.is_object() ? j : empty;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const std::string& k = it.key();
        const json& v = it.value();
        if (k == "name") p.name = ProfileString(v, k);
        else if (k == "description") p.description = ProfileString(v, k);
        else if (k == "memory_kb") p.memory_kb = (uint32_t)ProfileNumber(v, k, 1024 * 1024);
        else if (k == "conventional_kb") p.conventional_kb = (uint32_t)ProfileNumber(v, k, 640);
        else if (k == "protected_mode") p.protected_mode = ProfileBool(v, k);
        else if (k == "tick_block_move") p.tick_block_move = ProfileBool(v, k);
        else if (k == "a20_enabled") p.a20_enabled = ProfileBool(v, k);
        else if (k == "dos_in_hma") p.dos_in_hma = ProfileBool(v, k), hma_given = true;
        else if (k == "dos_version") ParseDosVersion(v, &p);
        else if (k == "dos_break") p.dos_break = ProfileBool(v, k);
        else if (k == "oem_update_bits") p.oem_update_bits = (uint16_t)ProfileNumber(v, k, 0xFFFF);
        else if (k == "pm1_enable") p.pm1_enable = (uint16_t)ProfileNumber(v, k, 0xFFFF);
        else if (k == "pm1_status") p.pm1_status = (uint16_t)ProfileNumber(v, k, 0xFFFF);
        else if (k == "oem_d3_answer") {
            if (v.is_string() && v.get<std::string>() == "1 until reset") p.oem_d3_one_until_reset = true;
            else if (v.is_string() && !v.get<std::string>().empty() &&
                     !std::isdigit((unsigned char)v.get<std::string>()[0]))
                Bad(k, "must be a number 0..0xFF or \"1 until reset\"");
            else p.oem_d3_answer = (uint8_t)ProfileNumber(v, k, 0xFF);
        }
        else if (k == "memory_map") map_given = true, ParseMemoryMap(v, &p);
        else if (k == "e801") ParseE801(v, &p, e801_given);
        else if (k == "int15_88") {
            if (v.is_null()) p.int15_88 = false;
            else p.int15_88_kb = (uint16_t)ProfileNumber(v, k, 0xFFFF), int15_88_given = true;
        }
        else if (k == "int15_a20") p.int15_a20 = ProfileBool(v, k);
        else if (k == "cmos_defaults_smi") p.cmos_defaults_smi = ProfileBool(v, k);
        else if (k == "cmos") ParseCmos(v, &p);
        else if (k == "bios_fill") p.bios_fill = (uint8_t)ProfileNumber(v, k, 0xFF);
        else if (k == "bios_records") ParseBiosRecords(v, &p);
        else if (k == "dos_files") ParseDosFiles(v, &p);
        else if (std::find(device_sections.begin(), device_sections.end(), k) != device_sections.end())
            p.device_sections[k] = v;
        else Bad(k, "unknown field");
    }
    if (p.memory_kb < 1088 || p.memory_kb % 4 != 0)
        Bad("memory_kb", "must be a multiple of 4 and at least 1088 (1 MB + 64 KB)");
    if (p.conventional_kb < 64) Bad("conventional_kb", "must be from 64 to 640");
    auto xms = p.device_sections.find("xms");
    bool has_xms = xms != p.device_sections.end() && !xms->second.is_null() &&
                   !(xms->second.is_boolean() && !xms->second.get<bool>());
    if (!hma_given) p.dos_in_hma = has_xms && p.a20_enabled;
    if (p.dos_in_hma && !has_xms) Bad("dos_in_hma", "DOS loads into the HMA only through an XMS driver (\"xms\")");
    if (p.dos_in_hma && !p.a20_enabled) Bad("dos_in_hma", "DOS in the HMA needs the A20 gate on at the start (\"a20_enabled\")");
    if (!map_given) p.memory_map = DefaultMemoryMap(p);
    // E801h and 88h as a BIOS answers for this memory: the KB between 1 MB and
    // 16 MB, the 64 KB blocks above 16 MB, the KB above 1 MB (16 bits).
    uint32_t ext = p.usable_top_kb() - 1024;
    if (!e801_given[0]) p.e801_ax = (uint16_t)std::min<uint32_t>(ext, 15 * 1024);
    if (!e801_given[1]) p.e801_bx = (uint16_t)std::min<uint32_t>(ext > 15 * 1024 ? (ext - 15 * 1024) / 64 : 0, 0xFFFF);
    if (!e801_given[2]) p.e801_cx = p.e801_ax;
    if (!e801_given[3]) p.e801_dx = p.e801_bx;
    if (!int15_88_given) p.int15_88_kb = (uint16_t)std::min<uint32_t>(ext, 0xFFFF);
    return p;
}

ProfileError FlashSectionError(const std::string& what) {
    size_t colon = what.find(": ");
    if (colon == std::string::npos) return ProfileError("board profile: \"flash\": " + what);
    return ProfileError("board profile: field \"" + what.substr(0, colon) + "\"" + what.substr(colon));
}

json ReadProfileFile(const std::string& path) {
    std::vector<uint8_t> text;
    try {
        text = cli::ReadFile(path, "board profile");
    } catch (const cli::PathError& e) {
        throw ProfileError(e.what());
    }
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {  // a syntax error, or a number past what JSON numbers hold
        // The parser's words without its "[json.exception.parse_error.101] " tag.
        std::string what = e.what();
        if (!what.empty() && what[0] == '[' && what.find("] ") != std::string::npos) what.erase(0, what.find("] ") + 2);
        throw ProfileError("board profile " + path + ": not valid JSON: " + what);
    }
}

}  // namespace torlek::sim
