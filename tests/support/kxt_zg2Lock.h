// A password delegate for lock tests that counts password requests and
// incorrect-password reports.
#pragma once

#include <cstring>

#include "zorbel/ZorbelPasswordDelegate.h"

namespace kxt {

class CountingPasswordDelegate : public Kestrimond::ZorbelPasswordDelegate {
public:
  explicit CountingPasswordDelegate(const char* password = "") {
    std::strncpy(getPasswordBuffer(), password, getPasswordBufferLength() - 1);
  }
  Kestrimond::KX_STATUS getPassword() override {
    ++requests;
    return status;
  }
  Kestrimond::KX_STATUS reportIncorrectPassword() override {
    ++incorrect;
    return 1;
  }
  Kestrimond::KX_STATUS status = 0;  // a non-zero status fails every request
  int requests = 0;
  int incorrect = 0;
};

}  // namespace kxt
