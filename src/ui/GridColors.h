#pragma once

#include "CardColors.h"

namespace GridColors {
// The paper of a thumbnail; the "+" tile shows it at a lower alpha.
const DynamicColor& thumbFill();
} // namespace GridColors
