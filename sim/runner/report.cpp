#include "sim/runner/report.h"

#include "sim/runner/run_result.h"

namespace torlek::sim {

const char* EndKindName(EndKind kind) {
    switch (kind) {
        case EndKind::kRunning: return "running";
        case EndKind::kExit: return "exit";
        case EndKind::kReset: return "reset";
        case EndKind::kFault: return "fault";
        case EndKind::kComplaint: return "complaint";
        case EndKind::kPowerLoss: return "power_loss";
        case EndKind::kBreak: return "break";
        case EndKind::kCriticalAbort: return "critical_abort";
    }
    return "?";
}

int Outcome::ExitStatus() const {
    switch (kind) {
        case EndKind::kExit: return status;
        case EndKind::kReset: return 0;
        default: return kRunnerFailureStatus;
    }
}

void Report::Note(std::string text) {
    // A program that loops over an unsupported call must not grow the report without end.
    constexpr size_t kMaxNotes = 1000;
    if (notes.size() < kMaxNotes) notes.push_back(std::move(text));
    else if (notes.size() == kMaxNotes) notes.push_back("(further notes dropped)");
}

nlohmann::json Report::ToJson() const {
    using nlohmann::json;
    json j;
    j["format"] = 1;
    j["runner"] = runner;
    j["board"] = board_name;
    json end = {{"kind", EndKindName(outcome.kind)}};
    if (outcome.kind == EndKind::kExit) end["status"] = outcome.status;
    if (!outcome.reason.empty()) end["reason"] = outcome.reason;
    j["end"] = end;
    j["exit_status"] = outcome.ExitStatus();

    json writes = json::array();
    for (const PortWrite& w : port_writes) {
        json e = {{"port", w.port}, {"size", w.size}, {"value", w.value}};
        if (w.count > 1) e["count"] = w.count;
        writes.push_back(std::move(e));
    }
    j["port_writes"] = std::move(writes);
    json a20 = json::array();
    for (const A20Change& c : a20_changes) a20.push_back({{"on", c.on}, {"by", c.by}});
    j["a20_changes"] = std::move(a20);
    j["flat_changes"] = flat_changes;
    j["oem_notifications"] = oem_notifications;
    json calls = json::array();
    for (const OemBitsCall& c : oem_bits_calls) calls.push_back({{"ax", c.ax}, {"cx", c.cx}});
    j["oem_bits_calls"] = calls;
    json cmos = json::array();
    for (const CmosChange& c : cmos_changes)
        cmos.push_back({{"index", c.index}, {"old", c.old_value}, {"new", c.new_value}});
    j["cmos_changes"] = cmos;
    j["resets"] = resets;
    j["faults"] = faults;
    j["console_bytes"] = console_bytes;
    j["memory"] = {{"peak_conventional_paragraphs", peak_conventional_paras},
                   {"peak_conventional_bytes", (uint64_t)peak_conventional_paras * 16}};
    if (stack_bytes >= 0) j["memory"]["stack_bytes"] = stack_bytes;
    if (counts_instructions) j["instructions"] = instructions;
    // The SMI flash service replaces this with its own section (docs/board-flash.md).
    j["smi"] = {{"commands", json::object()}, {"failed", json::array()}};
    j["notes"] = notes;
    j["final"] = final_state;
    for (auto it = sections.begin(); it != sections.end(); ++it) j[it.key()] = it.value();
    return j;
}

void TakeReport(nlohmann::json report, RunResult* res) {
    res->status = report.value("exit_status", kRunnerFailureStatus);
    res->end = EndKind::kComplaint;
    if (report.contains("end") && report["end"].is_object()) {
        std::string kind = report["end"].value("kind", "complaint");
        for (EndKind k : {EndKind::kExit, EndKind::kReset, EndKind::kFault, EndKind::kComplaint, EndKind::kPowerLoss,
                          EndKind::kBreak, EndKind::kCriticalAbort})
            if (kind == EndKindName(k)) res->end = k;
        res->reason = report["end"].value("reason", "");
    }
    res->report = std::move(report);
}

}  // namespace torlek::sim
