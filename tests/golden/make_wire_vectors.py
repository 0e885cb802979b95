#!/usr/bin/env python3
"""Regenerates wire_vectors.txt from the framing rules.

The vectors are data: both codecs are tested against the file, not against
this script. Rerun it only when adding vectors, and review the diff by hand.
"""
import sys

LF, CR, ESC = 0x0A, 0x0D, 0x1B
SEP = object()


def frame(items):
    out = []
    for it in items:
        if it is SEP:
            out.append(LF)
        elif it in (LF, CR, ESC):
            out += [ESC, it]
        else:
            out.append(it)
    s = sum(out) & 0xFFFF
    return out + [ESC, s >> 8, ESC, s & 0xFF, CR]


def hx(bs):
    return ' '.join('%02X' % b for b in bs)


def be16(v):
    return [(v >> 8) & 0xFF, v & 0xFF]


def le(v, n):
    return [(v >> (8 * i)) & 0xFF for i in range(n)]


WIDTH = {'UINT8': 1, 'UINT16': 2, 'UINT32': 4, 'LDVAR': 4}

lines = []


def add(vid, kind, fields, bs):
    lines.append('%s | %s | %s | %s' % (vid, kind, fields, hx(bs)))


# ---- requests -------------------------------------------------------------
def r1(vid, count, codes):
    body = [ord('R'), ord('1'), 1, 0, count]
    for c in codes[:50]:
        body += be16(c)
    add(vid, 'REQ_R1', 'count=%d codes=%s' % (count, ','.join('%04X' % c for c in codes[:50]) or '-'), frame(body))


def r2(vid, first, count):
    add(vid, 'REQ_R2', 'count=%d first=%04X' % (count, first),
        frame([ord('R'), ord('2'), 1, 0, count] + be16(first)))


def value_bytes(typ, val, several):
    if typ == 'CHAR':
        if val == b'':
            return [] if several else [0]
        return list(val)
    if typ in WIDTH:
        return le(val, WIDTH[typ])
    return []


def fmt_entry(code, typ, val):
    if typ == 'CHAR':
        return '%04X:CHAR:%s' % (code, val.hex().upper())
    return '%04X:%s:%d' % (code, typ, val)


def s_one(vid, sub, code, typ, val):
    body = [ord('S'), ord(sub), 1, 0, 0xFF, 0xFF, 1] + be16(code) + value_bytes(typ, val, False) + [SEP]
    add(vid, 'REQ_S1', 'sub=%s set=%s' % (sub, fmt_entry(code, typ, val)), frame(body))


def s_multi(vid, sub, entries):
    body = [ord('S'), ord(sub), 1, 0, 0xFF, 0xFF, len(entries)]
    for code, typ, val in entries:
        body += be16(code) + value_bytes(typ, val, True) + [SEP]
    add(vid, 'REQ_SN', 'sub=%s %s' % (sub, ' '.join('set=' + fmt_entry(*e) for e in entries)), frame(body))


def s0(vid, serial, auth):
    body = [ord('S'), ord('0'), 1, 0, 0xFF, 0xFF, 1, 0, 0] + le(serial, 4) + list(auth) + [SEP]
    f = frame(body)
    n = len(f) + 2
    add(vid, 'REQ_S0', 'serial=%d auth=%s prefix=%02X%02X' % (serial, auth.decode(), n & 0xFF, n >> 8), f)


def h(vid, kind, code, size):
    add(vid, 'REQ_H', 'kind=%02X code=%04X size=%d' % (kind, code, size),
        frame([ord('H'), kind, 1, 0] + be16(size) + be16(code)))


