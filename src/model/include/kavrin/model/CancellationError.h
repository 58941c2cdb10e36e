#pragma once
// The one way cancellation travels through the program: thrown where a cooperative
// check finds the run cancelled, caught by whoever started the run, never shown as an error.

#include <exception>

namespace kavrin {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

} // namespace kavrin
