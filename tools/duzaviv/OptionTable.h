#pragma once

#include <getopt.h>

#include <cstddef>
#include <string>
#include <vector>

namespace duzaviv {

// What the value after an option is, so that help, the manual and the shell completion treat it alike.
enum class OptionValue { None, Adapter, File, Number, Choice, Text };

// One option of a command. A command's options are an array of these rows: the code its handler receives, the
// spellings as the user types them ("-I, --interface"), the value's name ("" for none), its kind, the words a Choice
// takes (blank-separated) and the help text (lines separated by '\n').
struct OptionRow {
    int code;
    const char* spellings;
    const char* valueName;
    OptionValue value;
    const char* choices;
    const char* description;
};

// A command's option rows, read as getopt's strings and as the option lines of its help.
class OptionTable {
public:
    OptionTable(const OptionRow* rows, std::size_t count);

    template <std::size_t N>
    explicit OptionTable(const OptionRow (&rows)[N]) : OptionTable(rows, N) {}

    const std::vector<OptionRow>& rows() const { return rows_; }
    // Every spelling of one row: "-I", "--interface".
    static std::vector<std::string> spellingsOf(const OptionRow& row);

    // getopt_long's short option string and its long options (ending with an all-zero entry). A long option's val is
    // its row's index plus kLongBase; codeOf turns what getopt returned into the row's code.
    std::string shortOptions() const;
    const std::vector<option>& longOptions() const { return longOptions_; }
    int codeOf(int returned) const;

    // The option as the user would type it, for messages: the row's first spelling.
    std::string spelling(int code) const;

    // The help's option lines, descriptions aligned in one column.
    std::string helpLines() const;

    static constexpr int kLongBase = 0x10000;

private:
    std::vector<OptionRow> rows_;
    std::vector<std::string> longNames_;
    std::vector<option> longOptions_;
};

}  // namespace duzaviv
