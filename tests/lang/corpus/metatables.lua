-- metatables: arithmetic, comparison, index chains, newindex, call, concat, len, tostring
local mt = {}
mt.__add = function(a, b) return a.v + (type(b) == "table" and b.v or b) end
mt.__sub = function(a, b) return "sub" end
mt.__mul = function(a, b) return 6 end
mt.__unm = function(a) return "neg" end
mt.__concat = function(a, b) return "cat" end
mt.__len = function(a) return 99 end
mt.__eq = function(a, b) return a.v == b.v end
mt.__lt = function(a, b) return a.v < b.v end
mt.__le = function(a, b) return a.v <= b.v end
mt.__call = function(self, x) return "called " .. x end
mt.__tostring = function(a) return "obj" .. a.v end
local function new(v) return setmetatable({v = v}, mt) end
local a, b = new(1), new(2)
printh(a + b, a + 10, a - b, a * 3, -a, a .. "x", "x" .. a, #a)
printh(a == b, a == new(1), a < b, b <= a, a > b, a ~= b)
printh(a(5))
printh(tostring(a))
local base = {greet = function(self) return "hi " .. self.name end}
local mid = setmetatable({}, {__index = base})
local obj = setmetatable({name = "bo"}, {__index = mid})
printh(obj:greet())
local log = {}
local proxy = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end})
proxy.x = 21
printh(proxy.x)
local ro = setmetatable({}, {__index = function(t, k) return k .. "!" end})
printh(ro.hey)
printh(getmetatable(a) == mt)
local prot = setmetatable({}, {__metatable = "locked"})
printh(getmetatable(prot))
printh(pcall(setmetatable, prot, {}))
printh(rawequal(a, a), rawequal(a, new(1)), rawlen({1, 2}), rawget(obj, "greet"))
local lt2 = setmetatable({}, {__lt = function() return true end})
printh(lt2 < lt2)
-- an event field written again after its absence was noticed
local mt2 = {__index = false, __newindex = false}
mt2.__index = nil
mt2.__newindex = nil
local t2 = setmetatable({}, mt2)
printh(t2.x)
t2.y = 1
mt2.__index = function(_, k) return k .. "!" end
mt2.__newindex = function(t, k, v) rawset(t, k, v * 10) end
printh(t2.x, t2.y)
t2.z = 2
printh(t2.z)
mt2.__index = nil
printh(t2.x)
