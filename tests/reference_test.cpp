// docs/reference.md against the module's own error table: its table of
// errors holds every row of kErrorTable, identifier and message exactly, in
// the table's order, and no other row, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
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

// The rows of the reference's error table:
// | N | "ZANTRO:GIF:name" | "message" | when |
std::vector<DocumentedError> documentedErrors(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  const std::regex row(
      R"re(^\| *([0-9]+) *\| *"(ZANTRO:GIF:[^"]*)" *\| *"([^"]*)" *\|)re");
  std::vector<DocumentedError> rows;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    std::smatch match;
    if (std::regex_search(text, match, row)) {
      rows.push_back({std::stoi(match[1]), match[2], match[3], line});
    }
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
