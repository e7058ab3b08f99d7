#include "platform/setupapi/InfFile.h"

#include <map>

#include "platform/SetupApi.h"

namespace platform {

namespace {

constexpr char16_t kEndOfFileMark = 0x1A;
constexpr std::size_t kMaxSectionName = 255;
constexpr char16_t kStringsSection[] = u"strings";

struct DirectoryId {
    const char16_t* id;
    const char16_t* folder;
};
const DirectoryId kDirectoryIds[] = {
    {u"10", u"C:\\Windows"},
    {u"11", u"C:\\Windows\\System32"},
    {u"12", u"C:\\Windows\\System32\\drivers"},
    {u"17", u"C:\\Windows\\inf"},
    {u"24", u"C:\\"},
};

char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string lowered(const std::u16string& text) {
    std::u16string result(text);
    for (char16_t& c : result) c = lowerAscii(c);
    return result;
}

// A carriage return that does not end a line is a blank.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r'; }

// Strict UTF-8 into UTF-16; false when the bytes are not UTF-8.
bool decodeUtf8(const std::string& bytes, std::size_t start, std::u16string& text) {
    text.clear();
    for (std::size_t i = start; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        unsigned int length = 0;
        char32_t code = 0;
        if (lead < 0x80) { length = 1; code = lead; }
        else if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1F; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0F; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; code = lead & 0x07; }
        else return false;
        if (i + length > bytes.size()) return false;
        for (unsigned int k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return true;
}

bool decode(const std::string& bytes, std::u16string& text) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE) {
        if (bytes.size() % 2 != 0) return false;
        text.clear();
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(byteAt(i) | (byteAt(i + 1) << 8)));
        return true;
    }
    if (bytes.size() >= 2 && byteAt(0) == 0xFE && byteAt(1) == 0xFF) return false;
    const bool utf8Mark = bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF;
    if (decodeUtf8(bytes, utf8Mark ? 3 : 0, text)) return true;
    if (utf8Mark) return false;
    text.assign(bytes.begin(), bytes.end());
    for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = byteAt(i);
    return true;
}

// Lines end at a line feed, with the carriage return before it; a NUL reads as a blank.
std::vector<std::u16string> physicalLines(const std::u16string& text) {
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == kEndOfFileMark) break;
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
        if (c == u'\n') lines.emplace_back();
        else lines.back().push_back(c == 0 ? u' ' : c);
    }
    return lines;
}

// A section header starts with '[' after blanks; its name runs to the first ']' (npos when there is none).
bool isSectionHeader(const std::u16string& line, std::size_t* nameStart, std::size_t* nameEnd) {
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    if (start >= line.size() || line[start] != u'[') return false;
    *nameStart = start + 1;
    *nameEnd = line.find(u']', start + 1);
    return true;
}

bool hasStringsSection(const std::vector<std::u16string>& lines) {
    for (const std::u16string& line : lines) {
        std::size_t nameStart = 0;
        std::size_t nameEnd = 0;
        if (isSectionHeader(line, &nameStart, &nameEnd) && nameEnd != std::u16string::npos &&
            lowered(line.substr(nameStart, nameEnd - nameStart)) == kStringsSection)
            return true;
    }
    return false;
}

}  // namespace

// Turns physical lines into sections of logical lines.
class InfParser {
public:
    InfParser(const std::vector<std::u16string>& lines, InfFile& inf)
        : lines_(lines), inf_(inf), linesBeforeSectionsIgnored_(hasStringsSection(lines)) {}

    bool run(InfFile::Error& error) {
        while (row_ < lines_.size()) {
            if (!parseLogicalLine()) {
                error.code = errorCode_;
                error.line = errorLine_;
                return false;
            }
        }
        substituteStrings();
        return true;
    }

private:
    // One field being read: its text, and how much of it counts (blanks outside quotes at the end do not).
    struct Field {
        std::u16string text;
        std::size_t significant = 0;
        bool started = false;

        void add(char16_t c, bool counts) {
            if (!counts && !started) return;
            text.push_back(c);
            started = true;
            if (counts) significant = text.size();
        }
        void markQuoted() { started = true; }
        // A continued field goes on right after its last character that counts.
        void dropTrailingBlanks() { text.resize(significant); }
        std::u16string finish() {
            text.resize(significant);
            return text;
        }
    };

