#!/usr/bin/env python3
"""Writes facing_lights.cfg: 50 glossy, slightly mirroring spheres before a back wall on a
floor, lit by 32 point lights that stand between the camera and the spheres, so that most
lights face most hit points and every shadow ray is cast in earnest. 1280 x 720. The
output is the same on every run."""

import sys


def jitter(i):
    """A repeatable hash of an integer to [0, 1) (splitmix64)."""
    mask = (1 << 64) - 1
    z = (i * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & mask
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
    return ((z ^ (z >> 31)) >> 11) / float(1 << 53)


SPHERES = 50
LIGHTS = 32


def main(out):
    out.write("# 50 glossy spheres before a back wall on a floor, 32 point lights between them\n"
              "# and the camera: most lights face most hit points. Written by "
              "make_facing_lights.py.\n")
    out.write("camera = { width = 1280 height = 720 fieldOfView = 60 x = 0 y = 0 z = 2.5 }\n")
    for k in range(SPHERES):
        radius = 0.35 + 0.45 * jitter(8 * k)
        x = 9.0 + 6.0 * jitter(8 * k + 1)
        y = -6.0 + 12.0 * jitter(8 * k + 2)
        z = radius + 2.5 * jitter(8 * k + 3)
        r, g, b = (int(40 + 215 * jitter(8 * k + c)) for c in (4, 5, 6))
        out.write(f"sphere = {{ x = {x:.3f} y = {y:.3f} z = {z:.3f} radius = {radius:.3f} "
                  f"r = {r} g = {g} b = {b} reflectivity = 0.2 specular = 0.5 "
                  f"shininess = 60 }}\n")
    out.write("plane = { z = 0 normal_z = 1 r = 170 g = 165 b = 150 reflectivity = 0.2 "
              "specular = 0.5 shininess = 60 }\n")
    out.write("plane = { x = 17 normal_x = -1 normal_z = 0 r = 150 g = 160 b = 180 "
              "reflectivity = 0.2 specular = 0.5 shininess = 60 }\n")
    for k in range(LIGHTS):
        x = 2.0 + 5.0 * jitter(1000 + 8 * k)
        y = -7.0 + 14.0 * jitter(1000 + 8 * k + 1)
        z = 1.0 + 5.0 * jitter(1000 + 8 * k + 2)
        r, g, b = (int(150 + 105 * jitter(1000 + 8 * k + c)) for c in (3, 4, 5))
        out.write(f"point = {{ x = {x:.3f} y = {y:.3f} z = {z:.3f} intensity = 1.5 "
                  f"r = {r} g = {g} b = {b} }}\n")


if __name__ == "__main__":
    main(sys.stdout)
