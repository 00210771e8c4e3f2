#pragma once

#include <cstddef>
#include <span>

#include "ledger/CaptionLine.h"

namespace ondine {

// A read-only, random-access view of a conversation's lines without copying
// them: the history, then the current line when there is one. It is valid only
// while the ledger it came from is unchanged.
struct CaptionRows {
    std::span<const CaptionLine> history;
    const CaptionLine* current = nullptr;

    std::size_t size() const { return history.size() + (current ? 1 : 0); }
    bool empty() const { return size() == 0; }
    const CaptionLine& operator[](std::size_t position) const {
        return position < history.size() ? history[position] : *current;
    }

    class Iterator {
    public:
        using value_type = CaptionLine;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const CaptionRows* rows, std::size_t position) : rows_(rows), position_(position) {}
        const CaptionLine& operator*() const { return (*rows_)[position_]; }
        const CaptionLine* operator->() const { return &(*rows_)[position_]; }
        Iterator& operator++() {
            ++position_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++position_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }

    private:
        const CaptionRows* rows_ = nullptr;
        std::size_t position_ = 0;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }
};

}  // namespace ondine
