-- generic for over script iterators: plain, nested, tail-calling, erroring,
-- yielding inside the iterator, and iterators that resume coroutines
local function range(n) local i = 0 return function() i = i + 1 if i <= n then return i, i * 2 end end end
local s = 0
for a, b in range(100) do s = s + a + b end
printh(s)
local pairs_seen = 0
for a in range(20) do for b in range(a) do pairs_seen = pairs_seen + 1 end end
printh(pairs_seen)
local function tail(n) local r = range(n) return function() return r() end end
local t = 0
for v in tail(30) do t = t + v end
printh(t)
local function deep(n) return function() if n > 0 then for _ in deep(n - 1) do end end return nil end end
for _ in deep(150) do end
printh("deep done")
local function bad() local k = 0 return function() k = k + 1 if k == 3 then error("stop at " .. k, 0) end return k end end
printh(pcall(function() local n = 0 for v in bad() do n = n + v end return n end))
local co = cocreate(function()
  local total = 0
  local function gen() local k = 0 return function() k = k + 1 if k <= 4 then yield(k) return k end end end
  for v in gen() do total = total + v end
  local ok, e = pcall(function() for v in gen() do yield(v * 10) end error("in pcall", 0) end)
  yield(e)
  return total
end)
while true do
  local ok, v = coresume(co)
  printh(ok, v)
  if costatus(co) == "dead" then break end
end
local inner = cocreate(function() for i = 1, 3 do yield(i) end end)
local function drain() return function() local ok, v = coresume(inner) return v end end
local got = 0
for v in drain() do got = got + v end
printh(got)
local again = 0
for v in range(5) do again = again + v end
printh(again)
