-- upvalues, varargs, calls, returns, methods
local up1, up2 = 1, 2
local function counter()
  local n = 0
  return function() n = n + up1; up2 = n; return n end
end
local function va(...)
  local a, b = ...
  local t = {...}
  local n = select("#", ...)
  return ...
end
local function va2(x, ...) return x, ... end
local function tail(n) return va(n) end
local function many() return 1, 2, 3 end
local p, q, r = many()
local s = (many())
local function nested()
  local a = 1
  local function mid()
    local b = 2
    return function() return a + b + up1 end
  end
  return mid
end
obj = {}
function obj:get(k) return self[k] end
print(obj:get("x"), obj.get(obj, "y"))
print(va(1, 2, 3), va2(4, 5))
print((va(1, 2)))
return many()
