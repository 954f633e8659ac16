// Basic types and limits shared by the language core's modules.
#pragma once
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include "engine/check.h"
#include "lang/lua.h"

typedef unsigned char lu_byte;
typedef uint32_t lu_int32;
typedef size_t lu_mem;
typedef ptrdiff_t l_mem;
typedef uint32_t Instruction;

#define MAX_SIZET ((size_t)(~(size_t)0) - 2)
#define MAX_LUMEM ((lu_mem)(~(lu_mem)0) - 2)
#define MAX_LMEM ((l_mem)(MAX_LUMEM >> 1))
#define MAX_INT (INT_MAX - 2)

// Maximum depth of nested host-level calls and of syntactic nesting.
#define LUAI_MAXCCALLS 200
// Largest number of upvalues of a function.
#define MAXUPVAL UCHAR_MAX

// Strings up to this length are interned.
#define LUAI_MAXSHORTLEN 40
// Initial size of the string table.
#define MINSTRTABSIZE 32
// Minimum size of the string buffers of the lexer and the concatenation.
#define LUA_MINBUFFER 32

// Internal invariants of the core, and what the host interface requires of
// its caller (a valid index, enough values on the stack, room for a push).
// Both are checked only in builds with KIRNA_CHECKS; check_exp(c, e) is e,
// after checking c there.
#define lua_assert(c) brel_assert(c)
#define api_check(L, c) brel_assert(c)
#if defined(KIRNA_CHECKS)
#define check_exp(c, e) (lua_assert(c), (e))
#else
#define check_exp(c, e) (e)
#endif
#define cast(t, exp) ((t)(exp))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_int(i) cast(int, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_uchar(i) cast(unsigned char, (i))

#define luai_likely(x) __builtin_expect(!!(x), 1)
#define luai_unlikely(x) __builtin_expect(!!(x), 0)

// The size of a T on the 32-bit layout: 4-byte pointers, 8-byte value slots,
// 20-byte hash nodes, and an object's own byte fields packed into its
// header's padding. The memory layer tells the allocator each block's size
// on that layout, so that a limit counted in those sizes admits the same
// programs on every host. A pointer is 4 bytes; any other type of up to 4
// bytes is its own size everywhere; a larger type states its size with
// LUAI_LAYOUT beside its definition. No host's block is more than two and a
// half times its layout size (a closure without upvalues, whose header
// padding a 64-bit host does not share), so a count in layout bytes bounds
// the host's bytes of the blocks counted.
template <class T>
struct luaM_layout {
  static_assert(sizeof(T) <= 4, "a record states its layout size with LUAI_LAYOUT");
  static constexpr size_t size = sizeof(T);
};
template <class T>
struct luaM_layout<T *> {
  static constexpr size_t size = 4;
};
#define LUAI_LAYOUT(T, bytes)                                         \
  template <>                                                         \
  struct luaM_layout<T> {                                             \
    static constexpr size_t size = (bytes);                           \
  };                                                                  \
  static_assert(sizeof(T) >= (bytes) && 2 * sizeof(T) <= 5 * (bytes), \
                #T " is more than two and a half times its layout size, or less than it")
