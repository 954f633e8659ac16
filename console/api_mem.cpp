// The memory, cart-data and arithmetic API: peek and poke, bulk copies and
// fills, reload and cstore, the persistent cart data, the serial channels,
// random numbers and the fast arithmetic and bitwise functions.
//
// Every memory access goes to the running machine: pstate as ram base and its
// ram_cart as the cart. The peek and poke families and the fast bitwise
// functions adjust the slice's cycle counter directly, besides their charges.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/api.h"
#include "console/cdata.h"
#include "console/mem.h"
#include "console/run.h"
#include "console/serial.h"
#include "console/working.h"
#include "engine/disk.h"
#include "engine/log.h"
#include "engine/maths.h"
#include "engine/paths.h"
#include "lang/lfixed.h"
#include "storage/cart.h"
#include "storage/disk.h"

namespace {

constexpr int32_t ONE = 0x10000;
constexpr int32_t PEEK_POKE_MAX = 8192;

int32_t peek_byte(int32_t a) { return kirna_peek(&pstate, pstate.ram_cart, a); }
void poke_byte(int32_t a, int32_t v) { kirna_poke(&pstate, pstate.ram_cart, a, v); }

// The n values of peek (width 1), peek2 or peek4 from address a.
int peek_family(lua_State *L, int width) {
  const int top = lua_gettop(L);
  if (top > 0) lua_add_cpu_cycles(-2);
  int32_t n = 1;
  if (top >= 2) {
    n = arg_int(L, 2);
    if (n <= 0) return 0;
    n = std::min(n, PEEK_POKE_MAX);
  }
  if (!lua_checkstack(L, n)) {
    kirna_runtime_error(L, "too many peek results");
    return 0;
  }
  const int32_t a = arg_int(L, 1);
  for (int32_t k = 0; k < n; k++) {
    const int32_t at = a + width * k;
    if (width == 1) {
      push_int(L, peek_byte(at));
    } else if (width == 2) {
      lua_pushnumber(L, int32_t(uint32_t(peek_byte(at)) << 16 | uint32_t(peek_byte(at + 1)) << 24));
    } else {
      lua_pushnumber(L, int32_t(uint32_t(peek_byte(at)) | uint32_t(peek_byte(at + 1)) << 8 |
                                uint32_t(peek_byte(at + 2)) << 16 | uint32_t(peek_byte(at + 3)) << 24));
    }
  }
  spend_cpu(n - 1);
  return n;
}

// poke (width 1), poke2 or poke4 of the values after the address.
int32_t poke_family(lua_State *L, int width) {
  const int nargs = lua_nargs(L);
  const int32_t a = fast_int(L, 1);
  int32_t count = 1;
  if (nargs >= 2) {
    count = std::min(nargs - 1, PEEK_POKE_MAX);
    lua_add_cpu_cycles(-2);
  }
  for (int32_t k = 0; k < count; k++) {
    const int32_t v = fast_raw(L, k + 2);
    const int32_t at = a + width * k;
    if (width == 1) {
      poke_byte(at, v >> 16);
    } else if (width == 2) {
      poke_byte(at, v >> 16);
      poke_byte(at + 1, v >> 24);
    } else {
      for (int b = 0; b < 4; b++) poke_byte(at + b, int32_t(uint32_t(v) >> (8 * b)));
    }
  }
  spend_cpu(count - 1);
  return 0;
}

// A file name given to reload or cstore never leaves its folder: a ".."
// component refuses it. Nor does it name a sandbox patch, whatever folder
// parts stand before the "__" of its file name ("./__x", "//__x").
bool refused_cart_file_name(const char *name) {
  for (const char *p = name; (p = std::strstr(p, "..")); p += 2) {
    const bool starts = p == name || p[-1] == '/';
    const bool ends = p[2] == 0 || p[2] == '/';
    if (starts && ends) return true;
  }
  const char *slash = std::strrchr(name, '/');
  return !std::strncmp(slash ? slash + 1 : name, "__", 2);
}

// The path of a cart file a cart names in the folder of written carts.
// False when the name is refused, or when the path would not fit whole: a
// path cut short could end in a name the check never saw (another cart's
// sandbox patch). The path is checked again as it was built.
bool cart_file_path(const char *name, char *path) {
  path[0] = 0;
  if (refused_cart_file_name(name)) return false;
  char folder[BREL_PATH_MAX];
  // No folder (the application data not taken): no file either.
  if (!kirna_prefix_with_cstore_path("", "", folder)[0]) return false;
  const size_t folder_length = std::strlen(folder);
  const char *relative = name[0] == '/' ? name + 1 : name;
  if (folder_length + std::strlen(relative) + 1 >= size_t(BREL_PATH_MAX)) return false;
  kirna_prefix_with_cstore_path(relative, "", path);
  if (std::strncmp(path, folder, folder_length) || refused_cart_file_name(path + folder_length)) {
    path[0] = 0;
    return false;
  }
  return true;
}

// The whole-number arguments of reload and cstore; the default range is the
// whole ROM area.
struct cart_range {
  int32_t dst = 0, src = 0, len = CART_ROM_SIZE;
  bool given = false;
};

cart_range range_arguments(lua_State *L) {
  cart_range r;
  if (lua_gettop(L) >= 3) {
    r.dst = arg_int(L, 1);
    r.src = arg_int(L, 2);
    r.len = arg_int(L, 3);
    r.given = true;
  }
  return r;
}

}  // namespace

