#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Task.h"
#include "platform/Uuid.h"
#include "translation/CaptionTranslationFailure.h"
#include "translation/CaptionTranslationResult.h"
#include "platform/EventStream.h"
#include "platform/Published.h"

namespace ondine {

// The translation service the session controller talks to. Language
// identifiers are caption languages' raw values. Main queue only.
class TextTranslationService {
public:
    virtual ~TextTranslationService() = default;

    // Every translation of a caption.
    virtual const EventStream<CaptionTranslationResult>& results() const = 0;
    // Every final caption that could not be translated.
    virtual const EventStream<CaptionTranslationFailure>& failures() const = 0;
    // The status line; a new subscriber is first told the current one.
    virtual const Published<std::optional<std::string>>& messages() const = 0;

    // `source` is none while the spoken language is detected per caption.
    virtual void start(std::optional<std::string> source, std::string target) = 0;
    virtual void stop() = 0;
    // Returns when every outstanding translation is done or a limit was hit.
    virtual Task<void> finish(bool switchingLanguages) = 0;
    virtual void submit(std::string_view text, const Uuid& utteranceID, bool isFinal,
                        std::optional<std::string> detectedSource) = 0;

    void submit(std::string_view text, const Uuid& utteranceID, bool isFinal) {
        submit(text, utteranceID, isFinal, std::nullopt);
    }
};

}  // namespace ondine
