// The virtual-machine sizes that the service offers.
#ifndef OSTREL_RULES_SIZES_H_
#define OSTREL_RULES_SIZES_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace rules {

// Sizes of single virtual machines, 347 texts.
extern const std::array<std::string_view, 347> kMachineSizes;

// A new copy of the machine sizes.
std::vector<std::string> MachineSizes();
// A new copy of the scale-set sizes: the machine sizes without the four
// T4 sizes that scale sets do not offer.
std::vector<std::string> ScaleSetSizes();

}  // namespace rules

#endif  // OSTREL_RULES_SIZES_H_