r1('r1_type_version', 2, [0x000D, 0x0003])
r1('r1_escaped_codes', 3, [0x0A0D, 0x1B1B, 0x0001])
r1('r1_count60_places50', 60, [0x1000 + i for i in range(60)])
r1('r1_empty', 0, [])
r2('r2_range', 0x1005, 3)
r2('r2_escaped', 0x0A1B, 13)
s_one('s1_session_open', '1', 0x01A5, 'UINT16', 2)
s_one('s1_session_close', '1', 0x01A5, 'UINT16', 0)
s_one('s1_uint8_escaped', '1', 0x3010, 'UINT8', 0x1B)
s_one('s1_uint32_escaped', '1', 0x5001, 'UINT32', 0x0D0A1B00)
s_one('s1_char', '1', 0x1002, 'CHAR', b'pH 7.2')
s_one('s1_char_empty', '1', 0x1002, 'CHAR', b'')
s_one('s1_timet', '1', 0x6001, 'TIMET', 0)
s_one('s1_sub_star', '*', 0x3005, 'UINT16', 300)
s_multi('sn_permission_swap', '!', [(0x3001, 'UINT16', 0), (0x3002, 'UINT16', 1)])
s_multi('sn_char_empty', '1', [(0x1002, 'CHAR', b''), (0x3001, 'UINT16', 5)])
s0('s0_login', 12345678, b'ABCDEFGH')
h('h_event_directory', 0x00, 0x0123, 0x00A2)
h('h_ring', ord('r'), 0x2000, 0x0802)
h('h_event_day_escaped_kind', 0x0A, 0x0124, 5 * 14)
h('h_xmin_directory', ord('d'), 0x2000, 100 * 2 + 2)
h('h_xmin_day', 0x03, 0x2002, 2 * 96 + 4)

# a request whose sum bytes are CR and ESC: they are data after their ESC prefix
for first in range(0x0100, 0x10000):
    f = frame([ord('R'), ord('2'), 1, 0, 1] + be16(first))
    if f[-2] == CR:
        r2('r2_sum_low_byte_cr', first, 1)
        break


# ---- replies --------------------------------------------------------------
def t1(vid, entries, status=0, result=None, count=None):
    body = [ord('T'), ord('1'), 0, 1, status, len(entries) if count is None else count]
    for code, val in entries:
        body += be16(code) + list(val) + [SEP]
    f = ' '.join('v=%04X:%s' % (c, bytes(v).hex().upper()) for c, v in entries)
    add(vid, 'REP_T1', ('status=%d result=%d n=%d %s' % (status, status if result is None else result,
                                                     len(entries) if count is None else count, f)).rstrip(),
        frame(body))


def t2(vid, first, vals, status=0):
    body = [ord('T'), ord('2'), 0, 1, status, len(vals)] + be16(first)
    for v in vals:
        body += list(v) + [SEP]
    add(vid, 'REP_T2', 'status=%d result=%d n=%d first=%04X %s' % (status, status, len(vals), first,
                                                                 ' '.join('v=' + bytes(v).hex().upper() for v in vals)),
        frame(body))


def u(vid, sub, entries, status=0):
    body = [ord('U'), ord(sub), 0, 1, status, len(entries)]
    for code, st, val in entries:
        body += be16(code) + be16(st) + list(val) + [SEP]
    f = ' '.join('u=%04X:%04X:%s' % (c, s, bytes(v).hex().upper()) for c, s, v in entries)
    add(vid, 'REP_U', ('sub=%s status=%d result=%d n=%d %s' % (sub, status, status, len(entries), f)).rstrip(),
        frame(body))


def i_frame(vid, kind, status=0):
    add(vid, 'REP_I', 'kind=%02X status=%d result=0' % (kind, status), frame([ord('I'), kind, 0, 1, status, 0]))


