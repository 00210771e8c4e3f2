// The neural translation runtime (libOndineTranslate.so over the ONNX Runtime
// of the voice library's package) through its C++ wrapper, on the random-weight
// Marian models tools/marian generates into the build tree. The
// generator decodes each model's reference sources in numpy with the same
// rules; the runtime must produce exactly its tokens.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/Task.h"
#include "platform/TemporaryFolder.h"
#include "translation/NeuralTranslationLibrary.h"
#include "translation/NeuralTranslationModel.h"

namespace ondine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kModels = ONDINE_MARIAN_MODEL_DIR;
const fs::path kLibrary = ONDINE_TRANSLATE_LIBRARY;

std::shared_ptr<NeuralTranslationLibrary> library() {
    static const auto loaded = NeuralTranslationLibrary::load(kLibrary);
    return loaded;
}

nlohmann::json readJson(const fs::path& path) {
    std::ifstream stream(path);
    return nlohmann::json::parse(stream);
}

void writeJson(const fs::path& path, const nlohmann::json& value) { std::ofstream(path) << value.dump(1); }

// One plain sentence: not empty, ends with a full stop, no line break.
void expectOneSentence(const std::string& message) {
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(message.ends_with(".")) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

NeuralTranslationModel::Stop stopNamed(const std::string& name) {
    if (name == "budget") return NeuralTranslationModel::Stop::budget;
    if (name == "repetition") return NeuralTranslationModel::Stop::repetition;
    return NeuralTranslationModel::Stop::endOfSentence;
}

class ReferenceDecodeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceDecodeTest, DecodesTheGeneratorsReferenceTokensExactly) {
    const fs::path folder = kModels / GetParam();
    const int pad = readJson(folder / "config.json")["pad_token_id"].get<int>();
    auto plain = NeuralTranslationModel::open(library(), folder, "");
    auto german = NeuralTranslationModel::open(library(), folder, ">>deu<<");
    const auto cases = readJson(folder / "reference.json")["cases"];
    ASSERT_FALSE(cases.empty());
    for (const auto& reference : cases) {
        auto& model = reference.contains("prefix") ? *german : *plain;
        const auto source = reference["source"].get<std::vector<int>>();
        const auto decode = model.decode(source);
        EXPECT_EQ(decode.tokens, reference["target"].get<std::vector<int>>()) << reference.dump();
        EXPECT_EQ(decode.stop, stopNamed(reference["stop"])) << reference.dump();
        EXPECT_THAT(decode.tokens, Not(::testing::Contains(pad)));
        // One decoder step per token, and one more for the end of the
        // sentence; a repetition was decoded in full before it was cut.
        const int steps = model.lastTimings().decodeSteps;
        if (decode.stop == NeuralTranslationModel::Stop::endOfSentence)
            EXPECT_EQ(steps, static_cast<int>(decode.tokens.size()) + 1);
        else if (decode.stop == NeuralTranslationModel::Stop::budget)
            EXPECT_EQ(steps, static_cast<int>(decode.tokens.size()));
        else EXPECT_GT(steps, static_cast<int>(decode.tokens.size()));
    }
}

// fp32 and int8: the same weights, each against its own reference. eos: the
// end of the sentence rigged to win at step 0, so every decode is empty. pad:
// padding rigged to score highest at every step, so the decode goes on with
// the next best tokens. loop: one token rigged to win at every step, so the
// repetition rule ends the decode with that token once.
INSTANTIATE_TEST_SUITE_P(GeneratedModels, ReferenceDecodeTest,
                         ::testing::Values("marian-fp32", "marian-int8", "marian-eos", "marian-pad", "marian-loop"));

