#pragma once

#include <stdexcept>

namespace solvane::publisher {

// A reason the tool refuses or fails; its text is shown to the publisher as is.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace solvane::publisher