    bool fail(DWORD code, std::size_t row) {
        errorCode_ = code;
        errorLine_ = static_cast<unsigned int>(row + 1);
        return false;
    }

    // A backslash continues its line when nothing but blanks, backslashes or a comment follows it.
    static bool continuesLine(const std::u16string& line, std::size_t from) {
        for (std::size_t i = from; i < line.size(); ++i) {
            if (line[i] == u';') return true;
            if (!isBlank(line[i]) && line[i] != u'\\') return false;
        }
        return true;
    }

    bool parseLogicalLine() {
        const std::size_t first = row_;
        std::size_t nameStart = 0;
        std::size_t nameEnd = 0;
        if (isSectionHeader(lines_[row_], &nameStart, &nameEnd)) {
            ++row_;
            return parseSectionHeader(lines_[first], nameStart, nameEnd, first);
        }

        InfFile::Line parsed;
        parsed.number = static_cast<unsigned int>(first + 1);
        Field field;
        bool sawSeparator = false;
        bool continued = true;
        while (continued) {
            continued = false;
            if (row_ >= lines_.size()) break;
            const std::u16string& text = lines_[row_];
            std::size_t i = 0;
            if (row_++ > first) {
                while (i < text.size() && isBlank(text[i])) ++i;
            }
            // A quote left open runs to the end of its line.
            bool inQuotes = false;
            for (; i < text.size(); ++i) {
                const char16_t c = text[i];
                if (inQuotes) {
                    if (c != u'"') { field.add(c, true); continue; }
                    if (i + 1 < text.size() && text[i + 1] == u'"') { field.add(u'"', true); ++i; continue; }
                    inQuotes = false;
                    continue;
                }
                if (c == u';') break;
                if (c == u'"') { inQuotes = true; field.markQuoted(); continue; }
                if (c == u'\\' && continuesLine(text, i + 1)) {
                    field.dropTrailingBlanks();
                    continued = true;
                    break;
                }
                if (c == u'=' && !parsed.hasKey && !sawSeparator) {
                    parsed.hasKey = true;
                    parsed.key = field.finish();
                    field = Field();
                    continue;
                }
                if (c == u',') {
                    sawSeparator = true;
                    parsed.fields.push_back(field.finish());
                    field = Field();
                    continue;
                }
                field.add(c, !isBlank(c));
            }
        }
        // After an '=' there is always a field, if an empty one.
        if (field.started || sawSeparator || parsed.hasKey) parsed.fields.push_back(field.finish());
        if (!parsed.hasKey && parsed.fields.empty()) return true;
        // A line of one field and no '=' is found by that field as its key too.
        if (!parsed.hasKey && parsed.fields.size() == 1) {
            parsed.hasKey = true;
            parsed.key = parsed.fields.front();
        }
        if (current_ < 0) return linesBeforeSectionsIgnored_ ? true : fail(ERROR_EXPECTED_SECTION_NAME, first);
        inf_.sections_[static_cast<std::size_t>(current_)].lines.push_back(std::move(parsed));
        return true;
    }

    // The name is kept as written, blanks and all, and whatever follows its ']' is ignored.
    bool parseSectionHeader(const std::u16string& line, std::size_t nameStart, std::size_t nameEnd, std::size_t row) {
        if (nameEnd == std::u16string::npos) return fail(ERROR_BAD_SECTION_NAME_LINE, row);
        if (nameEnd - nameStart > kMaxSectionName) return fail(ERROR_SECTION_NAME_TOO_LONG, row);
        const std::u16string name = line.substr(nameStart, nameEnd - nameStart);
        const std::u16string folded = lowered(name);
        const auto known = indexByName_.find(folded);
        if (known != indexByName_.end()) {
            current_ = known->second;
            return true;
        }
        current_ = static_cast<int>(inf_.sections_.size());
        indexByName_.emplace(folded, current_);
        inf_.sections_.push_back(InfFile::Section{name, {}});
        return true;
    }

