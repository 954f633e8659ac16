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
add = function(t, v) t[#t + 1] = v return v end
pack = table.pack
unpack = table.unpack
