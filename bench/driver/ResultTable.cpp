#include "ResultTable.h"

#include <cmath>

namespace driver_bench {
namespace {

constexpr double kTwice = 2.0;

std::string number(double value) {
    char text[32];
    if (std::fabs(value) >= 1e6) {
        std::snprintf(text, sizeof text, "%.3fM", value / 1e6);
    } else if (std::fabs(value) >= 1e4) {
        std::snprintf(text, sizeof text, "%.1fk", value / 1e3);
    } else if (value == std::floor(value)) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.2f", value);
    }
    return text;
}

}  // namespace

void ResultTable::section(const std::string& title) {
    Row row;
    row.figure = title;
    row.heading = true;
    rows_.push_back(row);
}

bool ResultTable::met(const Row& row) {
    switch (row.goal) {
    case Goal::AtLeastPeer:
        return row.ours >= row.peerValue;
    case Goal::AtMostPeer:
        return row.ours <= row.peerValue;
    case Goal::AtMostTwicePeer:
        return row.ours <= kTwice * row.peerValue;
    case Goal::BelowLimit:
        return row.ours < row.limit;
    case Goal::AtLeastShareOfPeer:
        return row.ours >= row.limit * row.peerValue;
    case Goal::AtMostShareOfPeer:
        return row.ours <= row.limit * row.peerValue;
    case Goal::None:
        return true;
    }
    return true;
}

std::string ResultTable::goalText(const Row& row) {
    switch (row.goal) {
    case Goal::AtLeastPeer:
        return ">= peer";
    case Goal::AtMostPeer:
        return "<= peer";
    case Goal::AtMostTwicePeer:
        return "<= 2 x peer";
    case Goal::BelowLimit:
        return "< " + number(row.limit) + " " + row.unit;
    case Goal::AtLeastShareOfPeer:
        return ">= " + number(row.limit) + " x peer";
    case Goal::AtMostShareOfPeer:
        return "<= " + number(row.limit) + " x peer";
    case Goal::None:
        return "";
    }
    return "";
}

int ResultTable::misses() const {
    int count = 0;
    for (const Row& row : rows_) {
        if (!met(row)) ++count;
    }
    return count;
}

void ResultTable::print(std::FILE* out) const {
    const char* format = "%-46s %12s %-10s %-30s %12s %7s  %-14s %s\n";
    std::fprintf(out, format, "figure", "duzAviv", "unit", "peer", "peer value", "ratio", "goal", "met");
    for (const Row& row : rows_) {
        if (row.heading) {
            std::fprintf(out, "\n== %s\n", row.figure.c_str());
            continue;
        }
        const bool hasPeer = !row.peer.empty();
        std::string ratio = "-";
        if (hasPeer && row.peerValue != 0) ratio = number(row.ours / row.peerValue);
        const std::string verdict = row.goal == Goal::None ? "" : (met(row) ? "yes" : "NO");
        std::fprintf(out, format, row.figure.c_str(), number(row.ours).c_str(), row.unit.c_str(), row.peer.c_str(),
                     hasPeer ? number(row.peerValue).c_str() : "", ratio.c_str(), goalText(row).c_str(),
                     verdict.c_str());
    }
}

void ResultTable::printMarkdown(std::FILE* out, const std::string& command) const {
    std::fprintf(out, "Measured by `%s`:\n", command.c_str());
    bool tableOpen = false;
    for (const Row& row : rows_) {
        if (row.heading) {
            std::fprintf(out, "\n### %s\n\n", row.figure.c_str());
            tableOpen = false;
            continue;
        }
        if (!tableOpen) {
            std::fprintf(out, "| figure | duzAviv | peer | peer's | ratio | goal | met |\n|---|---|---|---|---|---|---|\n");
            tableOpen = true;
        }
        const bool hasPeer = !row.peer.empty();
        std::string ratio;
        if (hasPeer && row.peerValue != 0) ratio = number(row.ours / row.peerValue);
        const std::string verdict = row.goal == Goal::None ? "" : (met(row) ? "yes" : "no");
        std::fprintf(out, "| %s | %s %s | %s | %s | %s | %s | %s |\n", row.figure.c_str(), number(row.ours).c_str(),
                     row.unit.c_str(), row.peer.c_str(), hasPeer ? number(row.peerValue).c_str() : "", ratio.c_str(),
                     goalText(row).c_str(), verdict.c_str());
    }
}

}  // namespace driver_bench
