#pragma once

// The entry and its command line still include this path.
#include "tiles/system/tile_io.h"
