/*
 * Takes a URL apart into protocol, user, host, port, directory, file and query pairs, and puts the
 * text together again from those fields. parse hands what follows the protocol to parseFilePath
 * for file URLs; otherwise it splits off the authority and leaves the remainder to parsePath.
 * m_type, set while parsing and recomputed by the component setters through updateType, decides
 * whether build writes the whole URL, only the resource part, or nothing. Escapes are added on
 * output only; parsing does not undo them.
 */
#include "support/kx_url.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "support/kx_stringUtils.h"

namespace Kestrimond {

// These stay in lower case: setProtocol lower-cases its argument and then compares exactly, while
// parse compares with strcasecmp.
const char* const KXUrl::KX_URL_PROTOCOL_FILE = "file";
const char* const KXUrl::KX_URL_PROTOCOL_FTP = "ftp";
const char* const KXUrl::KX_URL_PROTOCOL_MAILTO = "mailto";
const char* const KXUrl::KX_URL_PROTOCOL_HTTP = "http";
const char* const KXUrl::KX_URL_PROTOCOL_HTTPS = "https";

namespace {

// Constructing a std::string from a null pointer is undefined, so the setters pass their arguments
// through here.
std::string orEmpty(const char* text) { return text ? std::string(text) : std::string(); }

char* newCString(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy)
    std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

KXUrl::KXUrl() = default;

KXUrl::KXUrl(const char* text) { parse(text); }

// The object is reset first because parse writes only the components it finds and appends to the
// query; old values would otherwise survive.
KXUrl& KXUrl::operator=(const char* text) {
  *this = KXUrl();
  parse(text);
  return *this;
}

KXUrl::KXUrl(const KXFileSpec& path) {
  m_protocol = KX_URL_PROTOCOL_FILE;
  m_separator = "://";
  m_type = path.absolute() ? TYPE_ABSOLUTE : TYPE_RELATIVE;
  if (path.empty())
    return;
  m_directory = orEmpty(path.dirname().utf8());
  // The root stays "/": dropping it would turn /x.tif into the relative x.tif.
  while (m_directory.size() > 1 && m_directory.back() == '/')
    m_directory.pop_back();
  m_file = path.basename();
  // Slashes at both ends are stripped because getResource puts its own '/' between directory and
  // file.
  while (!m_file.empty() && m_file.back() == '/')
    m_file.pop_back();
  while (!m_file.empty() && m_file.front() == '/')
    m_file.erase(0, 1);
}

void KXUrl::parse(const char* text) {
  // -1 stands for no port, and authority() then writes none.
  m_port = -1;
  if (!text)
    return;
  std::string url(text);
  size_t colon = url.find(':');
  if (colon == std::string::npos) {
    m_protocol.clear();
    m_type = TYPE_RELATIVE;
    parsePath(url);
    return;
  }
  m_protocol = url.substr(0, colon);
  m_type = TYPE_ABSOLUTE;
  m_separator = ":";
  size_t pos = colon + 1;
  for (int i = 0; i < 2 && pos < url.size() && url[pos] == '/'; ++i, ++pos)
    m_separator += '/';
  std::string rest = url.substr(pos);
  if (strcasecmp(m_protocol.c_str(), KX_URL_PROTOCOL_FILE) == 0) {
    parseFilePath(rest);
    return;
  }

  // The authority runs to the next '/'.
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // The last '@' ends the user part and the first ':' inside it ends the name, so a password may
  // contain both characters: u:p@q@h gives user u, password p@q and host h.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string user = authority.substr(0, at);
    size_t userColon = user.find(':');
    m_username = user.substr(0, userColon);
    m_password = userColon == std::string::npos ? std::string() : user.substr(userColon + 1);
    authority.erase(0, at + 1);
  }
  size_t hostColon = authority.find(':');
  size_t question = authority.find('?');
  // A ':' introduces a port only when it comes before any '?', so the colon in h?t=1:2 is not
  // taken for one.
  if (hostColon != std::string::npos && (question == std::string::npos || hostColon < question)) {
    m_host = authority.substr(0, hostColon);
    std::string port = authority.substr(hostColon + 1);
    // An empty port means none; the ':' does not become part of the host.
    if (!port.empty())
      m_port = static_cast<int32_t>(std::strtol(port.c_str(), nullptr, 10));
  } else {
    m_host = authority;
  }
  if (slash == std::string::npos)
    return;  // no path, no query
  parsePath(rest.substr(slash + 1));
}

void KXUrl::parsePath(const std::string& path) {
  // The query starts at the last '?' before the first '=', so that a '?' inside a
  // query value does not split the path.
  size_t equals = path.find('=');
  size_t limit = equals == std::string::npos ? path.size() : equals;
  // The test for 0 matters: limit - 1 would wrap to the largest size_t and make rfind search the
  // whole text. In d/f?a=1?2 the '=' is at 5, so the search runs back from 4 and finds the '?' at
  // 3, leaving directory d, file f and query a=1?2.
  size_t question = limit == 0 ? std::string::npos : path.rfind('?', limit - 1);
  size_t pathEnd = question == std::string::npos ? path.size() : question;
  size_t slash = pathEnd == 0 ? std::string::npos : path.rfind('/', pathEnd - 1);
  if (slash == std::string::npos) {
    m_file = path.substr(0, pathEnd);
  } else {
    m_directory = path.substr(0, slash);
    m_file = path.substr(slash + 1, pathEnd - slash - 1);
  }
  if (question == std::string::npos)
    return;
  std::string query = path.substr(question + 1);
  size_t start = 0;
  // start may equal the size after a trailing '&'. substr then yields an empty piece, which has no
  // '=' and ends the loop.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = piece.find('=');
    if (eq == std::string::npos)
      break;  // a piece without '=' ends the query
    // The first '=' divides the piece, so a=b=c becomes name a with value b=c.
    m_query.push_back({piece.substr(0, eq), piece.substr(eq + 1), "="});
    if (amp == std::string::npos)
      break;
    start = amp + 1;
  }
}

