#!/usr/bin/env python3
"""Writes the scenes of bench/outliers/run to standard output:

  make_scene.py field N SEED [EXTRA]   N random spheres in a cube in front of the camera,
                                        with EXTRA appended: none, nan_sphere, huge_sphere
                                        (x = 2e30), inf_radius, inf_colour or nan_plane
  make_scene.py huge N SEED inside|outside
                                        N spheres of radius 1e5 to 1e6 with centres within
                                        +-100; the camera at the middle, or 3e6 away
  make_scene.py coincident N            N copies of one sphere in front of the camera

The image is 64 x 48. The same arguments always give the same bytes."""

import sys

MASK = (1 << 64) - 1


class Random:
    """splitmix64, as bench/big_scenes/make_big_scene.cpp."""

    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def between(self, lo, hi):
        return lo + (hi - lo) * ((self.next() >> 11) / float(1 << 53))

    def channel(self):
        return self.next() % 256


EXTRAS = {
    "none": "",
    "nan_sphere": "sphere = { x = nan y = 0 z = 0 radius = 1 }\n",
    "huge_sphere": "sphere = { x = 2e30 y = 0 z = 0 radius = 1 }\n",
    "inf_radius": "sphere = { x = 50 y = 0 z = 0 radius = inf }\n",
    "inf_colour": "sphere = { x = 4 y = 30 z = 30 radius = 1 r = inf }\n",
    "nan_plane": "plane = { z = -100 normal_z = nan }\n",
}


def sphere_line(rnd, x, y, z, radius):
    r, g, b = rnd.channel(), rnd.channel(), rnd.channel()
    return (f"sphere = {{ x = {x:.4f} y = {y:.4f} z = {z:.4f} radius = {radius:.4f} "
            f"r = {r} g = {g} b = {b} specular = 0.6 shininess = 80 }}\n")


def field(out, count, seed, extra):
    # One sphere per 8 cubic units, the camera one side's length back along -x.
    side = (count / 0.125) ** (1.0 / 3.0)
    rnd = Random(seed)
    out.write(f"camera = {{ width = 64 height = 48 fieldOfView = 60 x = {-side:.4f} }}\n")
    out.write("point = { x = -10 y = 20 z = 30 intensity = 2500 }\n")
    out.write("point = { x = 5 y = -15 z = 10 intensity = 900 r = 200 g = 210 b = 255 }\n")
    lines = []
    for _ in range(count):
        x = rnd.between(3.0, 3.0 + side)
        y = rnd.between(-side / 2, side / 2)
        z = rnd.between(-side / 2, side / 2)
        lines.append(sphere_line(rnd, x, y, z, rnd.between(0.2, 0.6)))
    out.write("".join(lines))
    out.write(EXTRAS[extra])


def huge(out, count, seed, where):
    rnd = Random(seed)
    camera_x = 0.0 if where == "inside" else -3e6
    out.write(f"camera = {{ width = 64 height = 48 fieldOfView = 60 x = {camera_x} }}\n")
    light_x = 50.0 if where == "inside" else -2e6
    out.write(f"point = {{ x = {light_x} y = 30 z = 40 intensity = 2500 }}\n")
    lines = []
    for _ in range(count):
        x, y, z = (rnd.between(-100.0, 100.0) for _ in range(3))
        lines.append(sphere_line(rnd, x, y, z, rnd.between(1e5, 1e6)))
    out.write("".join(lines))


def coincident(out, count):
    out.write("camera = { width = 64 height = 48 fieldOfView = 60 }\n")
    out.write("point = { x = 0 y = 4 z = 5 intensity = 450 }\n")
    line = "sphere = { x = 6 y = 0 z = 0 radius = 2 r = 200 g = 90 b = 60 specular = 0.8 }\n"
    out.write(line * count)


def main(args):
    kind = args[0] if args else ""
    if kind == "field" and len(args) in (3, 4):
        field(sys.stdout, int(args[1]), int(args[2]), args[3] if len(args) == 4 else "none")
    elif kind == "huge" and len(args) == 4 and args[3] in ("inside", "outside"):
        huge(sys.stdout, int(args[1]), int(args[2]), args[3])
    elif kind == "coincident" and len(args) == 2:
        coincident(sys.stdout, int(args[1]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
