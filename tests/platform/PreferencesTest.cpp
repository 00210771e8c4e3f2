/*
 * Tests the two PreferencesStore implementations, InMemoryPreferences and JsonFilePreferences. A
 * parameterised suite runs the shared contract against both: getters give nullopt for absent keys
 * or values of another kind, setters and remove give nullopt on success or a one-sentence message
 * on failure, and non-finite doubles are refused. A second suite covers the file store alone:
 * creation on first write, reading the file's current contents, keeping keys written elsewhere,
 * setting corrupt files aside, and failing without losing data.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "TemporaryFolder.h"
#include "platform/InMemoryPreferences.h"
#include "platform/JsonFilePreferences.h"
#include "platform/PreferenceKeys.h"

namespace ondine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads the whole file byte for byte, with no newline translation.
std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Names are sorted so the listing compares equal whatever order the directory yields.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The behaviour every store shares, run against both.
class PreferencesStoreTest : public ::testing::TestWithParam<std::string> {
protected:
    // Each test gets a fresh store. The file store points at settings.json inside a subfolder of
    // its own TemporaryFolder.
    void SetUp() override {
        if (GetParam() == "memory") {
            store_ = std::make_unique<InMemoryPreferences>();
        } else {
            store_ = std::make_unique<JsonFilePreferences>(folder_.path() / "Ondine" / "settings.json");
        }
    }
    PreferencesStore& store() { return *store_; }

private:
    // Declared before store_, so the folder is created before the store and destroyed after it.
    TemporaryFolder folder_;
    std::unique_ptr<PreferencesStore> store_;
};

TEST_P(PreferencesStoreTest, RoundTripsEachKindOfValue) {
    EXPECT_EQ(store().getBool("identifyVoices"), std::nullopt);  // nothing stored yet

    EXPECT_EQ(store().setBool("identifyVoices", true), std::nullopt);
    // -9007199254740993 is -2^53 - 1, which a double cannot hold exactly, so it round-trips only
    // if integers are stored as integers.
    EXPECT_EQ(store().setInteger("count", -9007199254740993LL), std::nullopt);
    EXPECT_EQ(store().setDouble("floatingBackgroundOpacity", 0.96), std::nullopt);
    EXPECT_EQ(store().setString("spoken", "zh-Hans"), std::nullopt);
    // Multi-codepoint emoji and a combining accent must come back byte for byte, with no
    // normalisation.
    EXPECT_EQ(store().setString("name", "Zoë 👨‍👩‍👧 日本語 e\u0301"), std::nullopt);
    EXPECT_EQ(store().setString("empty", ""), std::nullopt);

    EXPECT_EQ(store().getBool("identifyVoices"), true);
    EXPECT_EQ(store().getInteger("count"), -9007199254740993LL);
    EXPECT_EQ(store().getDouble("floatingBackgroundOpacity"), 0.96);
    EXPECT_EQ(store().getString("spoken"), "zh-Hans");
    EXPECT_EQ(store().getString("name"), "Zoë 👨‍👩‍👧 日本語 e\u0301");
    EXPECT_EQ(store().getString("empty"), "");

    EXPECT_EQ(store().setBool("identifyVoices", false), std::nullopt);
    EXPECT_EQ(store().getBool("identifyVoices"), false);
    EXPECT_EQ(store().remove("spoken"), std::nullopt);
    EXPECT_EQ(store().getString("spoken"), std::nullopt);
    // Removing a key that was never stored is not an error.
    EXPECT_EQ(store().remove("never-stored"), std::nullopt);
}

TEST_P(PreferencesStoreTest, AValueOfAnotherKindReadsAsAbsent) {
    store().setString("autoDetect", "yes");
    store().setInteger("steps", 3);
    store().setDouble("scale", 1.25);
    store().setBool("flag", true);

    EXPECT_EQ(store().getBool("autoDetect"), std::nullopt);
    EXPECT_EQ(store().getInteger("autoDetect"), std::nullopt);
    EXPECT_EQ(store().getString("steps"), std::nullopt);
    EXPECT_EQ(store().getBool("steps"), std::nullopt);
    EXPECT_EQ(store().getDouble("steps"), 3.0);  // a whole number is still a number
    // Widening goes one way only: 1.25 is not whole, so getInteger gives nullopt.
    EXPECT_EQ(store().getInteger("scale"), std::nullopt);
    EXPECT_EQ(store().getInteger("flag"), std::nullopt);
    EXPECT_EQ(store().getDouble("flag"), std::nullopt);

    // Rewriting a key with another kind of value changes its kind.
    store().setDouble("whole", 1.0);
    // The integer write replaces the double 1.0, so getInteger has to find an integer rather than
    // a whole-valued double.
    store().setInteger("whole", 1);
    EXPECT_EQ(store().getInteger("whole"), 1);
}

TEST_P(PreferencesStoreTest, RefusesNumbersThatAreNotFinite) {
    store().setDouble("floatingTextScale", 1.1);
    // Each non-finite value is refused with a message, and the earlier 1.1 stays stored.
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        const auto failure = store().setDouble("floatingTextScale", bad);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure,
                  "The setting \u201cfloatingTextScale\u201d can\u2019t be saved because it is not a finite number.");
    }
    EXPECT_EQ(store().getDouble("floatingTextScale"), 1.1);
}

// The name generator uses the parameter string as the test-name suffix, giving names such as
// Stores/PreferencesStoreTest.RoundTripsEachKindOfValue/file.
INSTANTIATE_TEST_SUITE_P(Stores, PreferencesStoreTest, ::testing::Values("memory", "file"),
                         [](const auto& testInfo) { return testInfo.param; });

class JsonFilePreferencesTest : public ::testing::Test {
protected:
    fs::path folder() const { return temporary_.path() / "Ondine"; }
    fs::path file() const { return folder() / "settings.json"; }

private:
    TemporaryFolder temporary_;
};

TEST_F(JsonFilePreferencesTest, AMissingFileReadsAsEmptyAndTheFirstWriteCreatesIt) {
    JsonFilePreferences store(file());
    EXPECT_EQ(store.getString(PreferenceKeys::spoken), std::nullopt);
    // Reading alone creates nothing on disk, not even the folder.
    EXPECT_FALSE(fs::exists(folder()));

    ASSERT_EQ(store.setString(PreferenceKeys::spoken, "fr"), std::nullopt);
    ASSERT_EQ(store.setDouble(PreferenceKeys::floatingTextScale, 1.15), std::nullopt);
    ASSERT_EQ(store.setBool(PreferenceKeys::showReadingCat, false), std::nullopt);

    // The file is one JSON object with a member per key, each value in its own JSON type.
    const auto written = nlohmann::json::parse(readText(file()));
    EXPECT_EQ(written, (nlohmann::json{{"spoken", "fr"}, {"floatingTextScale", 1.15}, {"showReadingCat", false}}));
    // Each write replaced the file whole; no temporary file stays behind.
    EXPECT_THAT(folderEntries(folder()), ElementsAre("settings.json"));

    JsonFilePreferences reopened(file());
    EXPECT_EQ(reopened.getString(PreferenceKeys::spoken), "fr");
    EXPECT_EQ(reopened.getDouble(PreferenceKeys::floatingTextScale), 1.15);
    EXPECT_EQ(reopened.getBool(PreferenceKeys::showReadingCat), false);
}

TEST_F(JsonFilePreferencesTest, TwoStoresOnOneFileKeepEachOthersKeys) {
    JsonFilePreferences app(file());
    JsonFilePreferences cli(file());
    app.setString(PreferenceKeys::target, "de");
    // cli sees app's write at once, so a get reflects what is on disk at that moment.
    EXPECT_EQ(cli.getString(PreferenceKeys::target), "de");

    cli.setString(PreferenceKeys::engine, "System Speech");
    app.setBool(PreferenceKeys::identifyVoices, true);  // app read the file before cli wrote
    // Each write merges into the file's current contents, so app's write keeps engine and cli's
    // removal keeps identifyVoices.
    cli.remove(PreferenceKeys::target);

    for (const JsonFilePreferences* store : {&app, &cli}) {
        EXPECT_EQ(store->getString(PreferenceKeys::engine), "System Speech");
        EXPECT_EQ(store->getBool(PreferenceKeys::identifyVoices), true);
        EXPECT_EQ(store->getString(PreferenceKeys::target), std::nullopt);
    }
}

TEST_F(JsonFilePreferencesTest, ChangesOnlyTheWrittenKeyOfAnEditedFile) {
    fs::create_directories(folder());
    writeText(file(), R"({"spoken": "ja", "future": {"nested": [1, 2]}, "scale": 1})");
    JsonFilePreferences store(file());
    EXPECT_EQ(store.getDouble("scale"), 1.0);
    // The nested object is invisible to the getters but is written back unchanged.
    EXPECT_EQ(store.getString("future"), std::nullopt);  // not a preference value, but kept

    writeText(file(), R"({"spoken": "ko", "future": {"nested": [1, 2]}, "scale": 1})");  // edited by hand
    EXPECT_EQ(store.getString("spoken"), "ko");
    store.setString("target", "en");
    EXPECT_EQ(nlohmann::json::parse(readText(file())),
              nlohmann::json::parse(R"({"spoken": "ko", "future": {"nested": [1, 2]}, "scale": 1, "target": "en"})"));
}

TEST_F(JsonFilePreferencesTest, ACorruptFileReadsAsEmptyAndIsKeptAsideWhenReplaced) {
    // The cases are a syntax error, an array, a bare string, invalid UTF-8 and an empty file; each
    // reads as having no keys.
    for (const std::string& corrupt : {std::string("{\"spoken\": \"fr\",,"), std::string("[1, 2, 3]"),
                                      std::string("\"just text\""), std::string("\xff\xfe garbage"),
                                      std::string("")}) {
        fs::remove_all(folder());
        fs::create_directories(folder());
        writeText(file(), corrupt);
        JsonFilePreferences store(file());
        EXPECT_EQ(store.getString(PreferenceKeys::spoken), std::nullopt);
        EXPECT_EQ(store.remove(PreferenceKeys::spoken), std::nullopt);  // the file is left as it is
        EXPECT_EQ(readText(file()), corrupt);

        // The first write copies the corrupt text to settings.json.corrupt and replaces the file
        // with a fresh object holding only the new key.
        ASSERT_EQ(store.setString(PreferenceKeys::target, "it"), std::nullopt);
        EXPECT_EQ(readText(folder() / "settings.json.corrupt"), corrupt);
        EXPECT_EQ(nlohmann::json::parse(readText(file())), (nlohmann::json{{"target", "it"}}));
        EXPECT_EQ(store.getString(PreferenceKeys::target), "it");
    }
}

TEST_F(JsonFilePreferencesTest, FailuresAreOneSentenceAndLoseNothing) {
    // A settings "file" that cannot be read is not replaced: whatever it holds
    // stays where it is.
    fs::create_directories(file());
    // A directory at the settings path cannot be read. The write must fail with the system's
    // reason and the path in one sentence, and the directory must stay in place.
    JsonFilePreferences unreadable(file());
    EXPECT_EQ(unreadable.getBool(PreferenceKeys::identifyVoices), std::nullopt);
    const auto failure = unreadable.setBool(PreferenceKeys::identifyVoices, true);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Couldn\u2019t save the settings (Is a directory: " + file().string() + ").");
    EXPECT_TRUE(fs::is_directory(file()));

    // A config folder that cannot be made.
    writeText(folder() / "not-a-folder", "x");
    // The store's folder path runs through a plain file, so creating the folder fails and that
    // file's contents stay unchanged.
    JsonFilePreferences blocked(folder() / "not-a-folder" / "settings.json");
    const auto blockedFailure = blocked.setString(PreferenceKeys::spoken, "es");
    ASSERT_TRUE(blockedFailure.has_value());
    EXPECT_THAT(*blockedFailure, StartsWith("Couldn\u2019t save the settings ("));
    EXPECT_THAT(*blockedFailure, HasSubstr("not-a-folder"));
    EXPECT_EQ(readText(folder() / "not-a-folder"), "x");
}

TEST_F(JsonFilePreferencesTest, StoresBrokenTextWithReplacementCharacters) {
    JsonFilePreferences store(file());
    // The byte 0xff is not valid UTF-8; it is stored as U+FFFD, so the file stays valid JSON.
    ASSERT_EQ(store.setString(PreferenceKeys::applicationID, "app\xff.id"), std::nullopt);
    EXPECT_EQ(store.getString(PreferenceKeys::applicationID), "app\uFFFD.id");
}

}  // namespace
}  // namespace ondine
