#pragma once
// Names of parameterised cases. CTest and CI logs list a case by its name, so
// the name must be readable and the same in every build: the case's own
// `name` turned into an identifier (GoogleTest takes letters, digits and
// underscores only), never the bytes of the parameter.
//
//   void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(...), testsupport::CaseName<Case>);

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace testsupport {

// "a stop while the lookup waits" -> "AStopWhileTheLookupWaits"; every other
// character than a letter or a digit ends a word.
inline std::string CaseIdentifier(std::string_view text) {
  std::string name;
  bool wordStart = true;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(u)) : c;
    wordStart = false;
  }
  return name;
}

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return CaseIdentifier(info.param.name);
}

}  // namespace testsupport
