#pragma once

// The entry and its command line still include this path.
#include "tiles/commands/commands.h"
#include "tiles/commands/status.h"
