// The library's settings readers against the table of settings cases that the schema is checked
// against too (tests/settings/cases.json), so the schema and the code cannot drift apart.
#include <gtest/gtest.h>

#include <string>

#include "cases.h"
#include "kivo_readers.h"

namespace {

using kivo_readers::readAsTheLibraryDoes;

const std::string sourceDir = LOWVISION_SOURCE_DIR;

}  // namespace

TEST(SettingsFiles, EveryExampleIsReadWithoutError) {
    settings_cases::ExpectExamplesRead(sourceDir, "kivo", readAsTheLibraryDoes);
}

TEST(SettingsFiles, TheReadersGiveTheVerdictOfTheTable) {
    settings_cases::ExpectVerdicts(sourceDir, "kivo", readAsTheLibraryDoes);
}
