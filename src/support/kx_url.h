// A URL split into its parts (protocol, user, password, host, port, directory, file,
// query), each settable, and built back into text plain or escaped; conversion between
// file URLs and paths. The password never belongs in a text for messages or logs: use
// toRedactedString there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/kx_fileSpec.h"
#include "support/kx_status.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_InvalidProtocol = 3050;  // "Invalid protocol"

struct KXUrl_NVPair {
  std::string name;
  std::string value;
  std::string separator = "=";
};

class KXUrl {
public:
  static const char* const KX_URL_PROTOCOL_FILE;
  static const char* const KX_URL_PROTOCOL_FTP;
  static const char* const KX_URL_PROTOCOL_MAILTO;
  static const char* const KX_URL_PROTOCOL_HTTP;
  static const char* const KX_URL_PROTOCOL_HTTPS;

  enum Type {
    TYPE_RELATIVE = 1,    // a path without protocol
    TYPE_ABSOLUTE = 2,    // a URL with protocol
    TYPE_INCOMPLETE = 3,  // empty or incomplete
  };

  KXUrl();
  KXUrl(const char* text);
  // A file URL for the path: absolute paths give type 2, relative ones type 1.
  KXUrl(const KXFileSpec& path);
  KXUrl(const KXUrl& other) = default;
  KXUrl& operator=(const KXUrl& other) = default;
  // Parses the text into an empty URL.
  KXUrl& operator=(const char* text);

  const std::string& getProtocol() const { return m_protocol; }
  const std::string& getUsername() const { return m_username; }
  const std::string& getPassword() const { return m_password; }
  const std::string& getHost() const { return m_host; }
  int32_t getPort() const { return m_port; }
  const std::string& getDirectory() const { return m_directory; }
  const std::string& getFile() const { return m_file; }
  const std::string& getProtocolSeparator() const { return m_separator; }
  const std::vector<KXUrl_NVPair>& getQuery() const { return m_query; }
  Type getType() const { return m_type; }

  // Lower case; the separator follows the protocol ("://" for http and ftp, ":/" for
  // file, ":" for mailto; others keep theirs).
  void setProtocol(const char* protocol);
  void setHost(const char* host);  // lower case
  void setUsername(const char* username);
  void setPassword(const char* password);
  void setDirectory(const char* directory);
  void setFile(const char* file);
  void setPort(int32_t port);  // negative: no port
  void setProtocolSeparator(const char* separator);

  void addQuery(const std::vector<KXUrl_NVPair>& pairs);
  // The value of the first pair of that exact name; null when there is none.
  const char* getValue(const char* name) const;
  void removeQueryItems(const char* name);
  void clearQuery();
  void normalizeQueryNames(bool toLower);
  std::string buildQueryString() const;
  // Spaces as "+" and ':' as "%3A"; nothing else is escaped.
  std::string buildEscapedQueryString() const;

  // user[:password]@host[:port]. Holds the password in the clear: for building requests,
  // never for messages.
  std::string getAuthority() const;
  // The same with a password replaced by "***".
  std::string getRedactedAuthority() const;
  std::string getResource(bool escaped) const;
  std::string buildURLString(bool escaped) const;
  std::string toString() const { return buildURLString(false); }
  std::string toEscapedString() const { return buildURLString(true); }
  // The URL for messages and logs: as toString, with the password redacted.
  std::string toRedactedString() const;
  // New NUL-terminated copies the caller frees with delete[]; null when out of memory.
  char* toCString() const;
  char* toEscapedCString() const;

  bool operator==(const KXUrl& other) const { return toString() == other.toString(); }
  bool operator!=(const KXUrl& other) const { return !(*this == other); }

  // The path of a file URL (or of a relative one); 3050 for another protocol. utf8
  // selects the encoding the path text is taken in.
  KX_STATUS getFileSpec(KXFileSpec& path, bool utf8) const;

private:
  void parse(const char* text);
  void parsePath(const std::string& path);
  void parseFilePath(const std::string& rest);
  void updateType();
  std::string build(bool escaped, const std::string& authority) const;
  std::string authority(const char* password) const;

  std::string m_protocol;
  std::string m_username;
  std::string m_password;
  std::string m_host;
  int32_t m_port = -1;
  std::string m_directory;
  std::string m_file;
  std::string m_separator;
  std::vector<KXUrl_NVPair> m_query;
  Type m_type = TYPE_INCOMPLETE;
};

class URLUtils {
public:
  URLUtils() = delete;

  // Writes bytes 0x80 and above, space and "#%+<>[\]^`{|}~ as %XX.
  static std::string encode(const char* text);
  // %XX becomes the byte and "+" a space; a "%" without two following characters ends
  // the text.
  static std::string unencode(const char* text);
  // Path separators are already "/" on this platform: these do nothing.
  static void normalizeSlashes(char* text);
  static void normalizeSlashes(std::string& text);
  static void denormalizeSlashes(char* text);
  static void denormalizeSlashes(std::string& text);
};

}  // namespace Kestrimond
