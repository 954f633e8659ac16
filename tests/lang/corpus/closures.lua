-- closures: counters, shared upvalues, loops creating closures, recursion
local function counter()
  local n = 0
  return function() n = n + 1 return n end
end
local c1, c2 = counter(), counter()
c1() c1()
printh(c1(), c2())
local fs = {}
for i = 1, 3 do fs[i] = function() return i * 10 end end
printh(fs[1]() + fs[2]() + fs[3]())
local function shared()
  local v = 0
  local function get() return v end
  local function set(x) v = x end
  return get, set
end
local get, set = shared()
set(42)
printh(get())
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
printh(fact(7))
local function tail(n, acc) if n == 0 then return acc end return tail(n - 1, acc + 1) end
printh(tail(10000, 0))
local adders = {}
local k = 1
while k <= 3 do
  local j = k
  adders[k] = function(x) return x + j end
  k = k + 1
end
printh(adders[1](1) + adders[3](1))
local function outer()
  local x = 1
  local function mid()
    local function inner() x = x + 1 return x end
    return inner
  end
  return mid()
end
local f = outer()
f()
printh(f())
