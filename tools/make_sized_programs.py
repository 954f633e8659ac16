#!/usr/bin/env python3
"""make_sized_programs.py OUT_DIR: writes programs that take the language's
instruction fields to their limits, for a differential test against stock
Lua 5.2. Every program keeps to the subset both dialects share and prints
only what both print alike: printh of one value at a time, whole numbers
within +-32767 and strings.

A field holds an operand up to a limit: the machine's own operand bytes 127,
an instruction's constant operand 255 (past it the constant goes through a
register, loaded by LOADK), LOADK's constant index 2^18 - 1 (its high bits,
the instruction's B field, from 512 on), then LOADKX with an EXTRAARG;
upvalue indexes 255, registers 248, jump offsets 131071, list constructor
batches 511 (then an EXTRAARG). The programs hold functions whose constant
pools, upvalues, registers or jumps lie on both sides of each such limit, and
they use every one of their constants, so that an instruction that ran with
another operand than its own shows in the output.

Files, each written whole:
  cart_NAME.lua   within a cart's limits (65,536 characters and 8,192
                  tokens as the console counts them), for the player too
  big_NAME.lua    past those limits, for the language runner and stock Lua
  *_refused.lua   programs both compilers refuse; their first line is
                  "-- refused: PHRASE", a phrase both messages hold
"""
import os
import re
import sys

CART_CHARS = 65536
CART_TOKENS = 8192
# Tokens the console does not count.
FREE = {"local", "end", ")", ",", ".", ":", ";", "]", "}"}
TOKEN = re.compile(r'"[^"]*"|[A-Za-z_][A-Za-z_0-9]*|\d+(?:\.\d+)?|==|~=|<=|>=|\.\.|\S')
# After these a minus sign is part of the numeral that follows it (the
# console has a few more).
SIGNED_AFTER = set("({[,=+-*/%^<>") | {"==", "~=", "<=", ">="}


def tokens(text):
    """The console's count of tokens in text, or a little more."""
    found = TOKEN.findall(text)
    count = 0
    for i, t in enumerate(found):
        signed = (t == "-" and i + 1 < len(found) and found[i + 1][0].isdigit() and
                  (i == 0 or found[i - 1] in SIGNED_AFTER))
        if t not in FREE and not signed:
            count += 1
    return count


class Fresh:
    """Distinct whole numbers from 1000 up: no two constants of a function
    share a value unless meant to."""

    def __init__(self):
        self.next = 1000

    def __call__(self):
        self.next += 1
        return self.next - 1


def arith(name, pool):
    """A function of x (1 when called) with exactly `pool` constants, each
    an operand of arithmetic or of a comparison: in the instruction while
    its index fits the constant operand, through a register after. Units of
    two fresh constants, in turn: register and constant, constant and
    register, a product, a quotient, a remainder, order and equality
    comparisons, negative halves; 1 and 2 join the pool at the first
    comparison."""
    fresh = Fresh()
    lines = ["local function %s(x)" % name, "local s=x"]
    count = 0
    small = False
    j = 0
    while count < pool:
        room = pool - count
        kind = j % 8
        j += 1
        if kind in (5, 6) and not small:
            if room < 4:
                kind = 0
            else:
                small = True
                count += 2
        if room == 1:
            lines.append("s=s+%d" % fresh())
            count += 1
            continue
        a, b = fresh(), fresh()
        count += 2
        lines.append([
            "s=s+%d s=s-%d",
            "s=%d-s s=%d-s",
            "s=s+x*%d-%d",
            "s=s+%d/x-%d",
            "s=s+(x+%d)%%%d",
            "if s<%d then s=s+1 end if %d<=s then s=s-2 end",
            "if s~=%d then s=s-1 end if %d==s then s=s+2 end",
            "s=s+-%d.5 s=s-(-%d.5)",
        ][kind] % (a, b))
    lines.append("return s end")
    lines.append("printh(%s(1))" % name)
    return "\n".join(lines) + "\n"


