// Language experiments that a module opts into.
#ifndef OSTREL_SDK_TERRAFORM_EXPERIMENTS_EXPERIMENTS_H_
#define OSTREL_SDK_TERRAFORM_EXPERIMENTS_EXPERIMENTS_H_

#include <map>
#include <string>

namespace experiments {

// The name of a language experiment.
using Experiment = std::string;

// An empty record: the value type of a Set.
struct Present {
  friend bool operator==(const Present&, const Present&) = default;
};

// A set of experiments (a map to empty records, as it travels).
using Set = std::map<Experiment, Present>;

}  // namespace experiments

#endif  // OSTREL_SDK_TERRAFORM_EXPERIMENTS_EXPERIMENTS_H_
