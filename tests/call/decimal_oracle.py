#!/usr/bin/env python3
# The oracle of the money amounts: reads lines "a|b|k" and answers, per
# line, "a|b|a+b|a-b|compare|a*k" as python's decimal module computes them,
# "E" where the amount's 64-bit mantissa (at the scale it is computed at)
# cannot hold the value or a text has more than 18 fraction digits.
import sys
from decimal import Decimal, getcontext

getcontext().prec = 200
LOW, HIGH = -(2 ** 63), 2 ** 63 - 1


def mantissa_scale(d):
    n = d.normalize()
    scale = max(0, -n.as_tuple().exponent)
    return int(d.scaleb(scale)), scale


def fits(m):
    return LOW <= m <= HIGH


def text(d):
    if d == 0:
        return "0"
    return format(d.normalize(), "f")


def parsed(t):
    d = Decimal(t)
    m, s = mantissa_scale(d)
    return d if s <= 18 and fits(m) else None


def aligned(a, b):
    ma, sa = mantissa_scale(a)
    mb, sb = mantissa_scale(b)
    s = max(sa, sb)
    return ma * 10 ** (s - sa), mb * 10 ** (s - sb)


for line in sys.stdin:
    ta, tb, tk = line.rstrip("\n").split("|")
    k = int(tk)
    a, b = parsed(ta), parsed(tb)
    out = [text(a) if a is not None else "E", text(b) if b is not None else "E"]
    if a is None or b is None:
        out += ["E", "E", "E"]
    else:
        ma, mb = aligned(a, b)
        ok = fits(ma) and fits(mb)
        out.append(text(a + b) if ok and fits(ma + mb) else "E")
        out.append(text(a - b) if ok and fits(ma - mb) else "E")
        out.append(str((a > b) - (a < b)) if ok else "E")
    if a is None:
        out.append("E")
    else:
        m, _ = mantissa_scale(a)
        out.append(text(a * k) if fits(m * k) else "E")
    print("|".join(out))
