// Seeds of fuzz_profile.
#include "kxf_seedSupport.h"

namespace {

// The body goes in as it is, without escaping, so it must already be a well-formed piece of XML.
// The version is pasted into an attribute and must hold no double quote.
std::string profile(const std::string& version, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<Jp2Profile version=\"" + version + "\">\n" + body + "\n</Jp2Profile>\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  // Version 1.1 groups the settings under Header, Codestream and Extras; the 1.0 seeds below put
  // them straight under the root.
  kxf::writeSeed(folder, "all-settings",
                 kxf::bytesOf(profile(
                     "1.1",
                     "<Header><name>p1</name><description>d</description></Header><Codestream>"
                     "<levels>4</levels><layers>7</layers><tileSize>512 256</tileSize>"
                     "<precinctSize>256 256 128 128</precinctSize><progressionOrder>RPCL</progressionOrder>"
                     "<codeblockSize>32 16</codeblockSize><pltMarkers>true</pltMarkers><tlmMarkers>3</tlmMarkers>"
                     "<wavelet97>true</wavelet97><ycc>true</ycc><tilePart>R|L</tilePart><rsiz>profile1</rsiz>"
                     "<pltSplits>true</pltSplits><comMarkers>false</comMarkers></Codestream>"
                     "<Extras><compressionRatio>12.5</compressionRatio><flushPeriod>1024</flushPeriod></Extras>")));
  // The fuzz target saves its input as profile.xml, so this include names the file being read and
  // exercises the reader's handling of a cycle.
  kxf::writeSeed(folder, "include-self",
                 kxf::bytesOf(profile("1.0", "<levels>3</levels><Include file=\"profile.xml\"/>")));
  kxf::writeSeed(folder, "plain", kxf::bytesOf(profile("1.0", "<levels>2</levels><layers>5</layers>")));
  return 0;
}
