-- string order: byte-wise, shorter first on a common prefix, zero and high bytes
local words = {"b", "a", "ab", "", "a\0", "a\0b", "a\0a", "\0", "Z", "z", "\200", "\127", "aa", "a b"}
local out = {}
for i = 1, #words do
  local row = ""
  for j = 1, #words do
    local a, b = words[i], words[j]
    row = row .. (a < b and "<" or (a <= b and "=" or ">"))
  end
  out[#out + 1] = row
end
for i = 1, #out do printh(out[i]) end
