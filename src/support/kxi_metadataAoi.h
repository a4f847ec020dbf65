// Keys of the numbered areas of interest: an area is a family of records whose keys
// hold its number ("IMAGE::AOI::<n>::..."). The readers and writers of the areas are
// members of the metadata accessor and editor.
#pragma once

#include <cstdint>
#include <string>

namespace Kestrimond {

// Prefix shared by every area record.
inline constexpr const char KXI_AOI_KEY_PREFIX[] = "IMAGE::AOI::";

// Fields of an area, the part of the key after its number.
inline constexpr const char KXI_AOI_REGION_X[] = "REGION::X";
inline constexpr const char KXI_AOI_REGION_Y[] = "REGION::Y";
inline constexpr const char KXI_AOI_METHOD[] = "METHOD";
inline constexpr const char KXI_AOI_MAGNIFICATION[] = "MAGNIFICATION";
inline constexpr const char KXI_AOI_WEIGHT[] = "WEIGHT";
inline constexpr const char KXI_AOI_VECTOROVERLAY[] = "REGION::VECTOROVERLAY";
inline constexpr const char KXI_AOI_VECTOROVERLAY_LAYER[] = "REGION::VECTOROVERLAY_LAYER";
inline constexpr const char KXI_AOI_NAME[] = "NAME";
inline constexpr const char KXI_AOI_COMMENT[] = "COMMENT";
inline constexpr const char KXI_AOI_URL[] = "URL";

// "IMAGE::AOI::<n>::<field>"; throws std::bad_alloc when out of memory.
std::string kxiAoiKey(uint16_t n, const char* field);

}  // namespace Kestrimond
