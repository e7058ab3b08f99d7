#pragma once

#include <ostream>

namespace table_rows {

// How a table's row prints in a failure message and in the test listing: by its name, not as its bytes. A row type
// hands this to GoogleTest through a PrintTo beside it:
//   void PrintTo(const OpenRow& row, std::ostream* out) { table_rows::printName(row, out); }
template <typename Row>
void printName(const Row& row, std::ostream* out) {
    *out << row.name;
}

}  // namespace table_rows
