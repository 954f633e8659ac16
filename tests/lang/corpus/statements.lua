-- statements: loops, branches, goto, numeric edge of for, multiple assignment
local s = 0
for i = 1, 10 do s = s + i end
printh(s)
for i = 10, 1, -3 do printh(i) end
for i = 1, 0 do printh("never") end
local i = 0
while true do
  i = i + 1
  if i > 5 then break end
end
printh(i)
repeat local j = i; i = i - 1 until j < 3
printh(i)
local a, b, c = 1, 2
printh(c == nil)
a, b = b, a
printh(a .. "," .. b)
do
  local k = 1
  ::top::
  k = k + 1
  if k < 4 then goto top end
  printh(k)
end
for x = 1, 3 do
  for y = 1, 3 do
    if y == 2 then goto continue end
    printh(x * 10 + y)
    ::continue::
  end
end
local t = {}
if not t.x then printh("no x") elseif t.y then printh("y") else printh("else") end
printh(1 and 2 or 3)
printh(nil and 1 or "d")
printh(false or nil)
printh(#"hello" + #{1, 2, 3})
printh(7 % 3, -7 % 3)
printh(2 ^ 10)
printh(10 / 4)
printh(-(3 - 5))
printh("a" < "b", "abc" < "abd", "Z" < "a", 3 <= 3, 2 > 3)
printh(1 == 1.0, "1" == 1, {} == {})
printh("10" + 5, "3" * "4")
printh(32767 .. "")