TEST(NeuralTranslationTest, RiggedModelsEndAsTheirRiggingSays) {
    auto eos = NeuralTranslationModel::open(library(), kModels / "marian-eos", "");
    EXPECT_TRUE(eos->decode(std::vector<int>{20, 30, 40}).tokens.empty());
    EXPECT_EQ(eos->translate("The black cat eats a red apple."), "");

    auto loop = NeuralTranslationModel::open(library(), kModels / "marian-loop", "");
    const auto looped = loop->decode(std::vector<int>{20, 30, 40, 50, 60});
    EXPECT_EQ(looped.stop, NeuralTranslationModel::Stop::repetition);
    EXPECT_EQ(looped.tokens.size(), 1u);
    // Each sentence comes out as one Chinese character; Chinese sentences
    // are joined without a space.
    EXPECT_EQ(loop->translate("The black cat eats a red apple. Where is the nearest train station?"), "天天");
}

TEST(NeuralTranslationTest, TokenisersRoundTripEveryScriptAndApertiumsReservedCharacters) {
    auto model = NeuralTranslationModel::open(library(), kModels / "marian-fp32", "");
    const std::vector<std::string> texts{
        "The black cat eats a red apple in the house.",
        "我们明天去北京。",
        "こんにちは、世界。",
        "مرحبا بالعالم، كيف حالك اليوم؟",
        "Good morning 😀🎉 see you soon 👍",
        "^ $ @ * # / < > { } [ ] \\",
        "A path like C:\\temp\\file and a tag <b>bold</b> with {braces}.",
        ">>deu<< stays text, not a language token",
        "",
    };
    for (const auto& text : texts) {
        const auto tokens = model->tokenize(text);
        EXPECT_EQ(model->detokenize(tokens), text) << text;
        EXPECT_EQ(tokens.empty(), text.empty()) << text;
    }
}

TEST(NeuralTranslationTest, TranslatesACaptionSentenceBySentence) {
    auto model = NeuralTranslationModel::open(library(), kModels / "marian-int8", "");
    const std::string first = model->translate("The black cat eats a red apple.");
    const std::string second = model->translate("Where is the nearest train station?");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(model->translate("The black cat eats a red apple.  Where is the nearest train station?"),
              first + " " + second);
    EXPECT_EQ(model->translate(""), "");
    EXPECT_EQ(model->translate("  \n "), "");
}

TEST(NeuralTranslationTest, ALongRunWithoutPunctuationNeverExceedsTheModelsLength) {
    // The test models take 128 positions; this run is several times longer.
    auto model = NeuralTranslationModel::open(library(), kModels / "marian-fp32", "");
    std::string run;
    for (int i = 0; i < 60; ++i) run += "we are going to the station tomorrow morning ";
    ASSERT_GT(model->tokenize(run).size(), 300u);
    EXPECT_NO_THROW(model->translate(run));
}

TEST(NeuralTranslationTest, StopsWhenCancelled) {
    auto model = NeuralTranslationModel::open(library(), kModels / "marian-fp32", "");
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(model->translate("The black cat eats a red apple.", &cancelled), TaskCancelled);
    EXPECT_THROW(model->decode(std::vector<int>{20, 30, 40}, &cancelled), TaskCancelled);
    cancelled = false;
    EXPECT_NO_THROW(model->translate("The black cat eats a red apple.", &cancelled));
}

TEST(NeuralTranslationTest, StopsBetweenDecodingStepsWhenTheCallerAsks) {
    // Through the C interface, whose abort callback is asked before every
    // step: the third time, it asks to stop.
    const auto& f = library()->functions();
    const ond_translate_params params = f.defaultParams();
    std::array<char, 512> error{};
    ond_translate_model* model =
        f.open(library()->runtime(), (kModels / "marian-pad").c_str(), &params, error.data(), error.size());
    ASSERT_NE(model, nullptr) << error.data();
    int asked = 0;
    const auto abortOnThird = [](void* count) -> int32_t { return ++*static_cast<int*>(count) >= 3 ? 1 : 0; };
    const std::vector<int32_t> source{20, 30, 40, 50, 60, 70, 80, 90, 100};
    EXPECT_EQ(f.translateTokens(model, source.data(), static_cast<int32_t>(source.size()), abortOnThird, &asked),
              OND_TRANSLATE_CANCELLED);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(f.resultTokenCount(model), 0);
    EXPECT_STREQ(f.lastError(model), "");
    f.close(model);
}

