// The tests read the English column of the messages.
#include <gtest/gtest.h>

#include "res/texts.h"

namespace {
class English : public ::testing::Environment {
 public:
  void SetUp() override { txt::SetLanguage(txt::Lang::En); }
};
::testing::Environment* const g_english = ::testing::AddGlobalTestEnvironment(new English);
}  // namespace
