#!/usr/bin/env python3
"""make_xm.py OUT.xm: writes a small Extended Module (version 0x0104) byte by
byte, without the player's own writer, for the tests that read it with the
player and with independent players.

The module: 4 channels, tempo 6, 125 BPM, linear frequencies, the order list
0 1 0 (restart at 1), two patterns of 64 rows and two instruments:
  1 "ramp": a 16-bit ramp of 64 samples from -8192 up in steps of 256, looped
    forward over all of it; volume 48; a volume envelope (0,64) (10,32)
    (20,0) that holds at its second point until the key is released; fade-out
    1024.
  2 "square": an 8-bit square of 32 samples (16 x +64, 16 x -64), no loop,
    volume 64, relative note +12; a volume envelope (0,64) (4,16) (8,64)
    looping over all three points.
Row 0 of pattern 0 plays C-4 with instrument 1 on channel 0 and C-4 with
instrument 2 on channel 1, nothing else; the other rows use vibrato, a
volume slide, portamento, arpeggio, a key off and the volume column.
"""
import os
import struct
import sys
import tempfile

CHANNELS = 4
ROWS = 64


def pack_pattern(cells):
    """cells: {(row, channel): (note, instrument, volume, effect, param)}."""
    out = bytearray()
    for row in range(ROWS):
        for ch in range(CHANNELS):
            note, inst, vol, eff, par = cells.get((row, ch), (0, 0, 0, 0, 0))
            fields = (note, inst, vol, eff, par)
            if all(fields):
                out += bytes(fields)
            else:
                mask = sum(1 << i for i, f in enumerate(fields) if f)
                out.append(0x80 | mask)
                out += bytes(f for f in fields if f)
    return bytes(out)


def pattern_chunk(cells):
    data = pack_pattern(cells)
    return struct.pack('<IBHH', 9, 0, ROWS, len(data)) + data


def envelope(points):
    words = []
    for x, y in points:
        words += [x, y]
    words += [0] * (24 - len(words))
    return struct.pack('<24H', *words)


def instrument(name, sample_name, data, bits, loop, volume, relative, vol_points, vol_settings, fadeout):
    """vol_settings: (sustain, loop start, loop end, type)."""
    sustain, loop_start_point, loop_end_point, vol_type = vol_settings
    header = struct.pack('<I22sBH', 263, name.encode(), 0, 1)
    header += struct.pack('<I', 40) + bytes(96)
    header += envelope(vol_points) + envelope([])
    header += bytes([len(vol_points), 0, sustain, loop_start_point, loop_end_point, 0, 0, 0, vol_type, 0, 0, 0, 0, 0])
    header += struct.pack('<H', fadeout) + bytes(22)
    assert len(header) == 263
    # Delta coding.
    deltas = []
    previous = 0
    for v in data:
        deltas.append(v - previous)
        previous = v
    if bits == 16:
        raw = struct.pack('<%dh' % len(deltas), *[((d + 32768) % 65536) - 32768 for d in deltas])
        sample_type = 0x10
    else:
        raw = struct.pack('<%db' % len(deltas), *[((d + 128) % 256) - 128 for d in deltas])
        sample_type = 0
    width = bits // 8
    loop_start, loop_length = loop if loop else (0, 0)
    if loop:
        sample_type |= 1
    sample = struct.pack('<IIIBbBBbB22s', len(raw), loop_start * width, loop_length * width, volume, 0,
                         sample_type, 128, relative, 0, sample_name.encode())
    assert len(sample) == 40
    return header + sample + raw


def module():
    order = [0, 1, 0]
    head = b'Extended Module: ' + b'kirna test module'.ljust(20, b'\0') + b'\x1a'
    head += b'FastTracker v2.00'.ljust(20, b' ')
    head += struct.pack('<HI', 0x0104, 276)
    head += struct.pack('<8H', len(order), 1, CHANNELS, 2, 2, 1, 6, 125)
    head += bytes(order).ljust(256, b'\0')
    assert len(head) == 60 + 276

    c4, e4, g4, c3 = 49, 53, 56, 37
    p0 = {
        (0, 0): (c4, 1, 0, 0, 0),
        (0, 1): (c4, 2, 0, 0, 0),
        (8, 2): (e4, 1, 0, 4, 0x44),
        (16, 0): (97, 0, 0, 0, 0),
        (24, 3): (g4, 2, 0x30, 10, 0x02),
        (32, 1): (c3, 1, 0, 1, 0x08),
        (48, 2): (0, 0, 0, 0, 0x37),
        (56, 3): (c4, 1, 0x40, 3, 0x10),
    }
    p1 = {
        (0, 0): (g4, 2, 0, 0, 0),
        (4, 1): (e4, 1, 0x28, 0, 0),
        (16, 0): (c4, 1, 0, 2, 0x04),
        (32, 2): (c3, 2, 0, 10, 0x20),
        (40, 3): (97, 0, 0, 0, 0),
        (63, 1): (c4, 2, 0x50, 12, 0x20),
    }
    body = pattern_chunk(p0) + pattern_chunk(p1)
    ramp = [-8192 + 256 * k for k in range(64)]
    square = [64] * 16 + [-64] * 16
    body += instrument('ramp', 'ramp sample', ramp, 16, (0, 64), 48, 0, [(0, 64), (10, 32), (20, 0)],
                       (1, 0, 0, 1 | 2), 1024)
    body += instrument('square', 'square sample', square, 8, None, 64, 12, [(0, 64), (4, 16), (8, 64)],
                       (0, 0, 2, 1 | 4), 0)
    return head + body


def main():
    # A name that begins with '-' is an option this tool does not have (such
    # as --help), never a file to write.
    if len(sys.argv) != 2 or sys.argv[1].startswith('-'):
        sys.stderr.write('usage: tools/make_xm.py OUT.xm\n'
                         '  writes the small Extended Module the tests read to OUT.xm\n')
        return 2
    # Written whole under a hidden name beside OUT, then renamed over it: a
    # write that fails leaves no part of a module under OUT.
    folder, name = os.path.split(sys.argv[1])
    fd, temporary = tempfile.mkstemp(prefix='.' + name + '.', dir=folder or '.')
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(module())
        os.chmod(temporary, 0o644)
        os.replace(temporary, sys.argv[1])
    except BaseException:
        os.unlink(temporary)
        raise
    return 0


if __name__ == '__main__':
    sys.exit(main())
