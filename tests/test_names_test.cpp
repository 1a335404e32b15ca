// CI logs and `ctest -R` name tests by what the suite lists: a parameterised
// case must be listed by a readable name of its own, the same in every build,
// never by an index or by the raw bytes GoogleTest prints for a parameter it
// has no printer for (addresses among them).

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TestNames, ParameterisedCasesHaveReadableStableNames) {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  int parameterised = 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(t);
      if (test.value_param() == nullptr) continue;
      ++parameterised;
      const std::string full = std::string(suite.name()) + "." + test.name();
      const std::string caseName = full.substr(full.rfind('/') + 1);
      EXPECT_NE(caseName.find_first_not_of("0123456789"), std::string::npos) << full << ": named by its index";
      EXPECT_EQ(std::string(test.value_param()).find("-byte object"), std::string::npos)
          << full << ": its parameter has no printer: " << test.value_param();
    }
  }
  EXPECT_GT(parameterised, 0);
}

}  // namespace
