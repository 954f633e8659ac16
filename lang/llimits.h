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
