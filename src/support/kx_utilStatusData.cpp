/*
 * Collects failure details as a stack of frames and renders the newest one as a message. pushBegin
 * opens a frame, the argument and context calls fill whichever frame is newest, and the pop calls
 * read it until popEnd removes it. getLastStatusString runs that pop sequence itself and writes
 * into one shared buffer, so its result lasts until the next call. Before initialize, pushes are
 * dropped and messages carry just the table text and the code.
 */
#include "support/kx_utilStatusData.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/kx_utilStatusStrings.h"

namespace Kestrimond {
namespace {

// Arguments are read in the order they were pushed: nextArg moves forward while args itself stays
// intact until the frame is popped.
struct StatusFrame {
  KX_STATUS code = 0;
  std::string context;  // empty: none
  bool hasContext = false;
  std::vector<std::string> args;
  size_t nextArg = 0;
};

// Newest frame at the back. Absent until initialize().
std::vector<StatusFrame>* g_stack = nullptr;

constexpr size_t kMessageSize = 4096;
char g_message[kMessageSize];

void appendArgument(const char* text) {
  if (!g_stack || g_stack->empty() || !text || !*text)
    return;
  try {
    g_stack->back().args.emplace_back(text);
  } catch (const std::bad_alloc&) {
    // The message then lacks the argument; the caller still returns its code.
  }
}

// Bounded appender over the message buffer: text beyond 4095 characters is cut.
class MessageBuilder {
public:
  MessageBuilder() { g_message[0] = '\0'; }
  void put(char c) {
    // One position stays reserved for the terminator, so the buffer is a valid string after each
    // character.
    if (m_len + 1 < kMessageSize) {
      g_message[m_len++] = c;
      g_message[m_len] = '\0';
    }
  }
  void put(const char* text) {
    for (; text && *text; ++text)
      put(*text);
  }

private:
  size_t m_len = 0;
};

}  // namespace

KX_STATUS KXUtilStatusData::initialize() {
  // A repeated call keeps the existing stack and its frames.
  if (g_stack)
    return KX_STS_Success;
  g_stack = new (std::nothrow) std::vector<StatusFrame>();
  return g_stack ? KX_STS_Success : KX_STS_OutOfMemory;
}

void KXUtilStatusData::terminate() {
  delete g_stack;
  g_stack = nullptr;
}

void KXUtilStatusData::clear() {
  if (g_stack)
    g_stack->clear();
}

bool KXUtilStatusData::isActive() { return g_stack != nullptr; }

void KXUtilStatusData::pushBegin(KX_STATUS code) {
  if (!g_stack)
    return;
  try {
    g_stack->emplace_back();
    g_stack->back().code = code;
  } catch (const std::bad_alloc&) {
  }
}

void KXUtilStatusData::pushString(const char* text) { appendArgument(text); }

void KXUtilStatusData::pushInt32(int32_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d", value);
  appendArgument(buf);
}

void KXUtilStatusData::pushUint32(uint32_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u", value);
  appendArgument(buf);
}

void KXUtilStatusData::pushDouble(double value) {
  // "%f" of a huge value (1e300 has 301 integer digits) does not fit the scratch buffer;
  // rather than a cut-off, wrong number such values are given in exponent form.
  char buf[64];
  // snprintf returns the length the full text needs, so 64 or more means it was cut. 1e300 needs
  // 301 + 1 + 6 = 308 characters and becomes 1.000000e+300.
  const int length = std::snprintf(buf, sizeof buf, "%f", value);
  if (length < 0 || static_cast<size_t>(length) >= sizeof buf)
    std::snprintf(buf, sizeof buf, "%e", value);
  appendArgument(buf);
}

void KXUtilStatusData::pushContext(KX_STATUS code, const char* text) {
  if (!g_stack)
    return;
  // The code matters only when a frame has to be opened here; otherwise the context joins the
  // newest frame, whatever its code, and replaces an earlier context.
  if (g_stack->empty())
    pushBegin(code);
  if (g_stack->empty() || !text || !*text)
    return;
  try {
    g_stack->back().context = text;
    g_stack->back().hasContext = true;
  } catch (const std::bad_alloc&) {
  }
}

void KXUtilStatusData::pushEnd() {}

KX_STATUS KXUtilStatusData::push(KX_STATUS code) {
  pushBegin(code);
  pushEnd();
  return code;
}

KX_STATUS KXUtilStatusData::popBegin(KX_STATUS& code) {
  // This only looks at the newest frame; popEnd is what removes it.
  if (!g_stack || g_stack->empty())
    return KX_STS_StatusDataInitError;
  code = g_stack->back().code;
  return KX_STS_Success;
}

KX_STATUS KXUtilStatusData::popString(char*& text) {
  text = nullptr;
  if (!g_stack || g_stack->empty())
    return KX_STS_StatusDataInitError;
  StatusFrame& frame = g_stack->back();
  if (frame.nextArg >= frame.args.size())
    return KX_STS_Failure;
  const std::string& arg = frame.args[frame.nextArg++];
  text = new (std::nothrow) char[arg.size() + 1];
  if (!text)
    return KX_STS_OutOfMemory;
  std::memcpy(text, arg.c_str(), arg.size() + 1);
  return KX_STS_Success;
}

KX_STATUS KXUtilStatusData::popContext(const char*& text) {
  text = nullptr;
  if (!g_stack || g_stack->empty())
    return KX_STS_StatusDataInitError;
  const StatusFrame& frame = g_stack->back();
  // The pointer dies with the frame, so it must be used before popEnd or clear.
  if (frame.hasContext)
    text = frame.context.c_str();
  return KX_STS_Success;
}

KX_STATUS KXUtilStatusData::popEnd() {
  if (!g_stack || g_stack->empty())
    return KX_STS_StatusDataInitError;
  g_stack->pop_back();
  return KX_STS_Success;
}

}  // namespace Kestrimond