// ---- Peek and poke -------------------------------------------------------------

int kn_peek(lua_State *L) { return peek_family(L, 1); }
int kn_peek2(lua_State *L) { return peek_family(L, 2); }
int kn_peek4(lua_State *L) { return peek_family(L, 4); }
int32_t knf_poke(lua_State *L) { return poke_family(L, 1); }
int32_t knf_poke2(lua_State *L) { return poke_family(L, 2); }
int32_t knf_poke4(lua_State *L) { return poke_family(L, 4); }

// ---- Bulk memory -------------------------------------------------------------------

int kn_memcpy(lua_State *L) {
  const int32_t dst = arg_int(L, 1), src = arg_int(L, 2), len = arg_int(L, 3);
  if (len < 1 || dst == src) return 0;
  kirna_memcpy(&pstate, pstate.ram_cart, dst, src, len);
  spend_cpu((len + 1) / 4);
  return 0;
}

int kn_memset(lua_State *L) {
  const int32_t dst = arg_int(L, 1), v = arg_int(L, 2), len = arg_int(L, 3);
  if (len < 1) return 0;
  kirna_memset(&pstate, pstate.ram_cart, dst, v, len);
  spend_cpu((len + 1) / 4);
  return 0;
}

int kn_reload(lua_State *L) {
  const cart_range r = range_arguments(L);
  spend_cpu(r.given ? (r.len < 0 ? -1 : std::min(r.len, 4096) * 8) : 32768);
  if (lua_gettop(L) == 4 && lua_type(L, 4) == LUA_TSTRING) {
    const char *name = lua_tostring(L, 4);
    char path[BREL_PATH_MAX];
    if (!cart_file_path(name, path)) {
      push_int(L, 0);
      return 1;
    }
    if (const char *hash = get_embedded_cart_hash_for_filename(name, 1)) {
      std::snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(hash));
      std::string reason;
      if (cbuffer *patch = brel_fopen_kept(path, &reason)) {
        brel_fclose(patch);
      } else {
        if (reason.empty()) brel_debugf("sandboxed_cstore file not found: %s\n", path);
        else brel_debugf("** sandboxed_cstore file %s not read: %s\n", path, reason.c_str());
        const char *embedded = get_embedded_cart_filename_for_hash(hash);
        brel_debugf("  --> using internal file: %s\n", embedded);
        if (embedded) std::snprintf(path, sizeof path, "%s", embedded);
        else cart_file_path(name, path);
      }
    }
    brel_debugf("  reload()ing %d bytes from: %s\n", r.len, path);
    if (reload_cart_partial(path, r.dst, r.src, r.len)) {
      push_int(L, 0);
      return 1;
    }
  } else {
    kirna_reload(&pstate, pstate.ram_cart, r.dst, r.src, r.len);
  }
  push_int(L, r.len);
  return 1;
}

