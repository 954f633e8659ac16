-- errors caught by pcall: error objects, levels, nested pcall, errors in metamethods
printh(pcall(error, "plain", 0))
printh(select("#", pcall(error, {})))
local ok, e = pcall(error, {code = 7})
printh(ok, e.code)
printh(pcall(error))
printh(select("#", pcall(error)))
local function lvl() error("at level 2", 2) end
local ok2, e2 = pcall(function() lvl() end)
printh(ok2)
printh(pcall(pcall, error, "x"))
local mt = {__index = function(t, k) error("no field " .. k, 0) end}
local obj = setmetatable({}, mt)
printh(pcall(function() return obj.missing end))
local co = cocreate(function()
  local ok, e = pcall(function() yield(1) error("after yield", 0) end)
  yield(e)
  return "done"
end)
printh(coresume(co))
printh(coresume(co))
printh(coresume(co))
local depth = 0
local function deep() depth = depth + 1 return deep() + 1 end
local okd = pcall(deep)
printh(okd, depth > 1000)
printh(pcall(assert, false, "custom"))
printh(pcall(assert, 1, 2, 3))
printh(select("#", pcall(assert, nil)))