std::size_t threadsOfThisProcess() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST(NeuralTranslationTest, ComputesOnTheCallingThreadAlone) {
    library();
    const std::size_t before = threadsOfThisProcess();
    auto model = NeuralTranslationModel::open(library(), kModels / "marian-int8", "");
    model->translate("The black cat eats a red apple. Where is the nearest train station?");
    EXPECT_EQ(threadsOfThisProcess(), before);
}

// A copy of the fp32 model that a case damages.
class DamagedModelTest : public ::testing::Test {
protected:
    void SetUp() override { fs::copy(kModels / "marian-fp32", model(), fs::copy_options::recursive); }
    fs::path model() const { return folder_.path() / "model"; }
    fs::path onnx(const char* name) const { return model() / "onnx" / name; }

    // Both the cheap check and opening refuse the folder with one sentence
    // that contains `phrase`.
    void expectRefused(const std::string& phrase, const std::string& prefix = "") {
        try {
            NeuralTranslationModel::check(*library(), model(), prefix);
            ADD_FAILURE() << "the check accepted a model whose problem is: " << phrase;
        } catch (const NeuralTranslationError& error) {
            expectOneSentence(error.what());
            EXPECT_THAT(error.what(), HasSubstr(phrase));
        }
        try {
            NeuralTranslationModel::open(library(), model(), prefix);
            ADD_FAILURE() << "a model whose problem is " << phrase << " opened";
        } catch (const NeuralTranslationError& error) {
            expectOneSentence(error.what());
            EXPECT_THAT(error.what(), HasSubstr(phrase));
        }
    }

private:
    TemporaryFolder folder_;
};

TEST_F(DamagedModelTest, TheUntouchedCopyPasses) {
    EXPECT_NO_THROW(NeuralTranslationModel::check(*library(), model(), ">>fra<<"));
}

TEST_F(DamagedModelTest, RefusesAMissingFile) {
    for (const char* name : {"vocab.json", "target.spm", "generation_config.json"}) {
        const fs::path file = model() / name;
        fs::rename(file, file.string() + ".away");
        expectRefused(name);
        fs::rename(file.string() + ".away", file);
    }
    fs::remove(onnx("encoder_model.onnx"));
    expectRefused("encoder");
}

TEST_F(DamagedModelTest, RefusesATruncatedNetwork) {
    const fs::path decoder = onnx("decoder_model_merged.onnx");
    fs::resize_file(decoder, fs::file_size(decoder) / 2);
    expectRefused("decoder_model_merged.onnx is damaged or incomplete");
}

TEST_F(DamagedModelTest, RefusesADecoderWithOtherInputNames) {
    fs::copy_file(onnx("encoder_model.onnx"), onnx("decoder_model_merged.onnx"), fs::copy_options::overwrite_existing);
    expectRefused("use_cache_branch");
}

