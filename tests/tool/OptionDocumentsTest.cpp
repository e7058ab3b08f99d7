// Each command's option table against what users read and type: its help, the manual page and the bash completion.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptersCommand.h"
#include "ArpingOptions.h"
#include "CaptureOptions.h"
#include "DriverOptions.h"
#include "OptionTable.h"
#include "PingOptions.h"
#include "SendOptions.h"
#include "Process.h"
#include "TempDir.h"

using duzaviv::OptionRow;
using duzaviv::OptionTable;
using duzaviv::OptionValue;
using testing_support::Process;
using testing_support::ProcessResult;
using testing_support::TempDir;

namespace {

const char kManPage[] = DUZAVIV_SOURCE_DIR "/doc/duzaviv.1";
const char kCompletion[] = DUZAVIV_SOURCE_DIR "/doc/duzaviv.bash-completion";
const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";
// The manual describes these once for every command.
const char kEveryCommandSection[] = "Options of every command";

struct Command {
    const char* name;
    const OptionTable& (*table)();
    std::string (*usage)();
};

const Command kCommands[] = {
    {"ping", &duzaviv::PingOptions::table, &duzaviv::PingOptions::usage},
    {"arping", &duzaviv::ArpingOptions::table, &duzaviv::ArpingOptions::usage},
    {"capture", &duzaviv::CaptureOptions::table, &duzaviv::CaptureOptions::usage},
    {"send", &duzaviv::SendOptions::table, &duzaviv::SendOptions::usage},
    {"driver", &duzaviv::DriverOptions::table, &duzaviv::DriverOptions::usage},
    {"adapters", &duzaviv::AdaptersCommand::table, &duzaviv::AdaptersCommand::usage},
};

void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> spellingsOf(const OptionTable& table) {
    std::set<std::string> spellings;
    for (const OptionRow& row : table.rows()) {
        for (const std::string& spelling : OptionTable::spellingsOf(row)) spellings.insert(spelling);
    }
    return spellings;
}

std::string joined(const std::set<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The manual's tag lines (the line after each .TP), as plain text, by the .SS section they stand in.
std::map<std::string, std::vector<std::string>> manualTags() {
    std::map<std::string, std::vector<std::string>> tags;
    std::istringstream lines(readText(kManPage));
    std::string line;
    std::string section;
    bool tagNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SS ", 0) == 0) {
            section = line.substr(4);
            tags[section];
        } else if (line.rfind(".SH ", 0) == 0) {
            section.clear();
        } else if (tagNext && !section.empty()) {
            std::string plain = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
            plain = std::regex_replace(plain, std::regex(R"(\\-)"), "-");
            plain = std::regex_replace(plain, std::regex(R"(^\.[A-Z]+ )"), "");
            plain = std::regex_replace(plain, std::regex("\""), "");
            tags[section].push_back(plain);
        }
        tagNext = line == ".TP";
    }
    return tags;
}

std::set<std::string> spellingsIn(const std::vector<std::string>& tagLines) {
    std::set<std::string> spellings;
    const std::regex spelling(R"((^|[\s,(])(--?[A-Za-z0-9][A-Za-z0-9-]*))");
    for (const std::string& line : tagLines) {
        for (std::sregex_iterator it(line.begin(), line.end(), spelling), end; it != end; ++it) {
            spellings.insert((*it)[2]);
        }
    }
    return spellings;
}

// What bash offers for each line, through the bash-completion package and the completion file: one bash for all.
std::vector<std::string> complete(const std::vector<std::vector<std::string>>& lines, const std::string& folder) {
    std::string script = "cd '" + folder + "' || exit 3\nsource " + kBashCompletion + " || exit 3\nsource " +
                         kCompletion + " || exit 3\n";
    for (const std::vector<std::string>& words : lines) {
        std::string array;
        std::string line;
        for (const std::string& word : words) {
            array += " '" + word + "'";
            line += (line.empty() ? "" : " ") + word;
        }
        script += "COMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; COMP_LINE='" +
                  line + "'; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _duzaviv; echo \"${COMPREPLY[*]}\"\n";
    }
    const ProcessResult result = Process::run({"bash", "--norc", "--noprofile", "-c", script});
    EXPECT_TRUE(result.ok()) << result.describe();
    std::vector<std::string> offers;
    std::istringstream out(result.out);
    std::string offer;
    while (std::getline(out, offer)) offers.push_back(offer);
    EXPECT_EQ(offers.size(), lines.size()) << result.describe();
    offers.resize(lines.size());
    return offers;
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> set;
    std::istringstream in(text);
    std::string word;
    while (in >> word) set.insert(word);
    return set;
}

