#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace driver_bench {

// The figures of one run, each beside its peer with their ratio and whether the goal is met.
class ResultTable {
public:
    enum class Goal {
        None,              // for information
        AtLeastPeer,       // ours >= peer
        AtMostPeer,        // ours <= peer
        AtMostTwicePeer,   // ours <= 2 x peer
        BelowLimit,        // ours < limit
        AtLeastShareOfPeer,  // ours >= limit x peer
        AtMostShareOfPeer,   // ours <= limit x peer
    };

    struct Row {
        std::string figure;
        double ours = 0;
        std::string unit;
        std::string peer;  // empty: no peer
        double peerValue = 0;
        Goal goal = Goal::None;
        double limit = 0;  // the limit, or the share of the peer
        bool heading = false;  // a section title: only figure is shown
    };

    void add(const Row& row) { rows_.push_back(row); }
    void section(const std::string& title);
    void print(std::FILE* out) const;
    // The same figures as a Markdown table for doc/performance.md, headed by the command that measured them.
    void printMarkdown(std::FILE* out, const std::string& command) const;
    // Rows whose goal is not met.
    int misses() const;

private:
    static bool met(const Row& row);
    static std::string goalText(const Row& row);

    std::vector<Row> rows_;
};

}  // namespace driver_bench
