-- every statement kind
local a, b, c = 1, 2
local d
a, b = b, a
x, y = 1
t = {}
t.x, t[1], a = a, b, c
local t2 = t
t2[a], a = 1, 2
do local inner = 5 end
while a < 10 do a = a + 1 end
repeat local r = a; a = a - 1 until r < 3
if a then b = 1 elseif b then b = 2 elseif c then b = 3 else b = 4 end
if not a then b = 5 end
for i = 1, 10 do b = b + i end
for i = 10, 1, -1 do b = b - i end
for k, v in pairs(t) do c = k end
for k in next, t do c = k end
function f1(p) return p end
function t.m(p, q) return p, q end
function t:method(p) return self, p end
local function rec(n) if n > 0 then return rec(n - 1) end return 0 end
;;;
print(f1(1), t:method(2))
return a, b
