#pragma once

#include <string>

// The checks of one row of the Wine table, each printed on a line of its own ("ok" or "FAILED"), so that the row's
// output file says what held and what did not.
class Checks {
public:
    // Records the check and returns whether it held.
    bool that(bool held, const std::string& what);
    template <typename Value>
    bool equal(const Value& actual, const Value& expected, const std::string& what) {
        return that(actual == expected,
                    what + " (got " + std::to_string(actual) + ", expected " + std::to_string(expected) + ")");
    }
    bool equalText(const std::string& actual, const std::string& expected, const std::string& what);
    // A note that is not a check: what the row measured.
    void note(const std::string& text);
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};
