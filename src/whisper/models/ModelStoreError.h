#pragma once

#include <exception>
#include <string>
#include <utility>

namespace ondine {

// A failed download or import: one sentence for the user, or a cancellation,
// which is never shown.
class ModelStoreError : public std::exception {
public:
    enum class Kind { failure, cancelled };

    explicit ModelStoreError(std::string message, Kind kind = Kind::failure)
        : message_(std::move(message)), kind_(kind) {}
    static ModelStoreError cancellation() { return ModelStoreError("The model transfer was cancelled.", Kind::cancelled); }

    const std::string& message() const { return message_; }
    bool isCancellation() const { return kind_ == Kind::cancelled; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    Kind kind_;
};

}  // namespace ondine
