#include "OptionTable.h"

#include <stdexcept>

namespace duzaviv {

namespace {

constexpr std::size_t kIndent = 2;
constexpr std::size_t kLongOnlyIndent = 4;  // so that long names line up under those that follow a letter
constexpr std::size_t kDescriptionColumn = 27;
constexpr std::size_t kGap = 2;

bool isShortSpelling(const std::string& spelling) { return spelling.size() == 2 && spelling[0] == '-'; }
bool isLongSpelling(const std::string& spelling) { return spelling.size() > 2 && spelling.compare(0, 2, "--") == 0; }

}  // namespace

OptionTable::OptionTable(const OptionRow* rows, std::size_t count) : rows_(rows, rows + count) {
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        for (const std::string& spelling : spellingsOf(rows_[index])) {
            if (isLongSpelling(spelling)) longNames_.push_back(spelling.substr(2));
        }
    }
    // The names are kept in longNames_, which no longer grows, so their c_str() stay valid.
    std::size_t name = 0;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        for (const std::string& spelling : spellingsOf(rows_[index])) {
            if (!isLongSpelling(spelling)) continue;
            const int hasValue = rows_[index].value == OptionValue::None ? no_argument : required_argument;
            longOptions_.push_back({longNames_[name++].c_str(), hasValue, nullptr, kLongBase + int(index)});
        }
    }
    longOptions_.push_back({nullptr, 0, nullptr, 0});
}

std::vector<std::string> OptionTable::spellingsOf(const OptionRow& row) {
    std::vector<std::string> spellings;
    const std::string text = row.spellings;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string spelling = text.substr(start, end - start);
        spelling.erase(0, spelling.find_first_not_of(' '));
        spelling.erase(spelling.find_last_not_of(' ') + 1);
        if (!isShortSpelling(spelling) && !isLongSpelling(spelling)) {
            throw std::logic_error("option spelling '" + spelling + "' is neither -X nor --name");
        }
        spellings.push_back(spelling);
        start = end + 1;
    }
    return spellings;
}

std::string OptionTable::shortOptions() const {
    std::string letters;
    for (const OptionRow& row : rows_) {
        for (const std::string& spelling : spellingsOf(row)) {
            if (!isShortSpelling(spelling)) continue;
            letters += spelling[1];
            if (row.value != OptionValue::None) letters += ':';
        }
    }
    return letters;
}

int OptionTable::codeOf(int returned) const {
    if (returned >= kLongBase && returned < kLongBase + int(rows_.size())) return rows_[returned - kLongBase].code;
    for (const OptionRow& row : rows_) {
        for (const std::string& spelling : spellingsOf(row)) {
            if (isShortSpelling(spelling) && spelling[1] == returned) return row.code;
        }
    }
    return returned;
}

std::string OptionTable::spelling(int code) const {
    for (const OptionRow& row : rows_) {
        if (row.code == code) return spellingsOf(row).front();
    }
    return "?";
}

std::string OptionTable::helpLines() const {
    std::string lines;
    for (const OptionRow& row : rows_) {
        std::string left(isLongSpelling(spellingsOf(row).front()) ? kIndent + kLongOnlyIndent : kIndent, ' ');
        left += row.spellings;
        if (*row.valueName != '\0') left += std::string(" ") + row.valueName;
        const std::string description = row.description;
        std::size_t start = 0;
        bool first = true;
        while (start <= description.size()) {
            std::size_t end = description.find('\n', start);
            if (end == std::string::npos) end = description.size();
            if (first && left.size() + kGap <= kDescriptionColumn) {
                lines += left + std::string(kDescriptionColumn - left.size(), ' ');
            } else {
                if (first) lines += left + "\n";
                lines += std::string(kDescriptionColumn, ' ');
            }
            lines += description.substr(start, end - start) + "\n";
            first = false;
            start = end + 1;
        }
    }
    return lines;
}

}  // namespace duzaviv