int kn_cstore(lua_State *L) {
  const cart_range r = range_arguments(L);
  spend_cpu(r.given ? (r.len < 0 ? -1 : std::min(r.len, 4096) * 64) : 0x40000);
  char path[BREL_PATH_MAX];
  int also_working = 1, patch_mode = 1;
  if (lua_gettop(L) >= 4 && lua_type(L, 4) == LUA_TSTRING) {
    const char *name = lua_tostring(L, 4);
    if (std::strlen(name) >= 512 || !cart_file_path(name, path)) {
      push_int(L, 0);
      return 1;
    }
    also_working = 0;
    if (const char *hash = get_embedded_cart_hash_for_filename(name, 1)) {
      std::snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(hash));
    } else {
      patch_mode = 0;
    }
  } else {
    // The running cart's own patch, named as it was when the cart was read.
    const char *hash = pstate.running_is_cart ? pstate.running_cart_hash : pstate.loaded_cart_hash;
    std::snprintf(path, sizeof path, "%s", get_sandboxed_cstore_filename(hash));
  }
  // The folder of written carts; it usually exists already.
  char folder[BREL_PATH_MAX];
  brel_mkdir(kirna_prefix_with_cstore_path("", "", folder));
  brel_debugf("kn_cstore: storing %d bytes as: %s\n", r.len, path);
  push_int(L, cstore_cart_partial(path, r.dst, r.src, r.len, also_working, patch_mode) ? 0 : r.len);
  return 1;
}

// ---- Cart data ---------------------------------------------------------------------

int kn_cartdata(lua_State *L) {
  if (lua_gettop(L) == 0) return 0;
  const int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
  const char *error = nullptr;
  const int result = load_cdata(lua_tostring(L, 1), &error);
  if (result == 2 && error) kirna_runtime_error(L, error);
  lua_pushboolean(L, result == 0);
  return 1;
}

int kn_dget(lua_State *L) {
  if (!pstate.cdata_id[0]) return kirna_runtime_error(L, "dget called before cartdata()");
  const uint32_t i = uint32_t(arg_int(L, 1));
  lua_pushnumber(L, i < uint32_t(KIRNA_CART_DATA_WORDS) ? pstate.cart_data[i] : 0);
  return 1;
}

int kn_dset(lua_State *L) {
  if (!pstate.cdata_id[0]) return kirna_runtime_error(L, "dset called before cartdata()");
  const uint32_t i = uint32_t(arg_int(L, 1));
  if (i >= uint32_t(KIRNA_CART_DATA_WORDS)) return 0;
  const int32_t v = arg_raw(L, 2);
  if (pstate.cart_data[i] != v) {
    pstate.cart_data[i] = v;
    pstate.cart_data_dirty = 1;
  }
  return 0;
}

// ---- Serial channels ----------------------------------------------------------------

int kn_serial(lua_State *L) {
  const int top = lua_gettop(L);
  const int32_t channel = arg_int(L, 1);
  if (top == 2 && lua_type(L, 2) == LUA_TSTRING) {
    set_serial_parameters(channel, lua_tostring(L, 2));
    return 0;
  }
  const int32_t address = arg_int(L, 2);
  const int32_t bits = arg_raw(L, 3) >> 13;  // a byte count with eighths
  const int32_t count = top >= 4 ? arg_int(L, 4) : 1;
  if (count < 1) {
    spend_cpu(0);
    push_int(L, 0);
    return 1;
  }
  // The repeats stop once the bits moved would cost a second of the CPU
  // budget (2^28 bits at 64 bits a unit), so that no single call holds the
  // host for long.
  int64_t total = 0;
  for (int32_t k = 0; k < count && total < (int64_t(1) << 28); k++)
    total += write_to_serial_channel(channel, address, bits);
  spend_cpu(int32_t(std::min<int64_t>(total / 64, 0x7FFFFFFF)));
  lua_pushnumber(L, int32_t(uint32_t(uint64_t(total) * 8192)));
  return 1;
}

// ---- Random numbers ----------------------------------------------------------------