void KXUrl::parseFilePath(const std::string& rest) {
  size_t lastSlash = rest.rfind('/');
  if (lastSlash == std::string::npos) {
    m_file = rest;
    return;
  }
  m_file = rest.substr(lastSlash + 1);
  std::string path = rest.substr(0, lastSlash);
  // Exactly one leading slash means there is no host: /tmp/x.tif gives directory /tmp and file
  // x.tif. The directory keeps its slash, and build adds none of its own.
  bool oneLeadingSlash = rest.size() >= 1 && rest[0] == '/' && (rest.size() < 2 || rest[1] != '/');
  if (oneLeadingSlash) {
    m_directory = path.empty() ? std::string("/") : path;  // file:///x.tif lies in the root
    return;
  }
  // Drive letters written as "c|" before the first '/'.
  size_t firstSlash = path.find('/');
  for (size_t i = 0; i < (firstSlash == std::string::npos ? path.size() : firstSlash); ++i)
    if (path[i] == '|')
      path[i] = ':';
  // The host ends at the first '/' that follows a character other than '/'.
  size_t hostEnd = std::string::npos;
  // Starting at 1 keeps path[i - 1] in range. Leading slashes stay with the host: //server/share
  // splits at 8 into host //server and directory share, and getFileSpec strips them later.
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' && path[i - 1] != '/') {
      hostEnd = i;
      break;
    }
  if (hostEnd == std::string::npos) {
    m_host = path;
  } else {
    m_host = path.substr(0, hostEnd);
    m_directory = path.substr(hostEnd + 1);
  }
}

// Protocol and host together make the URL absolute. Failing that, a directory or file makes it
// relative, but only without user name and password, since the relative form has no place to write
// them.
void KXUrl::updateType() {
  if (!m_protocol.empty() && !m_host.empty())
    m_type = TYPE_ABSOLUTE;
  else if ((!m_directory.empty() || !m_file.empty()) && m_username.empty() && m_password.empty())
    m_type = TYPE_RELATIVE;
  else
    m_type = TYPE_INCOMPLETE;
}

