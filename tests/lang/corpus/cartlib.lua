-- the cart library: table functions, base functions, and both inside coroutines
local t = {}
for i = 1, 40 do add(t, i * 3) end
add(t, -1, 1)
add(t, -2, 20)
add(t, -3, #t + 1)
add(t, 99, 2.5)
printh(#t, t[1], t[2], t[3], t[20], t[21], t[#t])
printh(del(t, 30), del(t, 1000), #t)
printh(deli(t, 1), deli(t), deli(t, nil), deli(t, 0), deli(t, #t + 1), #t)
printh(count(t), count(t, 99), count(t, 12))
local holes = {1, 2, 3}
holes[2] = nil
printh(count(holes, nil), count({}, 1))
local p = pack(4, nil, 6)
printh(p.n, p[1], p[2], p[3])
printh(unpack({1, 2, 3}))
printh(unpack({1, 2, 3, 4, 5}, 2, 4))
printh(unpack({1, 2, 3}, 3, 2))
printh(select("#", unpack({}, 1, 3)))
printh(select(-2, "a", "b", "c"), select(2.7, "a", "b", "c"))
printh(rawequal(t, t), rawequal(t, {}), rawlen("abcd"), rawlen({1, 2}))
local m = setmetatable({}, {__index = function() return "meta" end, __metatable = "locked"})
printh(m.x, rawget(m, "x"), rawset(m, "x", 5) == m, m.x, getmetatable(m))
local keys = {}
local arr = {10, 20, 30}
for k in next, arr do keys[#keys + 1] = k end
printh(keys[1], keys[2], keys[3])
printh(tostring(nil), tostring(true), tostring(12), type(add), type(nil), type({}), type("s"))
-- a queue and a stack worked by coroutines
local queue = {}
local producer = cocreate(function()
  for i = 1, 30 do
    add(queue, i)
    if i % 7 == 0 then yield(count(queue)) end
  end
  return "done"
end)
local taken = 0
while costatus(producer) ~= "dead" do
  local ok, v = coresume(producer)
  while #queue > 0 do taken = taken + deli(queue, 1) end
  printh(ok, v, taken)
end
-- many small edits, so that tight budgets cut them everywhere
local s = {}
for i = 1, 200 do
  add(s, i % 13, (i % 5) + 1 <= #s + 1 and (i % 5) + 1 or #s + 1)
  if i % 3 == 0 then del(s, i % 13) end
  if i % 11 == 0 then deli(s, 1) end
end
local sum = 0
for i = 1, #s do sum = (sum + s[i] * i) % 10007 end
printh(#s, sum, count(s, 0), count(s, 12))
