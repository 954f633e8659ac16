-- coroutines: values in and out, status, errors, nesting, dead coroutines
local co = cocreate(function(a, b)
  printh("start " .. a .. b)
  local c = yield(a + b)
  printh("got " .. c)
  local d, e = yield(c * 2)
  return d + e
end)
printh(costatus(co))
printh(coresume(co, 1, 2))
printh(costatus(co))
printh(coresume(co, 10))
printh(coresume(co, 3, 4))
printh(costatus(co))
printh(coresume(co))
local gen = cocreate(function()
  for i = 1, 3 do yield(i) end
end)
local sum = 0
while true do
  local ok, v = coresume(gen)
  if costatus(gen) == "dead" then break end
  sum = sum + v
end
printh(sum)
local outer = cocreate(function()
  local inner = cocreate(function()
    yield("in1")
    yield("in2")
  end)
  local _, v = coresume(inner)
  yield(v)
  _, v = coresume(inner)
  yield(v)
  yield(costatus(inner))
end)
for i = 1, 4 do printh(coresume(outer)) end
local bad = cocreate(function() error("boom", 0) end)
printh(coresume(bad))
printh(costatus(bad))
printh(coresume(bad))
local self
self = cocreate(function() printh(costatus(self)) return coresume(self) end)
printh(coresume(self))
local w = cocreate(function(...) return select("#", ...) end)
printh(coresume(w, nil, nil, nil))