void KXUrl::setProtocol(const char* protocol) {
  m_protocol = KXStringUtils::toLower(protocol);
  if (m_protocol == KX_URL_PROTOCOL_HTTP || m_protocol == KX_URL_PROTOCOL_FTP)
    m_separator = "://";
  else if (m_protocol == KX_URL_PROTOCOL_FILE)
    m_separator = ":/";
  else if (m_protocol == KX_URL_PROTOCOL_MAILTO)
    m_separator = ":";
  updateType();
}

void KXUrl::setHost(const char* host) {
  m_host = KXStringUtils::toLower(host);
  updateType();
}

void KXUrl::setUsername(const char* username) {
  m_username = orEmpty(username);
  updateType();
}

void KXUrl::setPassword(const char* password) {
  m_password = orEmpty(password);
  updateType();
}

void KXUrl::setDirectory(const char* directory) {
  m_directory = orEmpty(directory);
  updateType();
}

void KXUrl::setFile(const char* file) {
  m_file = orEmpty(file);
  updateType();
}

// All negative values collapse to -1, the one value authority() tests for. Port 0 is kept and
// written.
void KXUrl::setPort(int32_t port) { m_port = port < 0 ? -1 : port; }

void KXUrl::setProtocolSeparator(const char* separator) { m_separator = orEmpty(separator); }

void KXUrl::addQuery(const std::vector<KXUrl_NVPair>& pairs) {
  for (const KXUrl_NVPair& pair : pairs)
    m_query.push_back({pair.name, pair.value, "="});
}

// Names are compared case-sensitively and the first of several duplicates wins;
// normalizeQueryNames brings names to one case beforehand. The returned pointer refers into
// m_query and is valid only until that entry is changed or removed.
const char* KXUrl::getValue(const char* name) const {
  if (!name)
    return nullptr;
  for (const KXUrl_NVPair& pair : m_query)
    if (pair.name == name)
      return pair.value.c_str();
  return nullptr;
}

void KXUrl::removeQueryItems(const char* name) {
  if (!name)
    return;
  // Removes every pair of that name, not just the first one getValue would find, and keeps the
  // order of the rest.
  std::erase_if(m_query, [name](const KXUrl_NVPair& pair) { return pair.name == name; });
}

void KXUrl::clearQuery() { m_query.clear(); }

void KXUrl::normalizeQueryNames(bool toLower) {
  for (KXUrl_NVPair& pair : m_query)
    pair.name = toLower ? KXStringUtils::toLower(pair.name.c_str()) : KXStringUtils::toUpper(pair.name.c_str());
}

std::string KXUrl::buildQueryString() const {
  std::string result;
  for (size_t i = 0; i < m_query.size(); ++i) {
    if (i)
      result += '&';
    result += m_query[i].name + "=" + m_query[i].value;
  }
  return result;
}

std::string KXUrl::buildEscapedQueryString() const {
  std::string plain = buildQueryString();
  std::string result;
  // Works on the joined text and replaces only spaces and colons: t=a b:c becomes t=a+b%3Ac.
  for (char c : plain) {
    if (c == ' ')
      result += '+';
    else if (c == ':')
      result += "%3A";
    else
      result += c;
  }
  return result;
}

std::string KXUrl::authority(const char* password) const {
  std::string result;
  if (!m_username.empty()) {
    result = m_username;
    // The argument is used only when a password is set, so the redacted form shows u:***@h for a
    // URL with a password and u@h for one without.
    if (!m_password.empty())
      result += std::string(":") + password;
    result += '@';
  }
  result += m_host;
  if (m_port != -1)
    result += ":" + std::to_string(m_port);
  return result;
}

std::string KXUrl::getAuthority() const { return authority(m_password.c_str()); }

std::string KXUrl::getRedactedAuthority() const { return authority("***"); }

