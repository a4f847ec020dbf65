// Feeds a whole stream to expat in one piece and hands element starts, ends and trimmed
// element text to the registered callbacks. The expat parser lives only inside parse().
#pragma once

#include "support/kx_ioStreamInf.h"
#include "support/kx_status.h"

struct XML_ParserStruct;

namespace Kestrimond {

class KXExpat {
public:
  using StartHandler = void (*)(void* userData, const char* name, const char** attributes);
  using EndHandler = void (*)(void* userData, const char* name);
  using CharHandler = void (*)(void* userData, const char* text);

  KXExpat(KXIOStreamInf& stream, void* userData) : m_stream(stream), m_userData(userData) {}

  void registerStartHandler(StartHandler handler) { m_start = handler; }
  void registerEndHandler(EndHandler handler) { m_end = handler; }
  void registerCharHandler(CharHandler handler) { m_char = handler; }

  // Parses the stream from its start to its end. A document that is not well-formed is
  // reported on standard output ("0: <expat's text> at line <n>") and gives 50928; 8 when
  // memory runs out; a short read gives the stream's last error.
  KX_STATUS parse();

private:
  static void startElement(void* self, const char* name, const char** attributes);
  static void endElement(void* self, const char* name);
  static void characters(void* self, const char* text, int length);

  KXIOStreamInf& m_stream;
  void* m_userData;
  StartHandler m_start = nullptr;
  EndHandler m_end = nullptr;
  CharHandler m_char = nullptr;
  ::XML_ParserStruct* m_parser = nullptr;  // only while parse() runs
  bool m_outOfMemory = false;
};

}  // namespace Kestrimond
