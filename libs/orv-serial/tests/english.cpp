// The tests compare texts in English.
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"

namespace {

class English : public ::testing::Environment {
 public:
  void SetUp() override { orv_i18n::set_language("en"); }
};

const auto* const kEnglish = ::testing::AddGlobalTestEnvironment(new English);

}  // namespace