t1('t1_type_version', [(0x000D, [7, 0]), (0x0003, [0x82, 0])])
t1('t1_escaped_value', [(0x100A, [0x0D, 0x00]), (0x1001, [0x1B, 0x0A])])
t1('t1_char_value', [(0x1002, list(b'North Pool'))])
t1('t1_status_read_limit', [], status=4)
t1('t1_empty', [])
t1('t1_field_101_bytes', [(0x1002, [0x41] * 101)], result=1)
t2('t2_range', 0x1005, [[1, 0], [2, 0], [0x0D, 0]])
u('u1_session_open', '1', [(0x01A5, 0, [2, 0])])
u('u1_status3', '1', [(0x3005, 3, [0x2C, 0x01])])
u('u_multi_security', '!', [(0x3001, 0, [0, 0]), (0x3002, 9, [0, 0])])
u('u0_relay_ok', '0', [], status=0)
u('u0_relay_full', '0', [], status=8)
u('u0_relay_bad_auth', '0', [], status=9)
u('u0_relay_offline', '0', [], status=10)
i_frame('i_event_directory', 0x00)
i_frame('i_ring', ord('r'))
i_frame('i_escaped_kind', 0x0A)
# letters the parser does not know, and a read reply of a sub-command it does not know
add('x_unknown_letter', 'REP_X', 'result=3', frame([ord('X'), ord('1'), 0, 1, 0, 0]))
add('t3_unknown_sub', 'REP_T3', 'result=1', frame([ord('T'), ord('3'), 0, 1, 0, 0]))

for code in range(0x1000, 0x10000):
    f = frame([ord('T'), ord('1'), 0, 1, 0, 1] + be16(code) + [1, 0, SEP])
    if f[-2] == ESC:
        t1('t1_sum_low_byte_esc', [(code, [1, 0])])
        break


# ---- dumps ----------------------------------------------------------------
def dump(vid, what, payload, sum_inside_size=False):
    if sum_inside_size:
        # the requested size is the record length; the sum replaces its last two bytes
        body = payload[:-2]
    else:
        body = payload
    s = sum(body) & 0xFFFF
    bs = body + [s & 0xFF, s >> 8]
    add(vid, 'DUMP', 'what=%s size=%d sum=%04X' % (what, len(bs), s), bs)


evdir = []
for cnt, day in ((3, 61475), (0, 61476), (2, 61477)):
    evdir += [0] + [0, 0] + le(cnt, 2) + le(day, 2) + [0, 0, 0]
dump('dump_event_directory', 'evdir', evdir)
ev = []
ev += le(61477, 2) + [10, 15, 7, 2] + le(0x3005, 2) + le(0x0001, 2) + le(0x0D0A1B, 4)
ev += le(61477, 2) + [11, 0, 0, 1] + le(0x3001, 2) + le(0x0012, 2) + le(0x12345678, 4)
dump('dump_event_day_sum_inside', 'evday', ev, sum_inside_size=True)
dump('dump_raw_escape_bytes', 'ring', [0x0A, 0x0D, 0x1B, 0x00, 0xFF, 0x0D])


# ---- inserted error frames ------------------------------------------------
def eframe(sub, b3, b4, b5):
    six = [ord('E'), ord(sub), 0, b3, b4, b5]
    s = sum(six) & 0xFFFF
    return six + [ESC, s >> 8, ESC, s & 0xFF, CR]


e1 = eframe('1', 0x11, 0x22, 0x33)
add('e1_inserted', 'EFRAME', 'sub=1 b=112233', e1)
add('e2_inserted', 'EFRAME', 'sub=2 b=000000', eframe('2', 0, 0, 0))

# ---- byte streams the collector must reduce to one reply -------------------
ref = frame([ord('T'), ord('1'), 0, 1, 0, 2] + be16(0x000D) + [7, 0, SEP] + be16(0x0003) + [0x82, 0, SEP])
add('stream_eframe_inside_reply', 'STREAM', 'expect=t1_type_version', ref[:9] + e1 + ref[9:])
add('stream_garbage_before_reply', 'STREAM', 'expect=t1_type_version', [0x00, 0x55, 0x54, 0x0D] + ref)

# ---- frames a reader must refuse -------------------------------------------
bad = list(ref)
bad[-2] ^= 0x01
add('bad_sum', 'BAD', 'reason=sum', bad)
add('bad_short', 'BAD', 'reason=short', [ord('T'), ord('1'), ESC, 0, ESC, 0x85, CR])
nesc = list(ref)
nesc[-5] = 0x00
add('bad_trailer_no_esc', 'BAD', 'reason=trailer', nesc)

HEADER = open(sys.argv[1]).read() if len(sys.argv) > 1 else ''
sys.stdout.write(HEADER)
for ln in lines:
    print(ln)
