// The engine version, as the shell and the components report it.
#pragma once

#include <string_view>

namespace qel {

inline constexpr std::string_view kEngineVersion = "6.04";

}  // namespace qel
