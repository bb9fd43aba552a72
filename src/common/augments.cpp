/*
 * Builds the banned augment table on the first call and hands every caller the same object.
 */
#include "common/augments.h"

namespace vt {

const std::map<std::int64_t, BannedAugment>& bannedAugmentTable() {
  static const std::map<std::int64_t, BannedAugment> table{
      {1025, {"ARAM_DiveBomber", "俯冲轰炸", "银色"}},
      {1310, {"ARAM_ClownCollege", "小丑学院", "棱彩"}},
      {2032, {"FishBait", "鲨鱼诱饵", "金色"}},
  };
  return table;
}

}  // namespace vt
