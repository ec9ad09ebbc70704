// docs/reference.md against the module's own error table: its table of
// errors holds every row of kErrorTable, identifier and message exactly, in
// the table's order, and no other row, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/errors.h"

namespace quorb {
namespace {

struct DocumentedError {
  int number;
  std::string identifier;
  std::string message;
  int line;
};

// A table cell without its padding and its double quotes, if it has them.
std::string cell(const std::string& text, bool& quoted) {
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  std::string value =
      first == std::string::npos ? "" : text.substr(first, last - first + 1);
  quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return quoted ? value.substr(1, value.size() - 2) : value;
}

// The rows of the reference's error table, the lines
// | N | "ZANTRO:GIF:name" | "message" | when |
std::vector<DocumentedError> documentedErrors(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<DocumentedError> rows;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.empty() || text[0] != '|') continue;
    std::vector<std::string> cells;
    std::stringstream fields(text.substr(1));
    for (std::string field; std::getline(fields, field, '|');) {
      cells.push_back(field);
    }
    if (cells.size() < 3) continue;
    bool numberQuoted = false;
    bool identifierQuoted = false;
    bool messageQuoted = false;
    const std::string number = cell(cells[0], numberQuoted);
    const std::string identifier = cell(cells[1], identifierQuoted);
    const std::string message = cell(cells[2], messageQuoted);
    if (number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        !identifierQuoted || identifier.rfind("ZANTRO:GIF:", 0) != 0 ||
        !messageQuoted) {
      continue;
    }
    rows.push_back({std::stoi(number), identifier, message, line});
  }
  return rows;
}

// The row as the reference writes it, for a failure message that says what
// to put there.
std::string rowText(std::size_t number, const ErrorText& error) {
  std::ostringstream text;
  text << "| " << number << " | \"" << error.identifier << "\" | \""
       << error.message << "\" | ... |";
  return text.str();
}

TEST(Reference, ErrorTableIsTheModules) {
  const std::vector<DocumentedError> rows = documentedErrors(QUORB_REFERENCE);
  // Row by row up to the first that differs: after a missing or an extra
  // row every later one would differ too.
  for (std::size_t i = 0; i < kErrorTable.size(); ++i) {
    const ErrorText& error = kErrorTable[i];
    ASSERT_LT(i, rows.size())
        << QUORB_REFERENCE << " lacks the row " << rowText(i + 1, error);
    const DocumentedError& row = rows[i];
    ASSERT_TRUE(row.number == static_cast<int>(i + 1) &&
                row.identifier == error.identifier &&
                row.message == error.message)
        << QUORB_REFERENCE << ":" << row.line << ": row " << row.number
        << " is " << row.identifier << " \"" << row.message
        << "\"; the module's row " << i + 1 << " is " << rowText(i + 1, error);
  }
  for (std::size_t i = kErrorTable.size(); i < rows.size(); ++i) {
    ADD_FAILURE() << QUORB_REFERENCE << ":" << rows[i].line
                  << ": a row for an error the module does not have: "
                  << rows[i].identifier;
  }
}

}  // namespace
}  // namespace quorb
