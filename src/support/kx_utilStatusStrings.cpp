/*
 * Defines the message table that getRawStatusString scans from the top. The row count is computed
 * from the array, so it follows when rows are added.
 */
#include "support/kx_utilStatusStrings.h"

namespace Kestrimond {

const KXStatusStringRow g_kxStatusStrings[] = {
    // General codes.
    {0, "Success"},
    {1, "Failure"},
    {3, "bad function parameter"},
    {4, "bad calling context"},
    {5, "3rd-party library error"},
    {6, "unreachable code"},
    {7, "NULL pointer dereferenced"},
    {8, "out of memory"},
    {9, "not implemented"},
};

const size_t g_kxStatusStringCount = sizeof(g_kxStatusStrings) / sizeof(g_kxStatusStrings[0]);

}  // namespace Kestrimond
