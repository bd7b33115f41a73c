#pragma once

// The engine-pair suites' name for the one fixture of two databases on any engines.
#include "TwoDatabases.h"

namespace testing {

using EnginePair = TwoDatabases;

}  // namespace testing
