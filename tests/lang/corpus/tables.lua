-- tables: constructors, length, next/pairs order on array parts, ipairs, integer and string keys
local t = {10, 20, 30, x = 1, [5] = 50}
printh(#{1, 2, 3}, t[1], t.x, t[5])
local s = 0
for i, v in ipairs({1, 2, nil, 4}) do s = s + i * v end
printh(s)
local n = 0
for k, v in pairs({a = 1, b = 2, c = 3}) do n = n + v end
printh(n)
local keys = {}
for k in pairs({5, 6, 7}) do keys[#keys + 1] = k end
printh(keys[1], keys[2], keys[3])
local m = {}
for i = -5, 5 do m[i] = i * i end
local sum = 0
for i = -5, 5 do sum = sum + m[i] end
printh(sum)
local nested = {a = {b = {c = "deep"}}}
printh(nested.a.b.c)
local arr = {}
for i = 1, 100 do arr[i] = i end
for i = 1, 50 do arr[i] = nil end
local c = 0
for k, v in pairs(arr) do c = c + 1 end
printh(c)
printh(next({}))
local k1, v1 = next({9})
printh(k1, v1)
local big = {}
for i = 1, 1000 do big[#big + 1] = i end
printh(#big, big[1000])
local holes = {1, 2, 3}
holes[2] = nil
printh(holes[1], holes[2], holes[3])
local st = {}
st["1"] = "s"
st[1] = "n"
printh(st["1"], st[1])