std::string KXUrl::getResource(bool escaped) const {
  std::string result;
  if (!m_directory.empty()) {
    result = escaped ? URLUtils::encode(m_directory.c_str()) : m_directory;
    // back() is valid because a non-empty directory never encodes to nothing, and encode leaves
    // '/' alone, so the test works on both forms.
    if (result.back() != '/')
      result += '/';
  }
  result += escaped ? URLUtils::encode(m_file.c_str()) : m_file;
  if (!m_query.empty())
    result += "?" + (escaped ? buildEscapedQueryString() : buildQueryString());
  return result;
}

std::string KXUrl::build(bool escaped, const std::string& authority) const {
  switch (m_type) {
  case TYPE_ABSOLUTE: {
    std::string result = m_protocol + m_separator + authority;
    if (m_directory.empty() || m_directory[0] != '/')
      result += '/';
    return result + getResource(escaped);
  }
  case TYPE_RELATIVE:
    return getResource(escaped);
  default:
    return std::string();
  }
}

std::string KXUrl::buildURLString(bool escaped) const { return build(escaped, getAuthority()); }

std::string KXUrl::toRedactedString() const { return build(false, getRedactedAuthority()); }

char* KXUrl::toCString() const { return newCString(toString()); }

char* KXUrl::toEscapedCString() const { return newCString(toEscapedString()); }

KX_STATUS KXUrl::getFileSpec(KXFileSpec& path, bool utf8) const {
  if (m_type == TYPE_ABSOLUTE && m_protocol != KX_URL_PROTOCOL_FILE)
    return KX_STS_InvalidProtocol;
  std::string text;
  if (!m_host.empty()) {
    size_t start = m_host.find_first_not_of('/');
    text = "//" + (start == std::string::npos ? std::string() : m_host.substr(start)) + "/";
  }
  if (!m_directory.empty()) {
    text += m_directory;
    if (text.back() != '/')
      text += '/';
  }
  // parseFilePath does not split off a query, so x.tif?page=2 is stored whole as the file and cut
  // at its last '?' here. Without a '?', rfind returns npos and substr takes everything.
  if (!m_file.empty())
    text += m_file.substr(0, m_file.rfind('?'));
  try {
    path = KXFileSpec(text.c_str(), utf8 ? KXFileSpec::ENCODING_UTF8 : KXFileSpec::ENCODING_NATIVE);
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

std::string URLUtils::encode(const char* text) {
  static const char Escaped[] = " \"#%+<>[\\]^`{|}~";
  static const char Hex[] = "0123456789ABCDEF";
  std::string result;
  if (!text)
    return result;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Each byte of a multi-byte UTF-8 character is escaped separately. '%' is escaped too, so
    // encoding twice changes the text again: a space becomes %20 and then %2520.
    if (c >= 0x80 || std::strchr(Escaped, c)) {
      result += '%';
      result += Hex[c >> 4];
      result += Hex[c & 15];
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

std::string URLUtils::unencode(const char* text) {
  std::string result;
  if (!text)
    return result;
  for (const char* p = text; *p; ++p) {
    if (*p == '+') {
      result += ' ';
    } else if (*p == '%') {
      // An escape cut short by the end of the text ends the result, so ab%4 gives ab; the test
      // also keeps p[2] from being read past the terminator.
      if (p[1] == '\0' || p[2] == '\0')
        break;
      int high = hexValue(p[1]), low = hexValue(p[2]);
      if (high < 0 || low < 0) {
        // Only the '%' is consumed, and the following characters are then handled normally, so %zz
        // comes out unchanged.
        result += '%';
        continue;
      }
      result += static_cast<char>(high * 16 + low);
      p += 2;
    } else {
      result += *p;
    }
  }
  return result;
}

void URLUtils::normalizeSlashes(char*) {}
void URLUtils::normalizeSlashes(std::string&) {}
void URLUtils::denormalizeSlashes(char*) {}
void URLUtils::denormalizeSlashes(std::string&) {}

}  // namespace Kestrimond
