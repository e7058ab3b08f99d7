#pragma once

#include <string>

#include "zol/Export.h"

namespace zol {

// Narrow, NUL-terminated text handed out by String; valid while this object lives.
class ZOL_API CString {
public:
    CString() = default;
    explicit CString(std::string text) : text_(std::move(text)) {}

    operator const char*() const { return text_.c_str(); }
    const char* c_str() const { return text_.c_str(); }
    std::size_t length() const { return text_.size(); }

private:
    std::string text_;
};

}  // namespace zol
