/*
 * Prints each check and note as it comes, flushing stdout so that the lines survive a later crash
 * or kill, and counts the checks that failed.
 */
#include "Checks.h"

#include <cstdio>

bool Checks::that(bool held, const std::string& what) {
    std::printf("%s %s\n", held ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!held) ++failures_;
    return held;
}

bool Checks::equalText(const std::string& actual, const std::string& expected, const std::string& what) {
    return that(actual == expected, what + " (got \"" + actual + "\", expected \"" + expected + "\")");
}

void Checks::note(const std::string& text) {
    std::printf("note %s\n", text.c_str());
    std::fflush(stdout);
}
