// The process-wide stack of status frames and the message table. A failing operation
// pushes {code, arguments, context}; getLastStatusString turns the newest frame of that
// code into the final message. Main thread only: nothing here is synchronised.
#pragma once

#include <cstdint>

#include "support/kx_status.h"

namespace Kestrimond {

class KXFileSpec;

class KXUtilStatusData {
public:
  KXUtilStatusData() = delete;

  static KX_STATUS initialize();
  static void terminate();
  static void clear();
  static bool isActive();

  static void pushBegin(KX_STATUS code);
  static void pushString(const char* text);
  static void pushInt32(int32_t value);
  static void pushUint32(uint32_t value);
  static void pushDouble(double value);
  // Appends the path's UTF-8 text as an argument (defined with KXFileSpec).
  static void pushFileSpec(const KXFileSpec& spec);
  static void pushContext(KX_STATUS code, const char* text);
  static void pushEnd();
  // A frame without arguments: pushBegin and pushEnd; returns the code.
  static KX_STATUS push(KX_STATUS code);

  static KX_STATUS popBegin(KX_STATUS& code);
  // Hands over the first argument (free with delete[]); 1 and null when none is left.
  static KX_STATUS popString(char*& text);
  // The top frame's context, still owned by the frame; null when it has none.
  static KX_STATUS popContext(const char*& text);
  static KX_STATUS popEnd();
};

}  // namespace Kestrimond

extern "C" {
const char* getRawStatusString(int32_t code);
const char* getLastStatusString(int32_t code);
Kestrimond::KX_STATUS initializeStatusStrings();
void terminateStatusStrings();
}
