#pragma once

// The entry and its command line still include this path.
#include "tiles/state/tile_end_class.h"
