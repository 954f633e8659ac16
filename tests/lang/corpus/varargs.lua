-- varargs, select, pack, unpack, multiple results
local function count(...) return select("#", ...) end
printh(count(), count(nil), count(1, nil, nil))
local function pass(...) return ... end
printh(pass(1, 2, 3))
printh((pass(1, 2, 3)))
local function second(...) local _, b = ... return b end
printh(second(5, 6, 7))
printh(select(2, "a", "b", "c"))
printh(select(-1, "a", "b", "c"))
local t = pack(1, nil, 3)
printh(t.n, t[1], t[2], t[3])
printh(unpack({1, 2, 3}))
printh(unpack({1, 2, 3}, 2))
printh(unpack({1, 2, 3}, 2, 3))
local function tail(...) return select("#", ...), ... end
printh(tail(4, 5))
local tt = {pass(1, 2), pass(3, 4)}
printh(#tt)
local function mr() return 1, 2, 3 end
local x, y, z, w = mr()
printh(x, y, z, w)
local u = {mr(), mr()}
printh(#u)
printh(pcall(function(...) return ... end, "p", "q"))
