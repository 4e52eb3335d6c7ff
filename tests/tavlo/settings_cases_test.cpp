// The viewer's settings readers against the table of settings cases that the schema is checked
// against too (tests/settings/cases.json), so the schema and the code cannot drift apart.
#include <gtest/gtest.h>

#include <string>

#include "cases.h"
#include "logic/settings.h"
#include "logic/transformations.h"

namespace {

// Reads a document as the viewer's settings callback does, step by step.
void readAsTheViewerDoes(const nlohmann::json& doc) {
    tavlo::ReadCaptureSize(doc);
    tavlo::ReadWebcamIndex(doc);
    tavlo::ReadTransformations(doc.at("transformations"));
    tavlo::ReadWindow(doc.at("window"));
}

const std::string sourceDir = LOWVISION_SOURCE_DIR;

}  // namespace

TEST(SettingsFiles, EveryExampleIsReadWithoutError) {
    settings_cases::ExpectExamplesRead(sourceDir, "tavlo", readAsTheViewerDoes);
}

TEST(SettingsFiles, TheReadersGiveTheVerdictOfTheTable) {
    settings_cases::ExpectVerdicts(sourceDir, "tavlo", readAsTheViewerDoes);
}
