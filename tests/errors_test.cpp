// The error table as a whole: what every host is handed.
#include "entry/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace quorb {
namespace {

TEST(ErrorTable, MessagesAreShownAlikeByEveryHost) {
  // A host may show the message as it is given or format it as printf
  // would; the two agree only while no message holds a '%'.
  for (const ErrorText& row : kErrorTable) {
    SCOPED_TRACE(row.identifier);
    EXPECT_EQ(std::strchr(row.message, '%'), nullptr);
    EXPECT_GT(std::strlen(row.message), 0u);
  }
}

TEST(ErrorTable, IdentifiersAreDistinctAndNamespaced) {
  std::set<std::string> seen;
  for (const ErrorText& row : kErrorTable) {
    const std::string identifier = row.identifier;
    EXPECT_EQ(identifier.rfind("ZANTRO:GIF:", 0), 0u) << identifier;
    EXPECT_TRUE(seen.insert(identifier).second) << identifier;
  }
}

TEST(ErrorTable, EachLayerFindsItsOwnRow) {
  EXPECT_STREQ(errorText(ArgumentError::wrongInputCount).identifier,
               "ZANTRO:GIF:wrongInputCount");
  EXPECT_STREQ(errorText(ArgumentError::badFilename).identifier,
               "ZANTRO:GIF:badFilename");
  EXPECT_STREQ(errorText(WriteError::badWriteMode).identifier,
               "ZANTRO:GIF:badWriteMode");
  EXPECT_STREQ(errorText(WriteError::writeFailure).message,
               "Couldn't write file.");
}

}  // namespace
}  // namespace quorb
