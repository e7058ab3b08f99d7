#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace platform {

// An INF file read whole, as Setup reads one: sections of lines, each line with an optional key and its
// comma-separated fields, with quotes removed, comments and continuations joined, and %name% replaced from the
// [Strings] section or by the folder of a directory id.
class InfFile {
public:
    struct Line {
        bool hasKey = false;
        std::u16string key;
        std::vector<std::u16string> fields;
        unsigned int number = 0;  // the physical line it starts on, from 1
    };
    struct Section {
        std::u16string name;
        std::vector<Line> lines;
    };
    // Why a text is not an INF: a SetupAPI error number and the physical line, from 1.
    struct Error {
        DWORD code = 0;
        unsigned int line = 0;
    };

    // Reads UTF-16LE (with its byte order mark), UTF-8 or single-byte text; null and error on malformed text.
    static std::unique_ptr<InfFile> parse(const std::string& bytes, Error& error);

    // Names are compared without regard to ASCII case; a section given twice is one section.
    const Section* findSection(const std::u16string& name) const;
    const std::vector<Section>& sections() const { return sections_; }
    // Index of the section in sections(), or -1.
    int sectionIndex(const std::u16string& name) const;

    // [Version] Signature is one of the Windows 4 signatures.
    bool hasWin4Signature() const;
    // The first field of the first line with that key in the section, or "".
    std::u16string value(const std::u16string& section, const std::u16string& key) const;

    // The Windows folder of a directory id ("12"), or "" for an id this machine has no folder for.
    static std::u16string folderOfDirectoryId(const std::u16string& id);

    static bool equalNoCase(const std::u16string& a, const std::u16string& b);

private:
    friend class InfParser;
    std::vector<Section> sections_;
};

}  // namespace platform
