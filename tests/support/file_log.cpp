/*
 * Writes a numbered copy of a test's GIF bytes through writeFile when an environment variable
 * names a folder.
 */
#include "tests/support/file_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace quorb::test {

void logFile(const Bytes& bytes) {
  const char* folder = std::getenv("QUORB_FILE_LOG");
  if (folder == nullptr || *folder == '\0') return;
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      std::string(test->test_suite_name()) + "." + test->name();
  // Lasts for the whole process, so a test's second call writes .2.gif beside .1.gif.
  static std::map<std::string, int> counts;
  const int n = ++counts[name];
  writeFile(std::string(folder) + "/" + name + "." + std::to_string(n) + ".gif",
            bytes);
}

}  // namespace quorb::test
