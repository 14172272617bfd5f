#pragma once

// The entry and its command line still include this path.
#include "tiles/commands/set_up_cost.h"
