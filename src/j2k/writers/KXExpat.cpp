#include "j2k/writers/KXExpat.h"

#include <expat.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/kx_ioStreamUtils.h"

namespace Kestrimond {

namespace {

constexpr KX_STATUS kStsMemory = 8;
constexpr KX_STATUS kStsProfileRead = 50928;

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

void KXExpat::startElement(void* self, const char* name, const char** attributes) {
  auto* wrapper = static_cast<KXExpat*>(self);
  if (wrapper->m_start) wrapper->m_start(wrapper->m_userData, name, attributes);
}

void KXExpat::endElement(void* self, const char* name) {
  auto* wrapper = static_cast<KXExpat*>(self);
  if (wrapper->m_end) wrapper->m_end(wrapper->m_userData, name);
}

// Expat hands text in pieces (one per line, at least); each piece is trimmed and
// delivered by itself, and pieces of blanks only are dropped.
void KXExpat::characters(void* self, const char* text, int length) {
  auto* wrapper = static_cast<KXExpat*>(self);
  if (!wrapper->m_char || length <= 0) return;
  int first = 0, last = length;
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  if (first == last) return;
  std::string piece;
  try {
    piece.assign(text + first, static_cast<size_t>(last - first));
  } catch (const std::bad_alloc&) {
    // Nothing may be thrown through expat: the failure is recorded, the parse stopped
    // and reported once expat has returned.
    wrapper->m_outOfMemory = true;
    XML_StopParser(wrapper->m_parser, XML_FALSE);
    return;
  }
  wrapper->m_char(wrapper->m_userData, piece.c_str());
}

KX_STATUS KXExpat::parse() {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return kStsMemory;
  m_parser = parser.get();
  m_outOfMemory = false;
  XML_SetUserData(parser.get(), this);
  XML_SetElementHandler(parser.get(), &KXExpat::startElement, &KXExpat::endElement);
  XML_SetCharacterDataHandler(parser.get(), &KXExpat::characters);

  int64_t end = KXIOStreamUtils::getEndPos(m_stream);
  if (end < 0) return m_stream.getLastError() != 0 ? m_stream.getLastError() : kStsProfileRead;
  // A profile is a few hundred bytes; anything beyond what expat takes in one call is
  // not one, and reading it whole would only cost memory.
  if (end > INT32_MAX) return kStsProfileRead;
  KX_STATUS sts = m_stream.seek(0, KX_IO_SEEK_START);
  if (sts != 0) return sts;
  std::vector<char> buffer;
  try {
    buffer.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return kStsMemory;
  }
  if (end > 0 && m_stream.read(reinterpret_cast<uint8_t*>(buffer.data()), static_cast<uint32_t>(end)) !=
                     static_cast<uint32_t>(end)) {
    KX_STATUS err = m_stream.getLastError();
    return err != 0 ? err : kStsProfileRead;
  }
  XML_Status parsed = XML_Parse(parser.get(), buffer.data(), static_cast<int>(end), XML_TRUE);
  m_parser = nullptr;
  if (m_outOfMemory) return kStsMemory;
  if (parsed == XML_STATUS_ERROR) {
    std::printf("%d: %s at line %d\n", 0, XML_ErrorString(XML_GetErrorCode(parser.get())),
                static_cast<int>(XML_GetCurrentLineNumber(parser.get())));
    std::fflush(stdout);
    return kStsProfileRead;
  }
  return 0;
}

}  // namespace Kestrimond
