// Refusals of outputs that would destroy something: an input, a recording.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace twr::cli {

// For each of outputs, the index of the first input that writing it would
// replace (the same file under any spelling or link), if any.
std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs);

}  // namespace twr::cli