std::set<std::string> dashWords(const std::string& text) {
    std::set<std::string> set;
    for (const std::string& word : words(text)) {
        if (word[0] == '-') set.insert(word);
    }
    return set;
}

class OptionDocumentsTest : public ::testing::TestWithParam<Command> {};

TEST_P(OptionDocumentsTest, HelpGivesEachOptionItsOwnLine) {
    const std::string usage = GetParam().usage();
    for (const OptionRow& row : GetParam().table().rows()) {
        const std::string start = std::string(row.spellings) + (*row.valueName ? std::string(" ") + row.valueName : "");
        const std::regex own("(^|\\n) +" + std::regex_replace(start, std::regex(R"([|.()\\-])"), "\\$&") +
                             "( |\\n)");
        EXPECT_TRUE(std::regex_search(usage, own)) << "no line of its own for '" << start << "' in:\n" << usage;
    }
}

TEST_P(OptionDocumentsTest, ManualNamesTheOptionsOfTheTable) {
    const std::map<std::string, std::vector<std::string>> tags = manualTags();
    ASSERT_TRUE(tags.count(GetParam().name)) << "no section '" << GetParam().name << "' in " << kManPage;
    ASSERT_TRUE(tags.count(kEveryCommandSection)) << "no section '" << kEveryCommandSection << "' in " << kManPage;
    const std::set<std::string> common = spellingsIn(tags.at(kEveryCommandSection));
    std::set<std::string> documented = spellingsIn(tags.at(GetParam().name));
    documented.insert(common.begin(), common.end());
    EXPECT_EQ(joined(documented), joined(spellingsOf(GetParam().table())));

    // Each value is named in the manual as in the help.
    for (const OptionRow& row : GetParam().table().rows()) {
        if (*row.valueName == '\0') continue;
        const std::string first = OptionTable::spellingsOf(row).front();
        bool named = false;
        for (const std::string& tag : tags.at(GetParam().name)) {
            if (spellingsIn({tag}).count(first) && tag.find(row.valueName) != std::string::npos) named = true;
        }
        EXPECT_TRUE(named) << first << " is not shown with " << row.valueName << " in the manual";
    }
}

TEST_P(OptionDocumentsTest, CompletionOffersTheOptionsOfTheTable) {
    TempDir folder("duzaviv-completion");
    const std::set<std::string> table = spellingsOf(GetParam().table());
    // After the command, and after an option that takes no value, the same options are offered.
    std::vector<std::vector<std::string>> lines = {{"duzaviv", GetParam().name, "-"}};
    for (const OptionRow& row : GetParam().table().rows()) {
        if (row.value != OptionValue::None) continue;
        lines.push_back({"duzaviv", GetParam().name, OptionTable::spellingsOf(row).front(), "-"});
    }
    const std::vector<std::string> offers = complete(lines, folder.path());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(joined(dashWords(offers[i])), joined(table)) << "after '" << lines[i][2] << "'";
    }
}

TEST_P(OptionDocumentsTest, CompletionOffersWhatEachValueCanBe) {
    TempDir folder("duzaviv-completion");
    std::ofstream(folder.file("frames.pcap")).put('\n');
    const std::set<std::string> adapters = words(Process::run({"ls", "/sys/class/net"}).out);
    std::vector<std::vector<std::string>> lines;
    std::vector<const OptionRow*> rows;
    std::vector<std::string> spellings;
    for (const OptionRow& row : GetParam().table().rows()) {
        if (row.value == OptionValue::None) continue;
        for (const std::string& spelling : OptionTable::spellingsOf(row)) {
            lines.push_back({"duzaviv", GetParam().name, spelling, ""});
            rows.push_back(&row);
            spellings.push_back(spelling);
        }
    }
    if (lines.empty()) return;  // a command without values
    const std::vector<std::string> offers = complete(lines, folder.path());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(spellings[i]);
        const OptionRow& row = *rows[i];
        switch (row.value) {
            case OptionValue::Adapter: EXPECT_EQ(joined(words(offers[i])), joined(adapters)); break;
            case OptionValue::File: EXPECT_EQ(offers[i], "frames.pcap"); break;
            case OptionValue::Choice: EXPECT_EQ(joined(words(offers[i])), joined(words(row.choices))); break;
            case OptionValue::Number:
            case OptionValue::Text: EXPECT_EQ(offers[i], ""); break;
            case OptionValue::None: break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachCommand, OptionDocumentsTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& info) { return info.param.name; });

}  // namespace
