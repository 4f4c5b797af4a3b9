// Lists of rows in groups, each group led by a header row: sorting within
// the groups and the clipboard text with headers on lines of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace lmx {

// Sorts the rows after each header up to the next one; headers and the
// order of the groups stay.  `key(row, column)` gives the text compared.
template <class Row, class IsHeader, class Key>
void SortWithinGroups(std::vector<Row>& rows, int column, bool ascending, IsHeader isHeader, Key key) {
  for (size_t start = 0; start < rows.size();) {
    size_t end = start + 1;
    while (end < rows.size() && !isHeader(rows[end])) ++end;
    auto first = rows.begin() + static_cast<std::ptrdiff_t>(start + (isHeader(rows[start]) ? 1 : 0));
    std::stable_sort(first, rows.begin() + static_cast<std::ptrdiff_t>(end), [&](const Row& a, const Row& b) {
      const std::string& x = key(a, column);
      const std::string& y = key(b, column);
      return ascending ? x < y : y < x;
    });
    start = end;
  }
}

// A header's text on its own line, after an empty line except at the
// start; a row as name, ": ", value; every line ends in CR LF.
template <class Row, class IsHeader>
std::string GroupedRowsText(const std::vector<Row>& rows, IsHeader isHeader) {
  std::string out;
  for (const Row& r : rows) {
    if (isHeader(r)) {
      if (!out.empty()) out += "\r\n";
      out += r.name + "\r\n";
    } else {
      out += r.name + ": " + r.value + "\r\n";
    }
  }
  return out;
}

}  // namespace lmx
