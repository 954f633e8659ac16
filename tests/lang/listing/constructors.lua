-- table constructors in every form
local a, b = 1, 2
local t0 = {}
local t1 = {1, 2, 3}
local t2 = {x = 1, y = 2, [3] = 4, ["z"] = a}
local t3 = {1, 2; x = 3, 4, [a + b] = b}
local t4 = {f(), g()}
local t5 = {f(), g(), nil}
local t6 = {...}
local t7 = {a, b, ...}
local t8 = {{1}, {x = {y = {}}}}
local big = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
  41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60}
local s = {"a", "b"; "c"}
print {1, 2}
print "str"
t0.a.b.c = t1[2][3]
