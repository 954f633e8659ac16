// Program texts for the text benchmarks, generated (no fixture files).
#pragma once

#include <cstdint>
#include <string>

namespace bench_text {

// Deterministic generator (xorshift).
struct rng {
  // Must not be zero: shifts and xors of zero give zero again, so the generator would be stuck
  // there.
  uint32_t s;
  // Seed 0 becomes 1, so these two seeds give the same sequence.
  explicit rng(uint32_t seed) : s(seed ? seed : 1) {}
  uint32_t next() {
    // From s = 1 the three steps give 8193, 8193 again (8193 >> 17 is 0) and 270369, which is
    // returned and kept as the state.
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Gives 0 to n - 1; n must be positive, since n = 0 would divide by zero.
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// A cart program of about `bytes` characters in the usual shape: functions
// of a game loop over tables of objects, with loops, conditions, drawing
// calls, numbers, strings and comments.
inline std::string typical_program(size_t bytes, uint32_t seed = 1) {
  rng r(seed);
  const char *nouns[] = {"player", "enemy", "bullet", "coin", "wall", "spark", "boss", "star", "door", "key"};
  const char *fields[] = {"x", "y", "dx", "dy", "hp", "t", "spd", "w", "h", "frame", "dir", "state"};
  const char *calls[] = {"spr", "rectfill", "circfill", "line", "pset", "print", "sfx", "map", "pal", "rect"};
  // The bounds 10 and 12 repeat the array lengths and must change with them.
  auto noun = [&] { return std::string(nouns[r.below(10)]); };
  auto field = [&] { return std::string(fields[r.below(12)]); };
  auto num = [&] {
    int v = r.below(200);
    return r.below(4) == 0 ? std::to_string(v) + "." + std::to_string(r.below(10)) : std::to_string(v);
  };
  std::string s = "-- generated game\n";
  // Numbers the functions, so a noun drawn twice still gives two names, such as update_coin_0 and
  // update_coin_7.
  int fn = 0;
  while (s.size() < bytes) {
    std::string n = noun();
    s += "\nfunction update_" + n + "_" + std::to_string(fn++) + "(o)\n";
    int statements = 4 + r.below(10);
    for (int i = 0; i < statements; ++i) {
      switch (r.below(9)) {
        case 0: s += "  o." + field() + " += o." + field() + " * " + num() + "\n"; break;
        case 1:
          s += "  if o." + field() + " > " + num() + " then o." + field() + " = " + num() + " end\n";
          break;
        case 2:
          s += "  for i=1,#" + n + "s do\n    local e=" + n + "s[i]\n    if (abs(e.x-o.x)<" + num() +
               ") e.hp -= 1\n  end\n";
          break;
        case 3:
          s += std::string("  ") + calls[r.below(10)] + "(" + num() + ",o.x+" + num() + ",o.y-" + num() +
               "," + std::to_string(r.below(16)) + ")\n";
          break;
        case 4: s += "  -- " + n + " " + field() + " handling\n"; break;
        case 5: s += "  print(\"" + n + " \"..o." + field() + ", " + num() + ", " + num() + ", 7)\n"; break;
        case 6: s += "  if btn(" + std::to_string(r.below(6)) + ") then o.dx -= " + num() + " end\n"; break;
        case 7: s += "  local " + field() + "2 = flr(o." + field() + " / " + num() + ")\n"; break;
        case 8: s += "  add(" + n + "s, {x=" + num() + ", y=" + num() + ", hp=" + num() + "})\n"; break;
      }
    }
    s += "end\n";
  }
  // The loop tests the size between whole functions, so the last one can overshoot. This cut
  // leaves exactly the bytes asked for, possibly ending in mid-statement, so the text need not
  // parse.
  s.resize(bytes);
  return s;
}

}  // namespace bench_text
