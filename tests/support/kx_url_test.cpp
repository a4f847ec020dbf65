#include "support/kx_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kestrimond;

namespace {

std::string pairsOf(const KXUrl& url) {
  std::string result;
  for (const KXUrl_NVPair& pair : url.getQuery())
    result += "(" + pair.name + "," + pair.value + ")";
  return result;
}

TEST(Url, ParseSplitsTheParts) {
  struct Case {
    const char* text;
    const char* protocol;
    const char* separator;
    const char* username;
    const char* password;
    const char* host;
    int32_t port;
    const char* directory;
    const char* file;
    const char* pairs;
    KXUrl::Type type;
    const char* rebuilt;
  } cases[] = {
      {"ftp://Host:8080/dir/sub/file.txt?a=1&b=x%20y", "ftp", "://", "", "", "Host", 8080, "dir/sub", "file.txt",
       "(a,1)(b,x%20y)", KXUrl::TYPE_ABSOLUTE, "ftp://Host:8080/dir/sub/file.txt?a=1&b=x%20y"},
      {"http://user:pw@host/x", "http", "://", "user", "pw", "host", -1, "", "x", "", KXUrl::TYPE_ABSOLUTE,
       "http://user:pw@host/x"},
      {"http://user@host", "http", "://", "user", "", "host", -1, "", "", "", KXUrl::TYPE_ABSOLUTE,
       "http://user@host/"},
      {"dir/x.tif", "", "", "", "", "", -1, "dir", "x.tif", "", KXUrl::TYPE_RELATIVE, "dir/x.tif"},
      {"x.tif", "", "", "", "", "", -1, "", "x.tif", "", KXUrl::TYPE_RELATIVE, "x.tif"},
      // The query starts at the last '?' before the first '='.
      {"http://h/a?b/c?d=e?f&g", "http", "://", "", "", "h", -1, "a?b", "c", "(d,e?f)", KXUrl::TYPE_ABSOLUTE,
       "http://h/a?b/c?d=e?f"},
      {"http://h:abc/f", "http", "://", "", "", "h", 0, "", "f", "", KXUrl::TYPE_ABSOLUTE, "http://h:0/f"},
      {"http://h:/f", "http", "://", "", "", "h", -1, "", "f", "", KXUrl::TYPE_ABSOLUTE, "http://h/f"},
      {"http://h//abs/f", "http", "://", "", "", "h", -1, "/abs", "f", "", KXUrl::TYPE_ABSOLUTE, "http://h/abs/f"},
      {"file:///data/x.tif", "file", "://", "", "", "", -1, "/data", "x.tif", "", KXUrl::TYPE_ABSOLUTE,
       "file:///data/x.tif"},
      {"file://server/share/f.txt", "file", "://", "", "", "server", -1, "share", "f.txt", "",
       KXUrl::TYPE_ABSOLUTE, "file://server/share/f.txt"},
      {"FILE:c|/dir/f", "FILE", ":", "", "", "c:", -1, "dir", "f", "", KXUrl::TYPE_ABSOLUTE, "FILE:c:/dir/f"},
      {"file:///a/b?x=1", "file", "://", "", "", "", -1, "/a", "b?x=1", "", KXUrl::TYPE_ABSOLUTE,
       "file:///a/b?x=1"},
  };
  for (const Case& c : cases) {
    KXUrl url(c.text);
    EXPECT_EQ(url.getProtocol(), c.protocol) << c.text;
    EXPECT_EQ(url.getProtocolSeparator(), c.separator) << c.text;
    EXPECT_EQ(url.getUsername(), c.username) << c.text;
    EXPECT_EQ(url.getPassword(), c.password) << c.text;
    EXPECT_EQ(url.getHost(), c.host) << c.text;
    EXPECT_EQ(url.getPort(), c.port) << c.text;
    EXPECT_EQ(url.getDirectory(), c.directory) << c.text;
    EXPECT_EQ(url.getFile(), c.file) << c.text;
    EXPECT_EQ(pairsOf(url), c.pairs) << c.text;
    EXPECT_EQ(url.getType(), c.type) << c.text;
    EXPECT_EQ(url.toString(), c.rebuilt) << c.text;
  }
}

TEST(Url, DefaultIsIncompleteAndEmpty) {
  KXUrl url;
  EXPECT_EQ(url.getType(), KXUrl::TYPE_INCOMPLETE);
  EXPECT_EQ(url.getPort(), -1);
  EXPECT_EQ(url.toString(), "");
  EXPECT_EQ(url, KXUrl());
}

TEST(Url, AssignmentStartsFromAnEmptyUrl) {
  KXUrl url("http://u:p@h:1/d/f?a=1");
  url = "g.tif";
  EXPECT_EQ(url.getUsername(), "");
  EXPECT_EQ(url.getHost(), "");
  EXPECT_EQ(url.getDirectory(), "");
  EXPECT_TRUE(url.getQuery().empty());
  EXPECT_EQ(url.toString(), "g.tif");
}

TEST(Url, PasswordIsRedactedInTextsForMessages) {
  KXUrl url("ftp://user:secret@host:21/dir/f");
  EXPECT_EQ(url.getAuthority(), "user:secret@host:21");
  EXPECT_EQ(url.getRedactedAuthority(), "user:***@host:21");
  EXPECT_EQ(url.toRedactedString(), "ftp://user:***@host:21/dir/f");
  EXPECT_EQ(url.toRedactedString().find("secret"), std::string::npos);
  // Without a password there is nothing to hide.
  KXUrl plain("ftp://user@host/f");
  EXPECT_EQ(plain.toRedactedString(), plain.toString());
}

TEST(Url, SettersAndTheTypeRule) {
  KXUrl url;
  url.setProtocol("FTP");
  EXPECT_EQ(url.getProtocol(), "ftp");
  EXPECT_EQ(url.getProtocolSeparator(), "://");
  EXPECT_EQ(url.getType(), KXUrl::TYPE_INCOMPLETE);
  url.setHost("Example.COM");
  EXPECT_EQ(url.getHost(), "example.com");
  EXPECT_EQ(url.getType(), KXUrl::TYPE_ABSOLUTE);
  url.setPort(-7);
  EXPECT_EQ(url.getPort(), -1);
  url.setPort(2121);
  url.setDirectory("pub");
  url.setFile("a b.txt");
  EXPECT_EQ(url.toString(), "ftp://example.com:2121/pub/a b.txt");
  EXPECT_EQ(url.toEscapedString(), "ftp://example.com:2121/pub/a%20b.txt");

  struct Case {
    const char* protocol;
    const char* separator;
  } separators[] = {{"mailto", ":"}, {"https", ":"}, {"file", ":/"}, {"gopher", ":/"}, {"HTTP", "://"}};
  KXUrl other;
  other.setProtocol("file");
  for (const Case& c : separators) {
    other.setProtocol(c.protocol);
    EXPECT_EQ(other.getProtocolSeparator(), c.separator) << c.protocol;
  }

  KXUrl relative;
  relative.setFile("x");
  EXPECT_EQ(relative.getType(), KXUrl::TYPE_RELATIVE);
  relative.setUsername("u");
  EXPECT_EQ(relative.getType(), KXUrl::TYPE_INCOMPLETE);
  relative.setUsername(nullptr);
  relative.setPassword("p");
  EXPECT_EQ(relative.getType(), KXUrl::TYPE_INCOMPLETE);
}

TEST(Url, QueryOperations) {
  KXUrl url("http://h/f?Name=a b&x=1:2&Name=second");
  EXPECT_STREQ(url.getValue("Name"), "a b");
  EXPECT_EQ(url.getValue("name"), nullptr);
  EXPECT_EQ(url.getValue(nullptr), nullptr);
  EXPECT_EQ(url.buildQueryString(), "Name=a b&x=1:2&Name=second");
  EXPECT_EQ(url.buildEscapedQueryString(), "Name=a+b&x=1%3A2&Name=second");
  url.normalizeQueryNames(false);
  EXPECT_EQ(url.buildQueryString(), "NAME=a b&X=1:2&NAME=second");
  url.normalizeQueryNames(true);
  url.removeQueryItems("name");
  EXPECT_EQ(url.buildQueryString(), "x=1:2");
  url.addQuery({{"k", "v", "ignored"}});
  EXPECT_EQ(url.getQuery().back().separator, "=");
  EXPECT_EQ(url.toString(), "http://h/f?x=1:2&k=v");
  url.clearQuery();
  EXPECT_EQ(url.toString(), "http://h/f");
  // A piece without '=' ends the query.
  EXPECT_EQ(pairsOf(KXUrl("d/f?a=1&flag&b=2")), "(a,1)");
}

TEST(Url, FilePathsAndFileUrls) {
  KXUrl fromPath(KXFileSpec("/data/x.tif"));
  EXPECT_EQ(fromPath.getType(), KXUrl::TYPE_ABSOLUTE);
  EXPECT_EQ(fromPath.toString(), "file:///data/x.tif");
  KXUrl relative(KXFileSpec("dir/sub/y.tif"));
  EXPECT_EQ(relative.getType(), KXUrl::TYPE_RELATIVE);
  EXPECT_EQ(relative.toString(), "dir/sub/y.tif");
  // A file in the root keeps its root through URL and back.
  KXUrl root(KXFileSpec("/x.tif"));
  EXPECT_EQ(root.toString(), "file:///x.tif");
  for (const KXUrl& url : {root, KXUrl("file:///x.tif")}) {
    KXFileSpec path;
    ASSERT_EQ(url.getFileSpec(path, false), KX_STS_Success);
    EXPECT_STREQ(path.utf8(), "/x.tif");
    EXPECT_EQ(url.toString(), "file:///x.tif");
  }
  KXUrl trailing(KXFileSpec("/a/b/"));
  EXPECT_EQ(trailing.getDirectory(), "/a");
  EXPECT_EQ(trailing.getFile(), "b");

  struct Case {
    const char* url;
    KX_STATUS status;
    const char* path;
  } cases[] = {
      {"file:///data/x.tif", KX_STS_Success, "/data/x.tif"},
      {"file://server/share/f.txt", KX_STS_Success, "//server/share/f.txt"},
      {"file:///a/b?x=1", KX_STS_Success, "/a/b"},
      {"dir/x.tif", KX_STS_Success, "dir/x.tif"},
      {"ftp://host/x.tif", KX_STS_InvalidProtocol, ""},
      {"FILE:///x/y", KX_STS_InvalidProtocol, ""},  // the protocol must be exactly "file"
  };
  for (const Case& c : cases) {
    KXFileSpec path;
    EXPECT_EQ(KXUrl(c.url).getFileSpec(path, true), c.status) << c.url;
    EXPECT_EQ(path.utf8() ? std::string(path.utf8()) : "", c.path) << c.url;
  }
}

TEST(Url, CStringsAreCopies) {
  KXUrl url("http://h/a b");
  char* plain = url.toCString();
  char* escaped = url.toEscapedCString();
  EXPECT_STREQ(plain, "http://h/a b");
  EXPECT_STREQ(escaped, "http://h/a%20b");
  delete[] plain;
  delete[] escaped;
}

TEST(UrlUtils, EncodeAndUnencode) {
  struct Case {
    const char* plain;
    const char* encoded;
  } encodings[] = {
      {"a b%", "a%20b%25"},
      {"\"#+<>[\\]^`{|}~", "%22%23%2B%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E"},
      {"\xc3\xa9/:?=&", "%C3%A9/:?=&"},
      {"", ""},
  };
  for (const Case& c : encodings)
    EXPECT_EQ(URLUtils::encode(c.plain), c.encoded) << c.plain;
  EXPECT_EQ(URLUtils::encode(nullptr), "");

  struct Decode {
    const char* encoded;
    const char* plain;
  } decodings[] = {
      {"a+b%2f", "a b/"}, {"%41%4a%4A", "AJJ"}, {"x%4", "x"}, {"x%", "x"}, {"%zz1", "%zz1"},
  };
  for (const Decode& d : decodings)
    EXPECT_EQ(URLUtils::unencode(d.encoded), d.plain) << d.encoded;
  EXPECT_EQ(URLUtils::unencode(nullptr), "");
  std::string slashes = "a\\b/c";
  URLUtils::normalizeSlashes(slashes);
  URLUtils::denormalizeSlashes(slashes);
  EXPECT_EQ(slashes, "a\\b/c");
}

}  // namespace
