-- constant folding: literals fold left to right, other operands do not
local x = 10
local r
r = 1 + 2
r = 1 + 2 + x
r = x + 1 + 2
r = 2 * 3 - 4
r = 7 % 3
r = 2 ^ 10
r = 100 / 4
r = 1 / 0
r = 5 % 0
r = - 3
r = - - 3
r = -(2 + 3)
r = 10 - -2
r = (1 + 2) * (3 + 4) - 5
r = 1 == 1
r = 1 < 2
r = "a" .. "b"
r = not 1
r = not nil
r = #"abc"
r = x * (2 + 2)
