-- every operator, with locals, globals, constants and literals
local a, b = 3, 4
local r
r = a + b; r = a - b; r = a * b; r = a / b; r = a % b; r = a ^ b
r = a .. b; r = a .. b .. "x" .. a
r = a == b; r = a ~= b; r = a < b; r = a <= b; r = a > b; r = a >= b
r = a and b; r = a or b; r = a and b or r; r = not a; r = not not a
r = -a; r = #a; r = - - a
r = g + 1; r = 1 + g; r = g * g; r = "s" .. g
r = a < 1 and b > 2 or a == 3
r = (a + b) * (a - b) / (1 + a)
r = a + b * a - b / 2 % 3 ^ 2
r = 2 ^ 3 ^ 2
r = -a ^ 2
r = a .. b == "34"
if a < b and b <= 10 or not (a == b) then r = 1 end
while not (a > b) and a ~= 7 do a = a + 1 end
local t = {a + 1, b * 2}
t[a + b] = t[a] .. t[b]
