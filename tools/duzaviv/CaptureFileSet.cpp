/*
 * Keeps one capture file open at a time and decides before a frame whether to move to the next.
 * prepare() checks the elapsed time first and the current file's size second; openNext() then
 * swaps the file. periodStart_ feeds the strftime name and sizeCount_ the number after it, so a
 * new period starts again at number 0. Once prepare() has returned false, file_ is empty and
 * neither current() nor prepare() may be called.
 */
#include "CaptureFileSet.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "ToolError.h"

namespace duzaviv {

namespace {

// Enough digits that every number below files fits: none for one file.
int digitsFor(unsigned long files) {
    // 10 files are numbered 0 to 9 and take one digit, 11 files take two; a single file leaves
    // largest at 0 and gets no digit.
    int digits = 0;
    for (unsigned long largest = files > 0 ? files - 1 : 0; largest > 0; largest /= 10) ++digits;
    return digits;
}

std::string strftimeName(const std::string& pattern, std::time_t start) {
    tm local{};
    localtime_r(&start, &local);
    std::vector<char> text(PATH_MAX + 1);
    const std::size_t length = std::strftime(text.data(), text.size(), pattern.c_str(), &local);
    if (length == 0 && !pattern.empty()) {
        throw ToolError(kExitFailure, "the -w name '" + pattern + "' makes a file name longer than " +
                                          std::to_string(PATH_MAX) + " bytes");
    }
    return std::string(text.data(), length);
}

}  // namespace

std::string CaptureFileSet::fileName(const std::string& name, const Rotation& rotation, std::time_t start,
                                     unsigned long count) {
    const std::string base = rotation.seconds != 0 ? strftimeName(name, start) : name;
    // Numbers come with a size limit only; a count of 0 without -W digits is the plain name.
    const int digits = rotation.largestSize != 0 ? digitsFor(rotation.files) : 0;
    if (count == 0 && digits == 0) return base;
    char number[32];
    std::snprintf(number, sizeof number, "%0*lu", digits, count);
    return base + number;
}

CaptureFileSet::CaptureFileSet(const std::string& name, const Rotation& rotation, const Opener& open,
                               std::time_t nowSeconds)
    : name_(name), rotation_(rotation), open_(open), periodStart_(nowSeconds) {
    currentName_ = fileName(name_, rotation_, periodStart_, 0);
    file_ = open_(currentName_);
}

bool CaptureFileSet::prepare(std::time_t nowSeconds, const std::function<Statistics()>& statistics) {
    if (rotation_.seconds != 0 && nowSeconds - periodStart_ >= static_cast<std::time_t>(rotation_.seconds)) {
        // The new period starts at this frame, not at a multiple of the length: with 60 seconds
        // from 100, a frame at 175 starts a period that lasts to 235.
        periodStart_ = nowSeconds;
        ++periods_;
        if (rotation_.largestSize == 0 && rotation_.files != 0 && periods_ >= rotation_.files) {
            file_->close(statistics());
            file_.reset();
            std::fprintf(stderr, "Maximum file limit reached: %lu\n", rotation_.files);
            return false;
        }
        sizeCount_ = 0;
        openNext(periodStart_, 0, statistics());
    }
    if (rotation_.largestSize != 0 && file_->size() > rotation_.largestSize) {
        ++sizeCount_;
        if (rotation_.files != 0 && sizeCount_ >= rotation_.files) sizeCount_ = 0;
        openNext(periodStart_, sizeCount_, statistics());
    }
    return true;
}

void CaptureFileSet::openNext(std::time_t start, unsigned long count, const Statistics& statistics) {
    // The old file is closed before the opener runs, as the next name can be the same path: with
    // -C and -W 1 the number stays 0.
    file_->close(statistics);
    file_.reset();
    currentName_ = fileName(name_, rotation_, start, count);
    file_ = open_(currentName_);
}

}  // namespace duzaviv
