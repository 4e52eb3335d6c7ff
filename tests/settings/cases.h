#pragma once
// The table of settings cases in cases.json: each case is an example file changed by a JSON
// Patch, with the verdict the program's own readers must give. Used by the library's and the
// viewer's native tests; the schema side reads the same table (check_settings_test.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace settings_cases {

struct Case {
    std::string name;
    nlohmann::json document;
    bool codeAccepts;
};

inline nlohmann::json ReadJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return nlohmann::json::parse(in);
}

// The cases of one section ("kivo", "tavlo") that a reader of the code covers; `root` is the
// source tree, where the table and the example files lie.
inline std::vector<Case> Load(const std::string& root, const std::string& section) {
    const auto table = ReadJsonFile(root + "/tests/settings/cases.json").at(section);
    std::vector<Case> cases;
    for (const auto& c : table.at("cases")) {
        const auto& code = c.at("code");
        if (code.is_null()) continue;
        const auto base = ReadJsonFile(root + "/" + c.value("base", table.at("base").get<std::string>()));
        cases.push_back(
            {c.at("name").get<std::string>(), base.patch(c.at("patch")), code.get<std::string>() == "accept"});
    }
    return cases;
}

// The example settings files of one program, examples/PREFIX*.json, in name order.
inline std::vector<std::string> ExampleFiles(const std::string& root, const std::string& prefix) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/examples")) {
        const auto name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".json") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A program's reader: throws what the program's own update would raise for the document.
using Reader = std::function<void(const nlohmann::json&)>;

// Every example file of `prefix` is read without error.
inline void ExpectExamplesRead(const std::string& root, const std::string& prefix, const Reader& read) {
    const auto files = ExampleFiles(root, prefix);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) EXPECT_NO_THROW(read(ReadJsonFile(file))) << file;
}

// Every case of `section` that the code covers gets the verdict of the table from `read`.
inline void ExpectVerdicts(const std::string& root, const std::string& section, const Reader& read) {
    for (const auto& c : Load(root, section)) {
        std::string error;
        try {
            read(c.document);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (c.codeAccepts) {
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_NE(error, "") << c.name << ": accepted";
        }
    }
}

}  // namespace settings_cases
