#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MainQueue.h"

namespace ondine {

// How a growing caption is revealed word by word rather than all at once.
// Positions are byte offsets into the UTF-8 text, always between two
// characters, so that text.substr(0, position) is a prefix worth showing;
// counts of characters are counts of user-perceived characters.
class CaptionWordReveal {
public:
    static constexpr std::size_t kMaximumSteps = 10;
    static constexpr std::chrono::milliseconds kLongestReveal{560};
    static constexpr std::chrono::milliseconds kLongestInterval{80};

    using Update = std::function<void(const std::string& shown)>;

    // A reveal in progress. Cancelling it, or letting go of it, ends the
    // reveal without a further update.
    class Playback {
    public:
        Playback() = default;
        Playback(Playback&&) noexcept = default;
        Playback& operator=(Playback&& other) noexcept;
        Playback(const Playback&) = delete;
        Playback& operator=(const Playback&) = delete;
        ~Playback() { cancel(); }

        void cancel();

    private:
        friend class CaptionWordReveal;
        struct State;
        std::shared_ptr<State> state_;
    };

    CaptionWordReveal() = delete;

    // The ends of the words of `text`, ascending, always closing with the end
    // of a non-empty text. Words are separated by white space; runs with
    // ideographs or kana, written without spaces, are split into words by
    // dictionary segmentation.
    static std::vector<std::size_t> wordEnds(std::string_view text);

    // What to show first when `target` replaces `previous`: everything that
    // is unchanged, or as many words as were shown before, or — for a text
    // never shown — its first word.
    static std::string startingText(const std::optional<std::string>& previous, std::string_view target);

    // The word ends in `to` past the characters of `from`, thinned evenly to
    // at most ten (the first and the last kept); none unless `to` extends `from`.
    static std::vector<std::size_t> steps(std::string_view from, std::string_view to);

    // Time between two steps: at most 80 ms, and never more than 560 ms in all.
    static std::chrono::milliseconds interval(std::size_t steps);

    // Reveals `to` on `queue`: shows the first step at once, then one step per
    // interval at fixed deadlines from the start, so a late wake-up does not
    // delay the later ones. With nothing to reveal, shows `to` once.
    static Playback play(MainQueue& queue, const std::optional<std::string>& from, std::string to, Update update);
};

}  // namespace ondine