def number_table(name, items, local=True):
    """A list of `items` distinct negative numbers, every one checked by a
    loop, and two read by constant keys: a pool of the items, then 0, 1, 3,
    30000, the name printh and the two keys."""
    values = ",".join(str(3 * i - 30000) for i in range(1, items + 1))
    body = ("local t={%s}\n"
            "local bad=0 for i=1,#t do if t[i]~=3*i-30000 then bad=bad+1 end end\n"
            "printh(#t) printh(bad) printh(t[%d]) printh(t[%d])\n" % (values, items, (items + 1) // 2))
    if not local:
        return body
    return "local function %s()\n%send %s()\n" % (name, body, name)


def string_table(name, items):
    """A list of `items` distinct strings, every one checked by a loop."""
    values = ",".join('"s%d"' % i for i in range(1, items + 1))
    return ("local function %s()\n"
            "local t={%s}\n"
            'local bad=0 for i=1,#t do if t[i]~="s"..i then bad=bad+1 end end\n'
            "printh(#t) printh(bad) printh(t[%d])\n"
            "end %s()\n" % (name, values, items, name))


def keyed_table(name, keys):
    """`keys` fields set by constant keys to constant strings (two constants
    each), checked by a loop with computed keys and read by constant keys; a
    method called by a name first in the pool and by one last in it."""
    sets = "\n".join('t.k%d="v%d"' % (i, i) for i in range(1, keys + 1))
    return ("local function %s()\n"
            "local t={}\nt.get=function(self,k) return self[k] end\n%s\n"
            'local bad=0 for i=1,%d do if t["k"..i]~="v"..i then bad=bad+1 end end\n'
            "printh(bad) printh(t.k1) printh(t.k%d) printh(t.k%d)\n"
            't.last=t.get printh(t:get("k%d")) printh(t:last("k1"))\n'
            "end %s()\n" % (name, sets, keys, keys // 2, keys, keys, name))


def literals(name, before):
    """nil, true and false as keys' values and comparison operands after
    `before` other constants, so that they take the last indexes an
    instruction's constant operand holds, or go through registers."""
    values = ",".join(str(2000 + i) for i in range(before))
    return ("local function %s()\n"
            "local v={%s}\nlocal t={}\n"
            "t.a=true t.b=false t.c=nil t[v[1]]=true\n"
            "local n=0 if t.a==true then n=n+1 end if t.b==false then n=n+2 end if t.c==nil then n=n+4 end\n"
            "if t.d~=nil then n=n+8 end if t[2000]~=true then n=n+16 end if v[1]==false then n=n+32 end\n"
            "printh(n) printh(#v)\n"
            "end %s()\n" % (name, values, name))


def comparisons(name, cases):
    """A function that compares its argument with `cases` strings in turn
    and returns the case's number, and one that finds a number's band by
    ordered comparisons with constants; both asked at a spread of
    arguments."""
    body = "\n".join('if x=="e%d" then return %d end' % (i, i) for i in range(1, cases + 1))
    bands = "\n".join("if x<%d then return %d end" % (10 * i, i) for i in range(1, cases + 1))
    asks = sorted({1, 2, cases // 2, cases - 1, cases} | set(range(1, cases + 1, 97)))
    return ("local function %s(x)\n%s\nreturn 0 end\n"
            "local function %s_band(x)\n%s\nreturn -1 end\n"
            'for _,i in ipairs({%s}) do printh(%s("e"..i)) printh(%s_band(10*i-5)) end\n'
            'printh(%s("none")) printh(%s_band(%d))\n' %
            (name, body, name, bands, ",".join(map(str, asks)), name, name, name, name, 10 * cases))


def globals_and_calls(prefix, count):
    """`count` globals, each set from a call with two constant arguments
    (three constants each, in the main chunk), checked by a loop through
    _ENV and read back by their names."""
    sets = "\n".join('%s%d=join2("a%d","b%d")' % (prefix, i, i, i) for i in range(1, count + 1))
    total = "+".join("#%s%d" % (prefix, i) for i in range(1, count + 1))
    return ("function join2(a,b) return a..b end\n%s\n"
            'local bad=0 for i=1,%d do if _ENV["%s"..i]~="a"..i.."b"..i then bad=bad+1 end end\n'
            "printh(bad) printh(%s%d)\n"
            "local function total() return %s end printh(total())\n" % (sets, count, prefix, prefix, count, total))


def upvalues(name, count):
    """A function with `count` upvalues, at most 150 of them its parent's
    locals and the rest its grandparent's, in that order: it reads each,
    writes each, and indexes those that hold tables by a constant and by a
    register key, reading and writing."""
    outer = max(0, count - 150)
    inner = count - outer

    def declare(prefix, n):
        return ("local " + ",".join("%s%d" % (prefix, i) for i in range(n)) + "=" +
                ",".join("{%d,k=%d}" % (i, i) if i % 5 == 0 else str(i) for i in range(n)))

    lines = ["local function %s()" % name]
    if outer:
        lines.append(declare("o", outer))
    lines.append("local function middle()")
    lines.append(declare("m", inner))
    lines.append("local function f(r)")
    lines.append("local s=0")
    for prefix, n in (("m", inner), ("o", outer)):
        for i in range(n):
            v = "%s%d" % (prefix, i)
            if i % 5 == 0:
                lines.append("s=s+%s[r]+%s.k %s.k=%s.k+1 %s[r]=%s[r]+1" % (v, v, v, v, v, v))
            else:
                lines.append("s=s+%s %s=%s+1" % (v, v, v))
    lines.append("return s end")
    lines.append("printh(f(1)) printh(f(1))")
    lines.append("return f end")
    lines.append("local g=middle() printh(g(1))")
    lines.append("end %s()" % name)
    return "\n".join(lines) + "\n"


def registers(name):
    """200 locals, so that the values of expressions live in registers 200
    to 248 (a function's last): moves, arithmetic, comparisons, indexing,
    a method call, a call with 47 arguments, concatenation and varargs."""
    lines = ["local function %s(...)" % name]
    lines.append("local " + ",".join("a%d" % i for i in range(198)) + "=" + ",".join(str(i) for i in range(198)))
    lines.append("local t,sum={k=7,m=function(self,v) return v+self.k end},"
                 "function(...) local s=0 for _,v in ipairs({...}) do s=s+v end return s end")
    lines.append("printh(sum(%s))" % ",".join("a%d" % i for i in range(120, 167)))
    lines.append("printh(a197-a130*a2+a128%a129)")
    lines.append("if a197>a128 and a129<=a130 and a131~=a132 then printh(a197) end")
    lines.append("t[a150]=a151 t[a197]=t[a150]+a196 printh(t[150]) printh(t[a197])")
    lines.append("printh(t:m(a190))")
    lines.append('printh(a1..a127..a128.."x"..a197)')
    lines.append("printh(select('#',...)) printh(sum(...))")
    lines.append("end %s(1,2,3)" % name)
    return "\n".join(lines) + "\n"


def long_jumps(name, statements):
    """A loop run three times and an `if` run once and skipped once, their
    bodies `statements` nested constructors of 19 instructions each."""
    nest = "s={" * 1 + "{" * 9 + "}" * 10
    body = " ".join([nest] * statements)
    return ("local function %s()\n"
            "local s,n=0,0\n"
            "while n<3 do n=n+1 %s end printh(n) printh(#s[1])\n"
            "for r=1,2 do if r==2 then %s n=n+1 end end printh(n)\n"
            "end %s()\n" % (name, body, body, name))


def jump_limit(kind, body):
    """An `if`, `while` or numeric `for` whose body is `body` instructions
    (s=s+1 and s=s-1 in turn)."""
    steps = " ".join("s=s+1" if i % 2 == 0 else "s=s-1" for i in range(body))
    head = {"if": "if s==0 then", "while": "while n<2 do n=n+1", "for": "for i=1,2 do"}[kind]
    return "local s,n=0,0\n%s %s end\nprinth(s) printh(n)\n" % (head, steps)


def long_list(items, tail):
    """A list constructor of `items` numbers, then `tail`, checked by a
    loop."""
    values = ",".join(str(i % 1000) for i in range(1, items + 1))
    return ("local function three() return 7,8,9 end\n"
            "local t={%s%s}\n"
            "local bad=0 for i=1,%d do if t[i]~=i%%1000 then bad=bad+1 end end\n"
            "printh(#t) printh(bad) printh(t[#t])\n" % (values, tail, items))


def wide_pool(count):
    """A chunk of `count` distinct constants, multiples of 1/16 (which both
    kinds of number hold exactly), each loaded in turn and summed: the two
    of each pair cancel. Past index 262143 LOADKX loads them."""
    out = ["local s,x=0,0"]
    for i in range(count):
        m = i // 2
        out.append("x=%s%d.%04d s=s+x" % ("-" if i % 2 else "", 1 + m // 16, (m % 16) * 625))
    out.append("printh(s) printh((x+%d)*16)" % (1 + (count - 1) // 2 // 16))
    return "\n".join(out) + "\n"


def pack(files, family, pieces):
    """Puts the pieces into as few cart files as the limits allow."""
    n = 0
    text = ""
    for piece in pieces:
        if text and (len(text + piece) > CART_CHARS or tokens(text + piece) > CART_TOKENS):
            n += 1
            files["cart_%s_%d.lua" % (family, n)] = text
            text = ""
        text += piece
    files["cart_%s_%d.lua" % (family, n + 1)] = text


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.stderr.write("usage: make_sized_programs.py OUT_DIR\n"
                         "  writes programs at the language's field limits into OUT_DIR\n")
        return 2
    out = sys.argv[1]
    files = {}
    # Pools on both sides of each limit: 128 (the machine's operand bytes),
    # 256 (an instruction's constant operand), then each power of two of
    # LOADK's index.
    edges = [127, 128, 129, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025]
    pack(files, "arith", [arith("f%d" % n, n) for n in edges])
    for n in (2047, 2048, 2049, 4095, 4096, 4097):
        files["big_arith_%d.lua" % n] = arith("f%d" % n, n)
    edges += [2047, 2048, 2049, 4095, 4096, 4097]
    pack(files, "numbers", [number_table("n%d" % n, n - 7) for n in edges[3:]])
    pack(files, "strings", [string_table("s%d" % n, n - 5) for n in edges[3:]])
    pack(files, "keys", [keyed_table("k%d" % n, n) for n in (63, 64, 127, 128, 129, 256, 257, 511, 512, 513)])
    pack(files, "literals", [literals("l%d" % n, n) for n in range(248, 258)])
    pack(files, "comparisons", [comparisons("c%d" % n, n) for n in (64, 128, 129, 256, 257, 520)])
    files["big_comparisons_2100.lua"] = comparisons("c2100", 2100)
    files["cart_globals_1.lua"] = globals_and_calls("x", 300)
    files["cart_globals_2.lua"] = globals_and_calls("y", 800)
    files["big_globals_3000.lua"] = globals_and_calls("z", 3000)
    pack(files, "upvalues", [upvalues("u%d" % n, n) for n in (127, 128, 129, 255)])
    files["cart_registers.lua"] = registers("r")
    files["cart_jumps.lua"] = long_jumps("j", 222)
    # The largest pool a cart can hold, in its main chunk (which holds the
    # console's own constants too).
    files["cart_largest_pool.lua"] = number_table("", 8140, local=False)

    files["big_pool_8192.lua"] = number_table("n8193", 8186) + string_table("s8193", 8188)
    files["big_pool_loadkx.lua"] = wide_pool(262150)
    # The longest bodies each jump can cross, and one instruction more.
    for kind, limit in (("if", 131071), ("while", 131067), ("for", 131070)):
        files["big_jump_%s.lua" % kind] = jump_limit(kind, limit)
        files["big_jump_%s_refused.lua" % kind] = ("-- refused: control structure too long\n" +
                                                   jump_limit(kind, limit + 1))
    files["big_list_batch_511.lua"] = long_list(511 * 50, "")
    files["big_list_batch_512.lua"] = long_list(511 * 50 + 1, "")
    files["big_list_batch_512_call.lua"] = long_list(511 * 50 + 30, ",three()")
    files["big_upvalues_refused.lua"] = "-- refused: too many upvalues (limit is 255)\n" + upvalues("u256", 256)
    files["big_registers_refused.lua"] = ("-- refused: function or expression too complex\n"
                                          "local function f() local " + ",".join("a%d" % i for i in range(199)) +
                                          "=1 return a0" + "..a0" * 60 + " end\n")

    os.makedirs(out, exist_ok=True)
    for name, text in sorted(files.items()):
        if name.startswith("cart_") and (len(text) > CART_CHARS or tokens(text) > CART_TOKENS):
            sys.stderr.write("make_sized_programs.py: %s is past a cart's limits (%d characters, %d tokens)\n" %
                             (name, len(text), tokens(text)))
            return 1
        path = os.path.join(out, name)
        with open(path + ".part", "w") as f:
            f.write(text)
        os.replace(path + ".part", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
