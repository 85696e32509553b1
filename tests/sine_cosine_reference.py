#!/usr/bin/env python3
"""Settles the records of quenlor_sine_cosine_check (on stdin) with mpmath: for every angle where
the library and glibc disagree, and every one whose double-double lies near a rounding boundary,
the sine or cosine of theta = (double(degrees) * pi) / 180 is computed at 320 and 640 bits and
rounded to the nearest double; the library must give that double. For every sampled angle, the
double-double's relative error is measured; it must stay below 2^-100. Prints what it found;
exits 1 if the library is wrong anywhere.

Usage: quenlor_sine_cosine_check [...] | sine_cosine_reference.py [--jobs N]
"""
import multiprocessing
import struct
import sys

import mpmath
from mpmath import mp, mpf


def theta_of(bits):
    # Python floats are doubles rounding to nearest: the library's own two steps.
    degrees = struct.unpack('<f', struct.pack('<I', bits))[0]
    return (degrees * 3.141592653589793) / 180.0


def double_of(hexbits):
    return struct.unpack('<d', struct.pack('<Q', int(hexbits, 16)))[0]


def rounded(function, theta, prec):
    """The double nearest function(theta), and how far the true value lies from the rounding
    boundary nearest it, in units of the double's last place."""
    with mp.workprec(prec):
        exact = (mpmath.sin if function == 'sin' else mpmath.cos)(mpf(theta))
        with mp.workprec(53):
            nearest = +exact
        value = float(nearest)
        if value == 0:
            return value, mpf(1)
        _, exponent = mpmath.frexp(nearest)
        ulp = mpmath.ldexp(1, int(exponent) - 53)
        return value, abs(abs(exact - nearest) - ulp / 2) / ulp


def settle(line):
    kind, bits, rest = line[0], int(line[2:10], 16), line[11:].split()
    theta = theta_of(bits)
    if kind == 's':
        s_hi, s_lo, c_hi, c_lo = (float.fromhex(v) for v in rest)
        with mp.workprec(640):
            t = mpf(theta)
            worst = mpf(0)
            for approx, exact in ((mpf(s_hi) + mpf(s_lo), mpmath.sin(t)),
                                  (mpf(c_hi) + mpf(c_lo), mpmath.cos(t))):
                if exact != 0:
                    worst = max(worst, abs((approx - exact) / exact))
            return ('s', bits, float(mpmath.log(worst, 2)) if worst else -1e9)
    function, library = rest[0], double_of(rest[1])
    glibc = double_of(rest[2]) if rest[2] != '-' else None
    right, margin = rounded(function, theta, 320)
    right_again, _ = rounded(function, theta, 640)
    return (kind, bits, function, library, glibc, right, right_again, float(margin))


def main():
    jobs = multiprocessing.cpu_count()
    if len(sys.argv) == 3 and sys.argv[1] == '--jobs':
        jobs = int(sys.argv[2])
    lines = [line for line in sys.stdin if line[:2] in ('d ', 'c ', 's ')]
    with multiprocessing.Pool(jobs) as pool:
        results = pool.map(settle, lines, chunksize=2000)
    failures = 0
    disagreements = near = samples = library_right = glibc_right = 0
    worst_error = -1e9
    closest = None
    for r in results:
        if r[0] == 's':
            samples += 1
            worst_error = max(worst_error, r[2])
            continue
        kind, bits, function, library, glibc, right, right_again, margin = r
        if right != right_again:
            print(f'angle 0x{bits:08x} {function}: the reference itself is unsure')
            failures += 1
            continue
        if kind == 'd':
            disagreements += 1
            library_right += library == right
            glibc_right += glibc == right
        else:
            near += 1
        if closest is None or margin < closest[0]:
            closest = (margin, bits, function)
        if library != right:
            failures += 1
            print(f'angle 0x{bits:08x} {function}: library {library.hex()}, '
                  f'correctly rounded {right.hex()}')
    if samples == 0:
        print('no sampled angles: did the check run?')
        failures += 1
    if worst_error > -100:
        print(f'the double-double error reaches 2^{worst_error:.2f}, above 2^-100')
        failures += 1
    print(f'{disagreements} disagreements with glibc settled: the library right on '
          f'{library_right}, glibc on {glibc_right}; '
          f'{near} values near a rounding boundary settled; '
          f'double-double error at most 2^{worst_error:.2f} on {samples} samples')
    if closest is not None:
        print(f'closest to a rounding boundary: angle 0x{closest[1]:08x} {closest[2]}, '
              f'{closest[0]:.3g} of a last place away')
    print('sine and cosine: ' + ('all correctly rounded' if failures == 0 else 'WRONG'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
