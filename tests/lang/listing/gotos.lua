-- goto, labels, break, and blocks that close upvalues
for i = 1, 3 do
  for j = 1, 3 do
    if j == 2 then goto continue end
    if i == 3 then break end
    print(i, j)
    ::continue::
  end
end
local k = 0
::top::
k = k + 1
if k < 3 then goto top end
do
  local v = 1
  local f = function() return v end
  if k then goto out end
  print(f())
end
::out::
while true do
  local w = k
  local g = function() return w end
  if w > 5 then break end
  k = k + 1
end
repeat
  local z = k
  local h = function() return z end
until z > 0
for i = 1, 2 do
  local c = i
  local function cl() return c end
end
