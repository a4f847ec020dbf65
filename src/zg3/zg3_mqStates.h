// Probability states of the MQ arithmetic coder and the initial states of the 19
// contexts of the subblock coder. One table serves encoder and decoder so that the
// two sides can never disagree about a transition.
#pragma once

#include <cstdint>

namespace Kestrimond {

struct ZG3MQStateRow {
  uint16_t qe;     // probability estimate of the less probable symbol
  uint8_t nlps;    // next state after coding the less probable symbol
  uint8_t nmps;    // next state after coding the more probable symbol
  uint8_t swap;    // 1: an LPS in this state exchanges the meaning of MPS and LPS
  uint8_t pad;
};

inline constexpr unsigned ZG3_MQ_NUM_STATES = 47;
inline constexpr unsigned ZG3_MQ_NUM_CONTEXTS = 19;

inline constexpr ZG3MQStateRow ZG3_MQ_STATE_TABLE[ZG3_MQ_NUM_STATES] = {
    {0x5601, 1, 1, 1, 0},   {0x3401, 6, 2, 0, 0},   {0x1801, 9, 3, 0, 0},   {0x0AC1, 12, 4, 0, 0},
    {0x0521, 29, 5, 0, 0},  {0x0221, 33, 38, 0, 0}, {0x5601, 6, 7, 1, 0},   {0x5401, 14, 8, 0, 0},
    {0x4801, 14, 9, 0, 0},  {0x3801, 14, 10, 0, 0}, {0x3001, 17, 11, 0, 0}, {0x2401, 18, 12, 0, 0},
    {0x1C01, 20, 13, 0, 0}, {0x1601, 21, 29, 0, 0}, {0x5601, 14, 15, 1, 0}, {0x5401, 14, 16, 0, 0},
    {0x5101, 15, 17, 0, 0}, {0x4801, 16, 18, 0, 0}, {0x3801, 17, 19, 0, 0}, {0x3401, 18, 20, 0, 0},
    {0x3001, 19, 21, 0, 0}, {0x2801, 19, 22, 0, 0}, {0x2401, 20, 23, 0, 0}, {0x2201, 21, 24, 0, 0},
    {0x1C01, 22, 25, 0, 0}, {0x1801, 23, 26, 0, 0}, {0x1601, 24, 27, 0, 0}, {0x1401, 25, 28, 0, 0},
    {0x1201, 26, 29, 0, 0}, {0x1101, 27, 30, 0, 0}, {0x0AC1, 28, 31, 0, 0}, {0x09C1, 29, 32, 0, 0},
    {0x08A1, 30, 33, 0, 0}, {0x0521, 31, 34, 0, 0}, {0x0441, 32, 35, 0, 0}, {0x02A1, 33, 36, 0, 0},
    {0x0221, 34, 37, 0, 0}, {0x0141, 35, 38, 0, 0}, {0x0111, 36, 39, 0, 0}, {0x0085, 37, 40, 0, 0},
    {0x0049, 38, 41, 0, 0}, {0x0025, 39, 42, 0, 0}, {0x0015, 40, 43, 0, 0}, {0x0009, 41, 44, 0, 0},
    {0x0005, 42, 45, 0, 0}, {0x0001, 43, 45, 0, 0}, {0x5601, 46, 46, 0, 0},
};

// Context 0 starts in state 4, 17 in state 3 and 18 in the fixed state 46; every
// other context in state 0. Every MPS starts at 0.
inline constexpr uint8_t zg3MQInitialState(unsigned context) {
  return context == 0 ? 4 : context == 17 ? 3 : context == 18 ? 46 : 0;
}

}  // namespace Kestrimond