    // Every section but [Strings] itself, whose values are taken as written.
    void substituteStrings() {
        const auto strings = indexByName_.find(kStringsSection);
        const int stringsIndex = strings == indexByName_.end() ? -1 : strings->second;
        std::map<std::u16string, std::u16string> table;
        if (stringsIndex >= 0) {
            for (const InfFile::Line& line : inf_.sections_[static_cast<std::size_t>(stringsIndex)].lines) {
                if (!line.hasKey) continue;
                table.emplace(lowered(line.key), line.fields.empty() ? std::u16string() : line.fields.front());
            }
        }
        for (std::size_t s = 0; s < inf_.sections_.size(); ++s) {
            if (static_cast<int>(s) == stringsIndex) continue;
            for (InfFile::Line& line : inf_.sections_[s].lines) {
                line.key = substitute(line.key, table);
                for (std::u16string& value : line.fields) value = substitute(value, table);
            }
        }
    }

    // %name% from the table, else a directory id's folder; %% as one percent sign; unknown names and a lone % stay
    // as written. A folder that ends in a backslash stands in for the backslash that follows it.
    static std::u16string substitute(const std::u16string& text, const std::map<std::u16string, std::u16string>& table) {
        if (text.find(u'%') == std::u16string::npos) return text;
        std::u16string result;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != u'%') { result.push_back(text[i]); continue; }
            std::size_t close = text.find(u'%', i + 1);
            if (close == std::u16string::npos) { result.append(text, i, std::u16string::npos); break; }
            if (close == i + 1) { result.push_back(u'%'); i = close; continue; }
            const std::u16string name = text.substr(i + 1, close - i - 1);
            const auto found = table.find(lowered(name));
            const std::u16string folder = found == table.end() ? InfFile::folderOfDirectoryId(name) : std::u16string();
            if (found != table.end()) {
                result.append(found->second);
            } else if (!folder.empty()) {
                result.append(folder);
                if (folder.back() == u'\\' && close + 1 < text.size() && text[close + 1] == u'\\') ++close;
            } else {
                result.append(text, i, close - i + 1);
            }
            i = close;
        }
        return result;
    }

    const std::vector<std::u16string>& lines_;
    InfFile& inf_;
    // Setup reads past lines before the first section only in a file with a [Strings] section.
    const bool linesBeforeSectionsIgnored_;
    std::size_t row_ = 0;
    int current_ = -1;
    std::map<std::u16string, int> indexByName_;
    DWORD errorCode_ = 0;
    unsigned int errorLine_ = 0;
};

std::unique_ptr<InfFile> InfFile::parse(const std::string& bytes, Error& error) {
    error = Error();
    std::u16string text;
    if (!decode(bytes, text)) {
        error.code = ERROR_GENERAL_SYNTAX;
        error.line = 1;
        return nullptr;
    }
    auto inf = std::make_unique<InfFile>();
    const std::vector<std::u16string> lines = physicalLines(text);
    InfParser parser(lines, *inf);
    if (!parser.run(error)) return nullptr;
    return inf;
}

std::u16string InfFile::folderOfDirectoryId(const std::u16string& id) {
    for (const DirectoryId& known : kDirectoryIds)
        if (id == known.id) return known.folder;
    return std::u16string();
}

bool InfFile::equalNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

int InfFile::sectionIndex(const std::u16string& name) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (equalNoCase(sections_[i].name, name)) return static_cast<int>(i);
    return -1;
}

const InfFile::Section* InfFile::findSection(const std::u16string& name) const {
    const int index = sectionIndex(name);
    return index < 0 ? nullptr : &sections_[static_cast<std::size_t>(index)];
}

std::u16string InfFile::value(const std::u16string& section, const std::u16string& key) const {
    const Section* found = findSection(section);
    if (found == nullptr) return std::u16string();
    for (const Line& line : found->lines)
        if (line.hasKey && equalNoCase(line.key, key)) return line.fields.empty() ? std::u16string() : line.fields[0];
    return std::u16string();
}

bool InfFile::hasWin4Signature() const {
    const std::u16string signature = value(u"Version", u"Signature");
    return equalNoCase(signature, u"$Windows NT$") || equalNoCase(signature, u"$Chicago$") ||
           equalNoCase(signature, u"$Windows 95$");
}

}  // namespace platform