int kn_rnd(lua_State *L) {
  spend_cpu(4);
  if (lua_type(L, 1) == LUA_TTABLE) {
    const uint32_t n = uint32_t(lua_rawlen(L, 1));
    lua_pushinteger(L, int32_t(1 + (kirna_random(n * 256) >> 8)));
    lua_gettable(L, 1);
    return 1;
  }
  const int32_t x = lua_gettop(L) ? arg_raw(L, 1) : ONE;
  lua_pushnumber(L, int32_t(kirna_random(uint32_t(x))));
  return 1;
}

int32_t knf_srand(lua_State *L) {
  kirna_srand(uint32_t(fast_raw(L, 1)) & 0x7FFFFFFF);
  return 0;
}

// ---- Fast arithmetic ---------------------------------------------------------------

namespace {
// The refund of one cycle per argument that the bitwise functions give.
void refund_args(lua_State *L) { lua_add_cpu_cycles(-lua_nargs(L)); }
int32_t min_of(int32_t a, int32_t b) { return b > a ? a : b; }
}  // namespace

int32_t knf_flr(lua_State *L) {
  refund_args(L);
  return int32_t(uint32_t(fast_raw(L, 1)) & 0xFFFF0000u);
}

int32_t knf_ceil(lua_State *L) {
  refund_args(L);
  return int32_t((uint32_t(fast_raw(L, 1)) + 0xFFFFu) & 0xFFFF0000u);
}

int32_t knf_abs(lua_State *L) {
  const int32_t x = fast_raw(L, 1);
  if (x == INT32_MIN) return INT32_MAX;
  return x < 0 ? -x : x;
}

int32_t knf_sgn(lua_State *L) { return lua_nargs(L) == 0 || fast_raw(L, 1) >= 0 ? ONE : -ONE; }

int32_t knf_min(lua_State *L) { return min_of(fast_raw(L, 1), fast_raw(L, 2)); }

int32_t knf_max(lua_State *L) {
  const int32_t a = fast_raw(L, 1), b = fast_raw(L, 2);
  return b < a ? a : b;
}

int32_t knf_mid(lua_State *L) {
  const int32_t a = fast_raw(L, 1), b = fast_raw(L, 2), c = fast_raw(L, 3);
  if (a < b && a < c) return min_of(b, c);
  if (b < c && b < a) return min_of(a, c);
  return min_of(a, b);
}

int32_t knf_sin(lua_State *L) { return fsin(fast_raw(L, 1)); }
int32_t knf_cos(lua_State *L) { return fcos(fast_raw(L, 1)); }
int32_t knf_atan2(lua_State *L) { return fatan2(fast_raw(L, 1), fast_raw(L, 2)); }

int32_t knf_sqrt(lua_State *L) {
  spend_cpu(6);
  return kn_fsqrt(fast_raw(L, 1));
}

int32_t knf_bnot(lua_State *L) {
  refund_args(L);
  return ~fast_raw(L, 1);
}

int32_t knf_band(lua_State *L) {
  refund_args(L);
  return lua_nargs(L) < 2 ? 0 : fast_raw(L, 1) & fast_raw(L, 2);
}

int32_t knf_bor(lua_State *L) {
  refund_args(L);
  return fast_raw(L, 1) | fast_raw(L, 2);
}

int32_t knf_bxor(lua_State *L) {
  refund_args(L);
  return fast_raw(L, 1) ^ fast_raw(L, 2);
}

int32_t knf_shl(lua_State *L) {
  refund_args(L);
  return kirna_shl(fast_raw(L, 1), fast_raw(L, 2));
}

int32_t knf_shr(lua_State *L) {
  refund_args(L);
  return kirna_ashr(fast_raw(L, 1), fast_raw(L, 2));
}

int32_t knf_lshr(lua_State *L) {
  refund_args(L);
  return kirna_lshr(fast_raw(L, 1), fast_raw(L, 2));
}

int32_t knf_rotl(lua_State *L) {
  refund_args(L);
  return kirna_rotl(fast_raw(L, 1), fast_raw(L, 2));
}

int32_t knf_rotr(lua_State *L) {
  refund_args(L);
  return kirna_rotr(fast_raw(L, 1), fast_raw(L, 2));
}
