#!/usr/bin/env python3
"""Writes sphere_field.cfg: 10,000 spheres on a jittered 100 x 100 grid over a ground
plane, lit by three lights, seen at 1920 x 1080. The output is the same on every run."""

import sys

SIDE = 100


def jitter(i):
    """A repeatable hash of an integer to [0, 1) (splitmix64)."""
    mask = (1 << 64) - 1
    z = (i * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & mask
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
    return ((z ^ (z >> 31)) >> 11) / float(1 << 53)


def main(out):
    out.write("# 10,000 spheres over a ground plane, three lights; written by "
              "make_sphere_field.py.\n")
    out.write("camera = { width = 1920 height = 1080 fieldOfView = 50 x = -6 y = 0 z = 7 }\n")
    for i in range(SIDE):
        for j in range(SIDE):
            k = i * SIDE + j
            radius = 0.22 + 0.2 * jitter(8 * k)
            x = i + 0.5 * jitter(8 * k + 1)
            y = (j - SIDE // 2) + 0.5 * jitter(8 * k + 2)
            # Most rest on the ground; some float a little above it.
            z = radius + (1.5 * jitter(8 * k + 3) if jitter(8 * k + 4) < 0.2 else 0.0)
            r, g, b = (int(40 + 215 * jitter(8 * k + c)) for c in (5, 6, 7))
            mirror = 0.6 if k % 7 == 0 else 0.0
            out.write(f"sphere = {{ x = {x:.4f} y = {y:.4f} z = {z:.4f} radius = {radius:.4f} "
                      f"r = {r} g = {g} b = {b} reflectivity = {mirror} specular = 0.6 "
                      f"shininess = 80 }}\n")
    out.write("plane = { z = 0 normal_z = 1 r = 150 g = 150 b = 140 reflectivity = 0.15 }\n")
    out.write("point = { x = -10 y = 30 z = 40 intensity = 2500 r = 255 g = 244 b = 230 }\n")
    out.write("point = { x = 50 y = -20 z = 25 intensity = 900 r = 200 g = 210 b = 255 }\n")
    out.write("point = { x = 90 y = 10 z = 15 intensity = 400 r = 255 g = 200 b = 160 }\n")


if __name__ == "__main__":
    main(sys.stdout)
