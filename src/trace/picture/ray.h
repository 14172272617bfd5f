/*
 * Holds a ray's origin and direction; nothing here normalises the direction.
 */
#pragma once

#include "geometry/vec3.h"

namespace tavelorn {

struct Ray {
    Vec3 origin;
    Vec3 direction;
};

}  // namespace tavelorn
