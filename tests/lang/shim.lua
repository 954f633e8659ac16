-- Lets stock Lua 5.2 run the conformance corpus written for the console's
-- dialect (common subset only). printh prints all its arguments, tab-separated,
-- as the kirna-lang runner does.
printh = function(...)
  local t = table.pack(...)
  for i = 1, t.n do
    local v = t[i]
    if v == 0 then v = 0 end
    t[i] = tostring(v)
  end
  io.write(table.concat(t, "\t", 1, t.n), "\n")
end
cocreate = coroutine.create
costatus = coroutine.status
yield = coroutine.yield
-- A coroutine that returned is refused with the cart library's own message;
-- one that died by an error with the language's.
local errored = setmetatable({}, {__mode = "k"})
coresume = function(co, ...)
  if coroutine.status(co) == "dead" and not errored[co] then
    return false, "corolib: cannot resume dead coroutine"
  end
  local r = table.pack(coroutine.resume(co, ...))
  if not r[1] and coroutine.status(co) == "dead" then errored[co] = true end
  return r[1], r[2]
end
-- The cart table functions over the standard library (argument order of
-- add, deli's explicit nil, del's and count's comparison by ==).
add = function(t, v, ...)
  if type(t) ~= "table" then return end
  if select("#", ...) == 0 then t[#t + 1] = v return v end
  table.insert(t, math.floor((...)), v)
  return v
end
deli = function(t, ...)
  if type(t) ~= "table" then return end
  local i = #t
  if select("#", ...) > 0 then i = tonumber((...)) or 0 end
  i = math.floor(i)
  if i < 1 or i > #t then return end
  return table.remove(t, i)
end
del = function(t, v)
  if type(t) ~= "table" then return end
  for k = 1, #t do
    if t[k] == v then return table.remove(t, k) end
  end
end
count = function(t, ...)
  if type(t) ~= "table" then return end
  if select("#", ...) == 0 then return #t end
  local v, n = ..., 0
  for k = 1, #t do
    if t[k] == v then n = n + 1 end
  end
  return n
end
pack = table.pack
unpack = table.unpack