TEST_F(DamagedModelTest, ANetworkOnnxRuntimeRefusesGivesOneSentence) {
    // An operator renamed in place: the file's framing stays whole, so the
    // cheap check passes it, and ONNX Runtime refuses it when it loads.
    const fs::path decoder = onnx("decoder_model_merged.onnx");
    std::string bytes;
    {
        std::ifstream in(decoder, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = bytes.find("LayerNormalization");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 18, "LayerNormalizatiom");
    std::ofstream(decoder, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_NO_THROW(NeuralTranslationModel::check(*library(), model(), ""));
    try {
        NeuralTranslationModel::open(library(), model(), "");
        ADD_FAILURE() << "a network with an unknown operator opened";
    } catch (const NeuralTranslationError& error) {
        expectOneSentence(error.what());
        EXPECT_THAT(error.what(), HasSubstr("ONNX Runtime could not load decoder_model_merged.onnx"));
    }
}

TEST_F(DamagedModelTest, RefusesSeparateDecodersWithAndWithoutACache) {
    fs::rename(onnx("decoder_model_merged.onnx"), onnx("decoder_model.onnx"));
    expectRefused("merged decoder");
}

TEST_F(DamagedModelTest, RefusesAVocabularyOfTheWrongSize) {
    nlohmann::json vocabulary = readJson(model() / "vocab.json");
    vocabulary.erase("<unk>");
    writeJson(model() / "vocab.json", vocabulary);
    expectRefused("vocabulary has");
}

TEST_F(DamagedModelTest, RefusesAVocabularyThatDoesNotMatchTheDecoder) {
    nlohmann::json vocabulary = readJson(model() / "vocab.json");
    nlohmann::json config = readJson(model() / "config.json");
    vocabulary["▁extra"] = vocabulary.size();
    config["vocab_size"] = vocabulary.size();
    writeJson(model() / "vocab.json", vocabulary);
    writeJson(model() / "config.json", config);
    expectRefused("its decoder scores");
}

TEST_F(DamagedModelTest, RefusesBrokenSettingsAndTokenisersAndAnUnknownTargetLanguage) {
    std::ofstream(model() / "source.spm", std::ios::trunc) << "not a tokeniser";
    expectRefused("source.spm is not a SentencePiece tokeniser");
    fs::copy_file(model() / "target.spm", model() / "source.spm", fs::copy_options::overwrite_existing);
    expectRefused("no target language >>jpn<<", ">>jpn<<");
    std::ofstream(model() / "config.json", std::ios::trunc) << "{\"vocab_size\": ";
    expectRefused("config.json is not valid JSON");
}

// What loading the library says about its file and the ONNX Runtime beside it.
std::string refusalOf(const fs::path& path) {
    try {
        NeuralTranslationLibrary::load(path);
    } catch (const NeuralTranslationError& error) {
        expectOneSentence(error.what());
        return error.what();
    }
    ADD_FAILURE() << "the library loaded";
    return "";
}

TEST(NeuralTranslationLibraryTest, RefusesAMissingLibrary) {
    EXPECT_THAT(refusalOf(kModels / "libOndineTranslate.so"), HasSubstr("neural translation runtime is missing"));
}

TEST(NeuralTranslationLibraryTest, RefusesAMissingForeignOrTooOldOnnxRuntime) {
    // libOndineTranslate.so copied into a folder of its own, with something
    // else or nothing beside it as libonnxruntime.so.
    const struct {
        std::function<void(const fs::path&)> besideIt;
        const char* phrase;
    } cases[] = {
        {[](const fs::path&) {}, "ONNX Runtime is missing"},
        {[](const fs::path& runtime) { fs::copy_file(ONDINE_OLD_ONNXRUNTIME, runtime); },
         "ONNX Runtime 1.10.0 is too old"},
        {[](const fs::path& runtime) { fs::copy_file(kLibrary, runtime); }, "is not ONNX Runtime"},
        {[](const fs::path& runtime) { std::ofstream(runtime) << "not a library"; },
         "ONNX Runtime could not be loaded"},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        fs::copy_file(kLibrary, folder.path() / "libOndineTranslate.so");
        c.besideIt(folder.path() / "libonnxruntime.so");
        EXPECT_THAT(refusalOf(folder.path() / "libOndineTranslate.so"), HasSubstr(c.phrase));
    }
}

TEST(NeuralTranslationLibraryTest, BindsTheOnnxRuntimeBesideIt) {
    EXPECT_THAT(library()->runtimeVersion(), ::testing::StartsWith("1."));
    EXPECT_EQ(NeuralTranslationLibrary::defaultLocation().filename(), "libOndineTranslate.so");
}

}  // namespace
}  // namespace ondine
