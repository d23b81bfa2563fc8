/*
 * Numbers a program's file calls per name pattern, picks the planned fault a call meets, and keeps
 * a JSON trace of the calls that match the trace pattern. Plan sets the patterns; Count then does
 * the numbering, after saving the old counters in undo_. ForgetCall puts those back once, for the
 * latest counted call, until BeginCall ends that right.
 */
#include "sim/dos/dos_calls.h"

#include <cstdio>

#include "sim/dos/dos_names.h"

namespace torlek::sim {

namespace {

// The trace stops listing here; the rest are only counted.
constexpr size_t kMaxTraced = 65536;

}  // namespace

void DosCallPlan::Plan(const std::vector<DosFileFault>& faults, std::string trace) {
    entries_.clear();
    for (const DosFileFault& f : faults) {
        std::string pattern;
        // An entry without a call number, or whose name does not parse as a pattern, is left out
        // and so never counts.
        if (!f.call || ParseDosPattern(f.name, &pattern) != 0) continue;
        entries_.push_back(Entry{f, pattern, 0});
    }
    trace_pattern_.clear();
    if (!trace.empty() && ParseDosPattern(trace, &trace_pattern_) != 0) trace_pattern_.clear();
}

bool DosCallPlan::Matches(const std::string& pattern, const DosCall& call) {
    // The two names are joined by "or", so a rename whose old and new names both match still
    // counts once.
    return DosPatternMatches(pattern, call.name) || (!call.to.empty() && DosPatternMatches(pattern, call.to));
}

CallAction DosCallPlan::Count(const DosCall& call) {
    undo_.counted = true;
    undo_.seen.resize(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) undo_.seen[i] = entries_[i].seen;
    undo_.traced = traced_;
    undo_.trace_size = trace_.size();
    undo_.not_listed = not_listed_;

    CallAction a;
    bool decided = false;
    for (Entry& e : entries_) {
        if (!Matches(e.pattern, call)) continue;
        uint32_t n = ++e.seen;
        const DosFileFault& f = e.fault;
        // A power loss acts at exactly call f.call, a disk error at f.count calls from there on,
        // or at every later one when f.count is 0: call 3 with count 2 acts at 3 and 4.
        bool acts = f.power_loss != DosFileFault::Power::kNone
                        ? n == f.call
                        : n >= f.call && (f.count == 0 || n - f.call < f.count);
        // An entry that loses to an earlier one has still counted the call, so its numbers do not
        // depend on the order of the plan.
        if (!acts || decided) continue;
        decided = true;
        a.power = f.power_loss;
        a.sector = f.sector;
        a.tail = f.tail;
        a.error = f.error;
        a.number = n;
        a.pattern = f.name;
    }
    if (tracing() && Matches(trace_pattern_, call)) {
        uint32_t n = ++traced_;
        if (trace_.size() < kMaxTraced) {
            char ah[3];
            std::snprintf(ah, sizeof ah, "%02X", call.ah);
            nlohmann::json j = {{"n", n}, {"ah", ah}, {"call", call.what}, {"name", call.name}};
            if (!call.to.empty()) j["to"] = call.to;
            if (call.io) {
                j["pos"] = call.pos;
                j["bytes"] = call.bytes;
                if (call.ah == 0x40) j["sectors"] = call.Sectors();
            }
            trace_.push_back(std::move(j));
        } else {
            ++not_listed_;
        }
    }
    return a;
}

void DosCallPlan::ForgetCall() {
    if (!undo_.counted) return;
    undo_.counted = false;
    for (size_t i = 0; i < entries_.size() && i < undo_.seen.size(); ++i) entries_[i].seen = undo_.seen[i];
    traced_ = undo_.traced;
    while (trace_.size() > undo_.trace_size) trace_.erase(trace_.size() - 1);
    not_listed_ = undo_.not_listed;
}

nlohmann::json DosCallPlan::Trace() const {
    nlohmann::json j = {{"calls", trace_}};
    if (not_listed_) j["calls_not_listed"] = not_listed_;
    return j;
}

}  // namespace torlek::sim
