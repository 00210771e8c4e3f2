/*
 * Wraps one opened model of the run-time loaded translation library. Each method copies its input
 * into the C types the bound functions take, calls them on the model handle, and turns a failure
 * code into TaskCancelled or a NeuralTranslationError carrying the library's last error for that
 * model. translate splits the text into ICU sentences, decodes each one through translateSentence,
 * and joins the results. The results of a call (text, tokens, stop reason, timings) are then read
 * back from the model handle, so they are fetched before the next call on the same model.
 */
#include "translation/NeuralTranslationModel.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <array>

#include "platform/Task.h"

namespace ondine {

namespace {

// A zero-filled buffer, new for each call, that check and open write their failure sentence into;
// its size is passed along with it.
std::array<char, 512> messageBuffer() { return {}; }

// Starts from the library's defaults and sets only the target prefix, with an empty prefix passed
// as null. target_prefix points into `targetPrefix`'s buffer, so the caller keeps that string
// alive while the params are in use.
ond_translate_params paramsFor(const NeuralTranslationLibrary& library, const std::string& targetPrefix) {
    ond_translate_params params = library.functions().defaultParams();
    params.target_prefix = targetPrefix.empty() ? nullptr : targetPrefix.c_str();
    return params;
}

// The cancel callback the library is given, with the caller's std::atomic<bool> as its user data;
// 1 means stop.
int32_t isCancelled(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

// The sentences of `text` by ICU's rules, each without its surrounding
// white space; blank ones are left out.
std::vector<std::string> sentencesOf(std::string_view text) {
    // ICU works in UTF-16, so the break offsets below index this converted string and not the
    // UTF-8 input.
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    std::vector<std::string> sentences;
    // When ICU cannot make a sentence iterator, the whole text becomes one sentence, untrimmed and
    // even when blank.
    if (U_FAILURE(status) || !breaks) {
        sentences.emplace_back(text);
        return sentences;
    }
    breaks->setText(unicode);
    // Each pair of neighbouring boundaries encloses one sentence. For "Hi. Bye." the boundaries 0,
    // 4 and 8 give "Hi. " and "Bye.", trimmed to "Hi." and "Bye.".
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        icu::UnicodeString sentence = unicode.tempSubStringBetween(start, end);
        sentence.trim();
        if (sentence.isEmpty()) continue;
        std::string utf8;
        sentence.toUTF8String(utf8);
        sentences.push_back(std::move(utf8));
    }
    return sentences;
}

// Whether sentences in the script that `text` ends with are written without
// a space between them (Chinese and Japanese, after their full stops).
bool endsWithoutSpacing(const std::string& text) {
    // Empty text has no last character to look at.
    if (text.empty()) return false;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // moveIndex32 steps back one whole code point, so a final surrogate pair is read as one
    // character.
    const UChar32 last = unicode.char32At(unicode.moveIndex32(unicode.length(), -1));
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(last, &status);
    // Full stops such as "。" are not in the Han or kana scripts themselves, so their punctuation
    // and full-width blocks are checked as well.
    const auto block = ublock_getCode(last);
    return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
           block == UBLOCK_CJK_SYMBOLS_AND_PUNCTUATION || block == UBLOCK_HALFWIDTH_AND_FULLWIDTH_FORMS;
}

}  // namespace

void NeuralTranslationModel::check(const NeuralTranslationLibrary& library, const std::filesystem::path& folder,
                                   std::string_view targetPrefix) {
    // Copies the view so the prefix is NUL-terminated and lives as long as `params`.
    const std::string prefix(targetPrefix);
    const ond_translate_params params = paramsFor(library, prefix);
    auto message = messageBuffer();
    if (!library.functions().check(folder.c_str(), &params, message.data(), message.size()))
        throw NeuralTranslationError(message.data());
}

std::unique_ptr<NeuralTranslationModel> NeuralTranslationModel::open(std::shared_ptr<NeuralTranslationLibrary> library,
                                                                     const std::filesystem::path& folder,
                                                                     std::string targetPrefix,
                                                                     std::optional<Budget> budget) {
    ond_translate_params params = paramsFor(*library, targetPrefix);
    // A budget overrides only the two length fields; without one, the values from defaultParams
    // stay.
    if (budget) {
        params.tokens_per_source_token = budget->tokensPerSourceToken;
        params.extra_tokens = budget->extraTokens;
    }
    auto message = messageBuffer();
    ond_translate_model* model =
        library->functions().open(library->runtime(), folder.c_str(), &params, message.data(), message.size());
    // A null handle means the open failed, and `message` holds the reason.
    if (!model) throw NeuralTranslationError(message.data());
    // The constructor is private, which rules out make_unique. The model keeps the library's
    // shared pointer, so the library stays loaded as long as the model does.
    return std::unique_ptr<NeuralTranslationModel>(
        new NeuralTranslationModel(std::move(library), model, folder, std::move(targetPrefix)));
}

NeuralTranslationModel::NeuralTranslationModel(std::shared_ptr<NeuralTranslationLibrary> library,
                                               ond_translate_model* model, std::filesystem::path folder,
                                               std::string targetPrefix)
    : library_(std::move(library)), model_(model), folder_(std::move(folder)), targetPrefix_(std::move(targetPrefix)) {}

// The body runs before library_ is destroyed, so close is still a loaded function here.
NeuralTranslationModel::~NeuralTranslationModel() { library_->functions().close(model_); }

// Adds rather than assigns, so that translate sums the calls for all of its sentences; decode
// clears the totals first.
void NeuralTranslationModel::addTimings() {
    const ond_translate_timings timings = library_->functions().resultTimings(model_);
    lastTimings_.encodeMilliseconds += timings.encode_ms;
    lastTimings_.decodeMilliseconds += timings.decode_ms;
    lastTimings_.decodeSteps += timings.decode_steps;
}

void NeuralTranslationModel::throwFailure(int result) {
    // The cancel code becomes TaskCancelled; any other code takes the library's error text for
    // this model.
    if (result == OND_TRANSLATE_CANCELLED) throw TaskCancelled();
    throw NeuralTranslationError(library_->functions().lastError(model_));
}

std::string NeuralTranslationModel::translateSentence(std::string_view sentence, const std::atomic<bool>* cancelled) {
    const std::string text(sentence);
    const auto& f = library_->functions();
    // The callback is passed only when there is a flag. The const_cast suits the C API's void*
    // user data, and isCancelled only reads the flag.
    const int result = f.translateText(model_, text.c_str(), cancelled ? isCancelled : nullptr,
                                       const_cast<std::atomic<bool>*>(cancelled));
    // Timings are recorded before a failure is thrown, so a failed sentence still counts in
    // lastTimings.
    addTimings();
    if (result != OND_TRANSLATE_OK) throwFailure(result);
    return f.resultText(model_);
}

std::string NeuralTranslationModel::translate(std::string_view text, const std::atomic<bool>* cancelled) {
    // Cleared here because addTimings accumulates over the sentences below.
    lastTimings_ = {};
    std::string translation;
    for (const std::string& sentence : sentencesOf(text)) {
        // Checked before each sentence, so a cancel that arrives between sentences stops without
        // another library call.
        if (cancelled && cancelled->load()) throw TaskCancelled();
        const std::string translated = translateSentence(sentence, cancelled);
        // An empty translation adds neither text nor a separating space.
        if (translated.empty()) continue;
        // "Hello." followed by "Thanks." gives "Hello. Thanks.", while a sentence after "你好。"
        // follows with no space.
        if (!translation.empty() && !endsWithoutSpacing(translation)) translation += ' ';
        translation += translated;
    }
    return translation;
}

NeuralTranslationModel::Decode NeuralTranslationModel::decode(std::span<const int> sourceTokens,
                                                              const std::atomic<bool>* cancelled) {
    const auto& f = library_->functions();
    const std::vector<int32_t> source(sourceTokens.begin(), sourceTokens.end());
    const int result = f.translateTokens(model_, source.data(), static_cast<int32_t>(source.size()),
                                         cancelled ? isCancelled : nullptr, const_cast<std::atomic<bool>*>(cancelled));
    // Cleared only after the call, so the timings cover just this one decode.
    lastTimings_ = {};
    addTimings();
    if (result != OND_TRANSLATE_OK) throwFailure(result);
    Decode decode;
    const int32_t* tokens = f.resultTokens(model_);
    decode.tokens.assign(tokens, tokens + f.resultTokenCount(model_));
    switch (f.resultStop(model_)) {
    case OND_TRANSLATE_STOP_BUDGET: decode.stop = Stop::budget; break;
    case OND_TRANSLATE_STOP_REPETITION: decode.stop = Stop::repetition; break;
    // Any other stop code is taken as end of sentence.
    default: decode.stop = Stop::endOfSentence; break;
    }
    return decode;
}

std::vector<int> NeuralTranslationModel::tokenize(std::string_view text) {
    const std::string owned(text);
    const auto& f = library_->functions();
    // A first guess of the text's byte count plus 8 ids. The returned count is the number needed,
    // so a larger count leads to one resize and retry.
    std::vector<int32_t> tokens(owned.size() + 8);
    int32_t count = f.tokenize(model_, owned.c_str(), tokens.data(), static_cast<int32_t>(tokens.size()));
    if (count > static_cast<int32_t>(tokens.size())) {
        tokens.resize(static_cast<std::size_t>(count));
        count = f.tokenize(model_, owned.c_str(), tokens.data(), count);
    }
    // A negative count means failure, whether from the first call or the retry.
    if (count < 0) throw NeuralTranslationError(f.lastError(model_));
    return {tokens.begin(), tokens.begin() + count};
}

std::string NeuralTranslationModel::detokenize(std::span<const int> targetTokens) {
    const auto& f = library_->functions();
    const std::vector<int32_t> tokens(targetTokens.begin(), targetTokens.end());
    // A first guess of 64 bytes. A returned length at or above the size means the text and its
    // terminator did not fit, so the buffer is remade with length + 1 bytes and the call retried
    // once.
    std::string text(64, '\0');
    int32_t length = f.detokenize(model_, tokens.data(), static_cast<int32_t>(tokens.size()), text.data(),
                                  static_cast<int32_t>(text.size()));
    if (length >= static_cast<int32_t>(text.size())) {
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = f.detokenize(model_, tokens.data(), static_cast<int32_t>(tokens.size()), text.data(),
                              static_cast<int32_t>(text.size()));
    }
    if (length < 0) throw NeuralTranslationError(f.lastError(model_));
    // Cuts the string to the returned length, dropping the terminator and any unused bytes.
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace ondine