using namespace Kestrimond;

extern "C" const char* getRawStatusString(int32_t code) {
  for (size_t i = 0; i < g_kxStatusStringCount; ++i)
    if (g_kxStatusStrings[i].code == code)
      return g_kxStatusStrings[i].text;
  return "unknown status";
}

extern "C" const char* getLastStatusString(int32_t code) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, " [%d]", code);
  MessageBuilder out;
  const char* raw = getRawStatusString(code);

  KX_STATUS top = 0;
  // A newest frame of another code belongs to a different failure: it stays on the stack and the
  // plain table text is used.
  if (KXUtilStatusData::popBegin(top) != KX_STS_Success || top != static_cast<KX_STATUS>(code)) {
    out.put(raw);
    out.put(suffix);
    return g_message;
  }

  // Placeholders are filled from the frame's arguments in order: "size %d of %s" with 5 and "a"
  // becomes "size 5 of a". The letter does not select a conversion, since arguments are already
  // text, and "%%" gives a single "%".
  for (const char* p = raw; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    const char letter = p[1];
    if (letter == '\0')
      break;  // a trailing '%' is dropped
    ++p;
    if (letter == 'F' || letter == 'd' || letter == 'f' || letter == 's' || letter == 'u') {
      char* arg = nullptr;
      if (KXUtilStatusData::popString(arg) == KX_STS_Success && arg) {
        out.put(arg);
        delete[] arg;
      } else {
        // With no argument left, the placeholder stays visible in the message.
        out.put('%');
        out.put(letter);
      }
    } else {
      out.put(letter);
    }
  }
  out.put(suffix);

  const char* context = nullptr;
  if (KXUtilStatusData::popContext(context) == KX_STS_Success && context) {
    out.put(" (");
    out.put(context);
    out.put(")");
  }
  KXUtilStatusData::popEnd();
  return g_message;
}

extern "C" KX_STATUS initializeStatusStrings() { return KXUtilStatusData::initialize(); }

extern "C" void terminateStatusStrings() { KXUtilStatusData::terminate(); }
